#include <gtest/gtest.h>

#include <QJsonArray>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Asset.h"
#include "MediaTestSupport.h"
#include "MovieWriter.h"

namespace lumavex {
namespace {

using test::makePicture;
using test::ScratchDir;

// The writer as the recording engine sets it up.
VideoOutputSettings engineSettings(double width, double height, double fps) {
  return test::engineVideoSettings(width, height, fps);
}

struct Session {
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  std::unique_ptr<PixelBufferAdaptor> adaptor;
};

Session startSession(const std::string& path, const VideoOutputSettings& settings, int32_t timescale, bool realTime) {
  Session s;
  std::string error;
  s.writer = MovieWriter::create(path, MovieFileType::quickTimeMovie, &error);
  EXPECT_TRUE(s.writer) << error;
  EXPECT_TRUE(s.writer->canApplyOutputSettings(settings, MediaType::video));
  s.input = MovieWriterInput::create(MediaType::video, settings);
  EXPECT_TRUE(s.writer->canAddInput(*s.input));
  s.adaptor = PixelBufferAdaptor::create(s.input);
  s.writer->addInput(s.input);
  s.input->setMediaTimeScale(timescale);
  s.writer->setMovieTimeScale(timescale);
  s.input->setExpectsMediaDataInRealTime(realTime);
  return s;
}

// Finishes the movie and waits for the completion, which must come on another thread.
void finish(MovieWriter& writer) { EXPECT_NE(test::finishWriting(writer), std::this_thread::get_id()); }

struct MovieCase {
  int pictureWidth, pictureHeight;  // what the frame loop appends
  double width, height;             // the writer's size as the engine computes it
  int fps;
  int frames;
  int expectWidth, expectHeight;
};

TEST(MovieWriter, WritesTheMovieTheEngineAsksFor) {
  const MovieCase cases[] = {
      {320, 240, 320, 240, 30, 75, 320, 240},
      // A third of 750 x 1334: 444.666... rounds to the even 444; the picture is scaled down.
      {750, 1334, 250, 1334 / 3.0, 24, 60, 250, 444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ScratchDir dir;
    std::string path = dir.path("movie-1.mov");
    VideoOutputSettings settings = engineSettings(c.width, c.height, c.fps);
    Session s = startSession(path, settings, c.fps, false);
    ASSERT_TRUE(s.writer->startWriting()) << s.writer->error();
    s.writer->startSessionAtSourceTime(kMediaTimeZero);
    EXPECT_EQ(s.writer->status(), MovieWriterStatus::writing);
    for (int i = 0; i < c.frames; ++i) {
      PixelBufferRef picture = makePicture(c.pictureWidth, c.pictureHeight, i, true);
      ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeAdd(MediaTimeMake(i, c.fps), kMediaTimeZero)));
    }
    s.input->markAsFinished();
    finish(*s.writer);
    ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();

    QJsonObject v = test::probeStream(path, "v");
    EXPECT_EQ(v["codec_name"].toString(), "h264");
    EXPECT_EQ(v["profile"].toString(), "High");
    EXPECT_EQ(v["has_b_frames"].toInt(-1), 0);
    EXPECT_EQ(v["width"].toInt(), c.expectWidth);
    EXPECT_EQ(v["height"].toInt(), c.expectHeight);
    EXPECT_EQ(v["time_base"].toString(), QString("1/%1").arg(c.fps));
    EXPECT_EQ(test::movieHeaderTimescale(path), static_cast<uint32_t>(c.fps));
    // The merge stretches the movie by its duration: it must count every frame, the last one too.
    EXPECT_EQ(MediaTimeCompare(Asset::assetWithURL(path)->duration(), MediaTimeMake(c.frames, c.fps)), 0);

    QJsonArray frames = test::ffprobe(path, {"-select_streams", "v:0", "-show_frames", "-show_entries",
                                             "frame=key_frame,pict_type"})["frames"].toArray();
    ASSERT_EQ(frames.size(), c.frames);
    for (int i = 0; i < frames.size(); ++i) {
      QJsonObject f = frames[i].toObject();
      EXPECT_EQ(f["key_frame"].toInt(), i % c.fps == 0 ? 1 : 0) << "frame " << i;
      EXPECT_NE(f["pict_type"].toString(), "B") << "frame " << i;
    }
    // Noise makes the encoder spend its whole budget: the average lands near the target.
    double seconds = static_cast<double>(c.frames) / c.fps;
    double bitsPerSecond = std::filesystem::file_size(path) * 8.0 / seconds;
    double target = settings.compression.averageBitRate;
    EXPECT_GT(bitsPerSecond, 0.6 * target);
    EXPECT_LT(bitsPerSecond, 1.5 * target);
  }
}

// A picture of one colour in every plane.
PixelBufferRef solidPicture(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
  PixelBuffer* raw = nullptr;
  EXPECT_EQ(PixelBuffer::create(width, height, kPixelFormat420YpCbCr8Planar, &raw), kPixelBufferSuccess);
  const uint8_t values[3] = {y, cb, cr};
  raw->lockBaseAddress(0);
  for (size_t plane = 0; plane < 3; ++plane)
    std::memset(raw->baseAddressOfPlane(plane), values[plane], raw->bytesPerRowOfPlane(plane) * raw->heightOfPlane(plane));
  raw->unlockBaseAddress(0);
  return PixelBufferRef(raw);
}

// Solid 320 x 240 pictures, each appended once or more (repeats), into a movie of the given size:
// every frame must come out in its picture's colours, and the buffers stay untouched.
void expectPicturesAndRepeatsComeOutAsTheyWentIn(int movieWidth, int movieHeight) {
  const struct {
    uint8_t y, cb, cr;
    int appends;
  } pictures[] = {{40, 100, 160, 2}, {200, 60, 180, 1}, {120, 128, 128, 3}};
  ScratchDir dir;
  const std::string path = dir.path("repeats-1.mov");
  Session s = startSession(path, engineSettings(movieWidth, movieHeight, 30), 30, false);
  ASSERT_TRUE(s.writer->startWriting()) << s.writer->error();
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  std::vector<PixelBufferRef> kept;
  int n = 0;
  for (const auto& p : pictures) {
    kept.push_back(solidPicture(320, 240, p.y, p.cb, p.cr));
    for (int i = 0; i < p.appends; ++i)
      ASSERT_TRUE(s.adaptor->appendPixelBuffer(kept.back().get(), MediaTimeMake(n++, 30)));
  }
  s.input->markAsFinished();
  finish(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();

  std::string raw;
  ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &raw),
            0);
  const size_t w = movieWidth, h = movieHeight;
  const size_t frameBytes = w * h * 3 / 2;
  ASSERT_EQ(raw.size(), frameBytes * n);
  int frame = 0;
  for (const auto& p : pictures) {
    for (int i = 0; i < p.appends; ++i, ++frame) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw.data()) + frame * frameBytes;
      // The centre of each plane, away from any edge effect.
      EXPECT_NEAR(bytes[h / 2 * w + w / 2], p.y, 2) << "frame " << frame;
      EXPECT_NEAR(bytes[w * h + h / 4 * (w / 2) + w / 4], p.cb, 2) << "frame " << frame;
      EXPECT_NEAR(bytes[w * h * 5 / 4 + h / 4 * (w / 2) + w / 4], p.cr, 2) << "frame " << frame;
    }
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]->baseAddressOfPlane(0)[0], pictures[i].y);
    EXPECT_FALSE(kept[i]->isLocked()) << "the encoder let go of picture " << i;
  }
}

TEST(MovieWriter, PicturesOfTheMoviesSizeAreEncodedFromTheirOwnPlanes) {
  // At the movie's size the encoder reads the pixel buffer itself: each picture, and a picture
  // appended again (a repeat), must come out as it went in.
  expectPicturesAndRepeatsComeOutAsTheyWentIn(320, 240);
}

TEST(MovieWriter, ARepeatedPictureIsScaledOnceAndTheNextOneAnew) {
  // At another size a repeat is encoded from the picture already scaled: the repeats must show
  // their own picture, and the picture after them its own, not the one scaled before.
  expectPicturesAndRepeatsComeOutAsTheyWentIn(160, 120);
}

TEST(MovieWriter, KeepsTheAspectRatioWithBlackBars) {
  ScratchDir dir;
  std::string path = dir.path("letterbox.mov");
  // A landscape 4:3 picture into a portrait 240 x 320 movie: bars above and below.
  Session s = startSession(path, engineSettings(240, 320, 30), 30, false);
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  PixelBuffer* raw = nullptr;
  ASSERT_EQ(PixelBuffer::create(320, 240, kPixelFormat420YpCbCr8Planar, &raw), kPixelBufferSuccess);
  PixelBufferRef white(raw);
  for (size_t p = 0; p < 3; ++p)
    for (size_t y = 0; y < white->heightOfPlane(p); ++y)
      std::memset(white->baseAddressOfPlane(p) + y * white->bytesPerRowOfPlane(p), p == 0 ? 235 : 128,
                  white->widthOfPlane(p));
  ASSERT_TRUE(s.adaptor->appendPixelBuffer(white.get(), kMediaTimeZero));
  finish(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed);

  std::string gray;
  ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                              "gray", "-"}, &gray), 0);
  ASSERT_EQ(gray.size(), 240u * 320u);
  auto luma = [&](int x, int y) { return static_cast<uint8_t>(gray[y * 240 + x]); };
  // The 320 x 240 picture fits as 240 x 180, centred: rows 70..249.
  for (int x : {0, 120, 239}) {
    EXPECT_LT(luma(x, 10), 40) << "top bar at x " << x;
    EXPECT_GT(luma(x, 160), 200) << "picture at x " << x;
    EXPECT_LT(luma(x, 310), 40) << "bottom bar at x " << x;
  }
}

TEST(MovieWriter, RealTimeReadinessKeepsRepeatedPicturesToTheClock) {
  ScratchDir dir;
  const int fps = 30;
  Session s = startSession(dir.path("paced.mov"), engineSettings(160, 120, fps), fps, true);
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  PixelBufferRef picture = makePicture(160, 120, 1);
  // The frame loop's pattern: repeat the last picture whenever the input is ready, pulling
  // from the receiver (which waits about 10 ms when nothing is queued) in between.
  int64_t counter = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    if (s.input->isReadyForMoreMediaData() && s.writer->status() == MovieWriterStatus::writing) {
      ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(counter, fps)));
      ++counter;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Unpaced, a 160 x 120 picture encodes hundreds of times a second.
  EXPECT_GE(counter, fps / 2);
  EXPECT_LE(counter, fps * 2);
  s.input->markAsFinished();
  EXPECT_FALSE(s.input->isReadyForMoreMediaData());
  EXPECT_FALSE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(counter, fps)));
  finish(*s.writer);
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::completed);
}

TEST(MovieWriter, RefusesTimesThatDoNotMoveForward) {
  ScratchDir dir;
  Session s = startSession(dir.path("times.mov"), engineSettings(64, 64, 30), 30, false);
  PixelBufferRef picture = makePicture(64, 64, 0);
  EXPECT_FALSE(s.adaptor->appendPixelBuffer(picture.get(), kMediaTimeZero)) << "before startWriting";
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  struct {
    MediaTime time;
    bool accepted;
  } const appends[] = {
      {MediaTimeMake(0, 30), true},  {MediaTimeMake(0, 30), false},  {MediaTimeMake(-1, 30), false},
      {kMediaTimeInvalid, false},    {MediaTimeMake(2, 30), true},   {MediaTimeMake(1, 30), false},
      {MediaTimeMake(1, 10), true},  // 3/30
      {MediaTimeMake(201, 2000), false},  // 3.015/30 rounds to tick 3 again
  };
  for (const auto& a : appends)
    EXPECT_EQ(s.adaptor->appendPixelBuffer(picture.get(), a.time), a.accepted) << a.time.value << "/" << a.time.timescale;
  finish(*s.writer);
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::completed);
  QJsonArray frames = test::ffprobe(dir.path("times.mov"), {"-show_frames", "-show_entries", "frame=pts"})["frames"].toArray();
  ASSERT_EQ(frames.size(), 3);
  EXPECT_EQ(frames[2].toObject()["pts"].toInt(), 3);
}

TEST(MovieWriter, AFileCutShortStillPlaysUpToTheCut) {
  ScratchDir dir;
  std::string path = dir.path("crash.mov");
  const int fps = 10, frames = 45;  // fragments of 10 frames; 4.5 s
  Session s = startSession(path, engineSettings(160, 120, fps), fps, false);
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  for (int i = 0; i < frames; ++i) {
    PixelBufferRef picture = makePicture(160, 120, i, true);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(i, fps)));
  }
  finish(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed);
  std::vector<test::Box> moofs;
  for (const auto& box : test::topLevelBoxes(path))
    if (box.type == "moof") moofs.push_back(box);
  ASSERT_EQ(moofs.size(), 5u) << "one fragment per key frame";

  // Cuts as if the process died while writing fragment k: inside its moof header, or halfway
  // through its media data. Every complete fragment before the cut (10 frames each) decodes.
  const struct {
    size_t fragment;
    bool inMediaData;
  } cuts[] = {{1, false}, {2, true}, {4, false}, {4, true}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE("fragment " + std::to_string(cut.fragment) + (cut.inMediaData ? " media data" : " header"));
    const test::Box& moof = moofs[cut.fragment];
    uint64_t offset = cut.inMediaData ? moof.offset + moof.size + 400 : moof.offset + moof.size / 2;
    std::string cutPath = dir.path("cut.mov");
    std::filesystem::copy_file(path, cutPath, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cutPath, offset);
    QJsonArray streams = test::ffprobe(cutPath, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                 "stream=nb_read_frames"})["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    int decoded = streams[0].toObject()["nb_read_frames"].toString().toInt();
    EXPECT_GE(decoded, static_cast<int>(cut.fragment) * fps);
    EXPECT_LE(decoded, static_cast<int>(cut.fragment + 1) * fps);
    std::string err;
    EXPECT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", cutPath, "-f", "null", "-"}, nullptr, &err), 0) << err;
  }
}

TEST(MovieWriter, HevcWithoutAHardwareEncoderFails) {
  ScratchDir dir;
  VideoOutputSettings settings = engineSettings(320, 240, 30);
  settings.codec = VideoCodecType::hevc;
  settings.compression.profileLevel.reset();
  settings.compression.entropyMode.reset();
  Session s = startSession(dir.path("hevc.mov"), settings, 30, true);
  if (s.writer->startWriting()) {
    // This machine has a hardware HEVC encoder: the movie must then really be HEVC.
    s.writer->startSessionAtSourceTime(kMediaTimeZero);
    PixelBufferRef picture = makePicture(320, 240, 0);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), kMediaTimeZero));
    finish(*s.writer);
    EXPECT_EQ(test::probeStream(dir.path("hevc.mov"), "v")["codec_name"].toString(), "hevc");
    return;
  }
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::failed);
  EXPECT_NE(s.writer->error().find("HEVC"), std::string::npos) << s.writer->error();
  EXPECT_FALSE(s.input->isReadyForMoreMediaData());
  finish(*s.writer);  // the completion still comes, with the status unchanged
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::failed);
}

TEST(MovieWriter, FailuresToStartAreReportedAndStillComplete) {
  ScratchDir dir;
  const struct {
    const char* what;
    std::string path;
    bool addInput;
  } cases[] = {
      {"missing folder", dir.path("no/such/folder/movie-1.mov"), true},
      {"no input", dir.path("movie-1.mov"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto writer = MovieWriter::create(c.path, MovieFileType::quickTimeMovie, &error);
    ASSERT_TRUE(writer) << error;
    auto input = MovieWriterInput::create(MediaType::video, engineSettings(64, 64, 30));
    if (c.addInput) writer->addInput(input);
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), MovieWriterStatus::failed);
    EXPECT_FALSE(writer->error().empty());
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    finish(*writer);  // the finish sequence still gets its completion
    EXPECT_EQ(writer->status(), MovieWriterStatus::failed);
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
  EXPECT_FALSE(MovieWriter::create("", MovieFileType::quickTimeMovie, nullptr));
  EXPECT_FALSE(MovieWriterInput::create(MediaType::audio, engineSettings(64, 64, 30)));
}

TEST(MovieWriter, CancelRemovesTheUnfinishedFile) {
  ScratchDir dir;
  std::string path = dir.path("cancel.mov");
  Session s = startSession(path, engineSettings(64, 64, 30), 30, false);
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  PixelBufferRef picture = makePicture(64, 64, 0);
  ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), kMediaTimeZero));
  s.writer->cancelWriting();
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::cancelled);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lumavex
