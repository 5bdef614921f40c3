// The movie writer's stream copy: an H.264 stream's samples go into the movie as they are, its
// configuration becomes the sample description, pictures may follow them, and a cut file plays.
// Clips are made with the ffmpeg CLI; what the movie holds is checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "H264FormatDescription.h"
#include "LibraryHandles.h"
#include "MediaTestSupport.h"
#include "MovieWriter.h"

namespace lumavex {
namespace {

using test::ScratchDir;

// An access unit in a reference-counted packet of its own, as the receiver hands one out.
class Unit {
 public:
  explicit Unit(const std::vector<uint8_t>& bytes) : packet_(av_packet_alloc()) {
    if (!bytes.empty() && av_new_packet(packet_.get(), static_cast<int>(bytes.size())) == 0)
      std::copy(bytes.begin(), bytes.end(), packet_->data);
  }
  const AVPacket* get() const { return packet_.get(); }

 private:
  PacketPtr packet_;
};

struct Clip {
  std::vector<uint8_t> avcC;
  std::vector<std::vector<uint8_t>> samples;
};

// An H.264 clip of busy content (High, no B-frames, a key frame every `fps` pictures) as the
// sender encodes it, read back into its avcC and its length-prefixed samples.
Clip makeClip(const ScratchDir& dir, const std::string& name, const std::string& size, int fps, int frames,
              const std::string& extra = "") {
  const std::string path = dir.path(name + ".mp4");
  std::istringstream words("-v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(fps) +
                           " -frames:v " + std::to_string(frames) + " -c:v libx264 -preset ultrafast -bf 0 -g " +
                           std::to_string(fps) + " -profile:v high -x264-params 8x8dct=1 -pix_fmt yuv420p " + extra);
  std::vector<std::string> argv{"ffmpeg"};
  for (std::string word; words >> word;) argv.push_back(word);
  argv.push_back(path);
  std::string err;
  EXPECT_EQ(test::runProgram(argv, nullptr, &err), 0) << err;

  Clip clip;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot read " << path;
    return clip;
  }
  avformat_find_stream_info(input, nullptr);
  const AVCodecParameters* par = input->streams[0]->codecpar;
  clip.avcC.assign(par->extradata, par->extradata + par->extradata_size);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    clip.samples.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return clip;
}

std::vector<std::string> frameMd5s(const std::string& file) {
  std::string out;
  test::runProgram({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}, &out);
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

struct CopySession {
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  std::unique_ptr<PixelBufferAdaptor> adaptor;
  std::shared_ptr<const H264FormatDescription> format;
};

CopySession startCopying(const std::string& path, const Clip& clip, int width, int height, int fps) {
  CopySession s;
  std::string error;
  auto format = H264FormatDescription::fromAvcC(clip.avcC, &error);
  EXPECT_TRUE(format) << error;
  if (!format) return s;
  s.format = std::make_shared<const H264FormatDescription>(*format);
  s.writer = MovieWriter::create(path, MovieFileType::quickTimeMovie, &error);
  s.input = MovieWriterInput::create(MediaType::video, test::engineVideoSettings(width, height, fps), *format);
  EXPECT_TRUE(s.writer->canAddInput(*s.input));
  s.writer->addInput(s.input);
  s.input->setMediaTimeScale(fps);
  s.writer->setMovieTimeScale(fps);
  s.adaptor = PixelBufferAdaptor::create(s.input);
  EXPECT_TRUE(s.writer->startWriting()) << s.writer->error();
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  return s;
}

// The sizes the configuration's sequence parameter set gives, cropping included (odd sizes are
// coded in 4:4:4 with a cropped column and row), and the configurations that are refused.
TEST(H264FormatDescription, ReadsThePictureSizeAndRefusesBrokenRecords) {
  ScratchDir dir;
  const struct {
    const char* size;
    const char* extra;
    int width, height;
  } sizes[] = {
      {"160x90", "", 160, 90},
      {"1920x1080", "", 1920, 1080},
      {"322x242", "-pix_fmt yuv444p -profile:v high444", 322, 242},
      {"100x60", "-x264-params crop-rect=0,0,2,4:8x8dct=1", 98, 56},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    Clip clip = makeClip(dir, "size", c.size, 10, 1, c.extra);
    std::string error;
    auto format = H264FormatDescription::fromAvcC(clip.avcC, &error);
    ASSERT_TRUE(format) << error;
    EXPECT_EQ(format->width(), c.width);
    EXPECT_EQ(format->height(), c.height);
    EXPECT_EQ(format->nalLengthSize(), 4);
    EXPECT_TRUE(inspectH264Sample(clip.samples[0], 4).keyFrame);
  }

  const std::vector<uint8_t> good = makeClip(dir, "good", "64x48", 10, 1).avcC;
  auto broken = [&](auto change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"empty", {}},
      {"version 0", broken([](auto& b) { b[0] = 0; })},
      {"cut inside the SPS", broken([](auto& b) { b.resize(10); })},
      {"no SPS", broken([](auto& b) { b[5] = 0xE0; })},
      {"SPS longer than the record", broken([](auto& b) { b[6] = 0x7F; })},
      {"a PPS instead of the SPS", broken([](auto& b) { b[8] = 0x68; })},
      {"SPS cut before the picture size", broken([](auto& b) { b[7] = 6; })},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(H264FormatDescription::fromAvcC(c.bytes, &error));
    EXPECT_NE(error.find("does not parse"), std::string::npos) << error;
  }
}

// An avcC record whose one SPS (baseline, no cropping) announces a picture of the given size in
// macroblocks, and one PPS.
std::vector<uint8_t> avcCAnnouncing(uint32_t widthInMbs, uint32_t heightInMbs) {
  std::vector<bool> bits;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  };
  auto ue = [&](uint32_t value) {
    const uint64_t code = uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    put(0, length);
    for (int i = length; i >= 0; --i) bits.push_back((code >> i) & 1);
  };
  put(66, 8), put(0, 8), put(52, 8);  // profile, constraints, level
  ue(0), ue(0), ue(2), ue(1), put(0, 1);  // id, frame number bits, picture order type 2, one reference
  ue(widthInMbs - 1), ue(heightInMbs - 1);
  put(1, 1), put(1, 1), put(0, 1), put(0, 1), put(1, 1);  // frames only, direct 8x8, no crop, no VUI, stop bit
  while (bits.size() % 8) bits.push_back(false);
  std::vector<uint8_t> sps{0x67};
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t j = 0; j < 8; ++j) byte = static_cast<uint8_t>(byte << 1 | bits[i + j]);
    sps.push_back(byte);
  }
  std::vector<uint8_t> record{1, 66, 0, 52, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
  record.insert(record.end(), sps.begin(), sps.end());
  const uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  record.insert(record.end(), {1, 0, sizeof pps});
  record.insert(record.end(), std::begin(pps), std::end(pps));
  return record;
}

// Found by the access-unit fuzz target: a scaling list's delta far outside -128..127 overflowed
// the reading of the sequence parameter set. The configuration is refused as not parsing.
TEST(H264FormatDescription, FuzzFindingScalingListDeltaOutOfRange) {
  std::ifstream in(std::string(LUMAVEX_FIXTURES_DIR) + "/fuzz/access-unit-scaling-list-delta-out-of-range",
                   std::ios::binary);
  const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(input.size(), 2u);
  const size_t length = size_t{input[0]} << 8 | input[1];
  ASSERT_LE(length + 2, input.size());
  std::string error;
  EXPECT_FALSE(H264FormatDescription::fromAvcC(std::span(input).subspan(2, length), &error));
  EXPECT_NE(error.find("does not parse"), std::string::npos) << error;
}

// A configuration announcing pictures far beyond any display is refused, with one line naming the
// size; an 8K display's pictures, either way round, are taken.
TEST(MovieWriterStreamCopy, PicturesBeyondAnyDisplayAreRefused) {
  const struct {
    uint32_t widthInMbs, heightInMbs;
    bool taken;
  } cases[] = {{1024, 1024, false}, {1024, 270, false}, {512, 271, false}, {480, 270, true}, {270, 512, true}, {20, 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.widthInMbs * 16) + "x" + std::to_string(c.heightInMbs * 16));
    std::string error;
    const auto format = H264FormatDescription::fromAvcC(avcCAnnouncing(c.widthInMbs, c.heightInMbs), &error);
    EXPECT_EQ(format.has_value(), c.taken) << error;
    if (format) {
      EXPECT_EQ(format->width(), static_cast<int>(c.widthInMbs * 16));
      EXPECT_EQ(format->height(), static_cast<int>(c.heightInMbs * 16));
    } else {
      EXPECT_EQ(error, "the H.264 configuration announces pictures of " + std::to_string(c.widthInMbs * 16) + "x" +
                           std::to_string(c.heightInMbs * 16) + ", larger than any display");
    }
  }
}

// Every sample is copied: the movie decodes to exactly the clip's pictures, its track is the
// clip's size and its key frames are the clip's, and nothing was encoded. The session's end keeps
// the last picture until then.
TEST(MovieWriterStreamCopy, TheMovieHoldsTheStreamAsItCame) {
  ScratchDir dir;
  const int fps = 30;
  Clip clip = makeClip(dir, "clip", "320x240", fps, 75);
  const std::string path = dir.path("copy.mov");
  CopySession s = startCopying(path, clip, 320, 240, fps);
  ASSERT_TRUE(s.writer);
  EXPECT_EQ(s.writer->encoderName(), "copy");
  for (size_t i = 0; i < clip.samples.size(); ++i)
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[i]).get(), MediaTimeMake(int64_t(i), fps), s.format})) << i;
  s.writer->endSessionAtSourceTime(MediaTimeMake(90, fps));
  test::finishWriting(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();
  EXPECT_EQ(s.writer->encoderName(), "copy");

  EXPECT_EQ(frameMd5s(path), frameMd5s(dir.path("clip.mp4")));
  QJsonObject video = test::probeStream(path, "v");
  EXPECT_EQ(video["width"].toInt(), 320);
  EXPECT_EQ(video["height"].toInt(), 240);
  EXPECT_EQ(video["profile"].toString(), "High");
  EXPECT_NEAR(test::probeDuration(path), 90.0 / fps, 1.0 / fps);
  EXPECT_NEAR(test::probeStream(path, "v")["duration"].toString().toDouble(), 90.0 / fps, 1.0 / fps);
  std::string keys;
  test::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                    "csv=p=0", path},
                   &keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 'K'), 3) << "a key frame every second";
  // One fragment per key frame, so a cut file keeps what came before the cut.
  int moofs = 0;
  for (const auto& box : test::topLevelBoxes(path)) moofs += box.type == "moof";
  EXPECT_EQ(moofs, 3);
}

// A file cut while the samples are being written (the process died) still plays up to the cut.
TEST(MovieWriterStreamCopy, AFileCutShortStillPlays) {
  ScratchDir dir;
  const int fps = 10;
  Clip clip = makeClip(dir, "clip", "160x120", fps, 45);
  const std::string path = dir.path("copy.mov");
  CopySession s = startCopying(path, clip, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  for (size_t i = 0; i < clip.samples.size(); ++i)
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[i]).get(), MediaTimeMake(int64_t(i), fps), s.format}));
  test::finishWriting(*s.writer);
  std::vector<test::Box> moofs;
  for (const auto& box : test::topLevelBoxes(path))
    if (box.type == "moof") moofs.push_back(box);
  ASSERT_EQ(moofs.size(), 5u);
  const std::string cut = dir.path("cut.mov");
  std::filesystem::copy_file(path, cut);
  std::filesystem::resize_file(cut, moofs[3].offset + moofs[3].size + 100);
  QJsonArray streams = test::ffprobe(cut, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_frames"})["streams"].toArray();
  ASSERT_EQ(streams.size(), 1);
  const int decoded = streams[0].toObject()["nb_read_frames"].toString().toInt();
  EXPECT_GE(decoded, 3 * fps);
  EXPECT_LE(decoded, 4 * fps);
}

// A stream without periodic key frames (an intra-refresh sender's: one IDR, then refresh waves)
// still reaches the file in fragments of at most two seconds while it is written, not at the
// stop; a file cut after a fragment plays up to it, and the finished movie holds every picture.
TEST(MovieWriterStreamCopy, AStreamWithoutKeyFramesReachesTheFileEveryTwoSeconds) {
  ScratchDir dir;
  const int fps = 10;
  Clip clip = makeClip(dir, "clip", "160x120", fps, 90, "-g 1000 -x264-params 8x8dct=1:intra-refresh=1");
  const std::string path = dir.path("copy.mov");
  CopySession s = startCopying(path, clip, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  for (size_t i = 0; i < clip.samples.size(); ++i)
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[i]).get(), MediaTimeMake(int64_t(i), fps), s.format}));
  auto fragments = [&] {
    std::vector<test::Box> moofs;
    for (const auto& box : test::topLevelBoxes(path))
      if (box.type == "moof") moofs.push_back(box);
    return moofs;
  };
  // Before the stop: the writer's thread has written all but the last few samples, so the
  // fragments cut at 2, 4 and 6 s are on disk (the wait fails the test if they never come).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fragments().size() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no fragments before the stop";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string cut = dir.path("cut.mov");
  std::filesystem::copy_file(path, cut);
  test::finishWriting(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();
  EXPECT_EQ(frameMd5s(path), frameMd5s(dir.path("clip.mp4")));
  std::string keys;
  test::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                    "csv=p=0", path},
                   &keys);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 'K'), 1) << "one key frame only";
  EXPECT_EQ(fragments().size(), 5u);  // 0-2, 2-4, 4-6, 6-8 and 8-9 s

  // What was on disk before the stop plays, picture for picture.
  const std::vector<std::string> all = frameMd5s(path), early = frameMd5s(cut);
  ASSERT_GE(early.size(), size_t{6 * fps});
  EXPECT_TRUE(std::equal(early.begin(), early.end(), all.begin()));
}

// A time far beyond what a sample can last after the last one (a sender's clock that jumped)
// does not fail the writer: the movie goes on from the last picture, and ends where the session
// ended counted the same way.
TEST(MovieWriterStreamCopy, ATimeJumpIsFollowedOnNotAFailure) {
  ScratchDir dir;
  const int fps = 10;
  Clip clip = makeClip(dir, "clip", "160x120", fps, 20);
  const std::string path = dir.path("copy.mov");
  CopySession s = startCopying(path, clip, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  const int64_t jump = int64_t{1} << 40;
  for (size_t i = 0; i < clip.samples.size(); ++i) {
    const int64_t tick = int64_t(i) + (i >= 10 ? jump : 0);
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[i]).get(), MediaTimeMake(tick, fps), s.format})) << i;
  }
  s.writer->endSessionAtSourceTime(MediaTimeMake(jump + 25, fps));
  test::finishWriting(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();
  EXPECT_EQ(frameMd5s(path), frameMd5s(dir.path("clip.mp4")));
  EXPECT_NEAR(test::probeDuration(path), 2.5, 0.15);
}

// After samples, pictures are encoded into the same track with their parameter sets in-band;
// and a changed configuration of the same size goes in-band before its first sample. The whole
// movie decodes without an error, picture for picture.
TEST(MovieWriterStreamCopy, PicturesAndNewConfigurationsFollowTheSamples) {
  ScratchDir dir;
  const int fps = 10;
  Clip first = makeClip(dir, "first", "160x120", fps, 20);
  Clip second = makeClip(dir, "second", "160x120", fps, 10, "-crf 40");
  ASSERT_NE(first.avcC, second.avcC);
  std::string error;
  auto secondFormat = std::make_shared<const H264FormatDescription>(*H264FormatDescription::fromAvcC(second.avcC, &error));
  const std::string path = dir.path("mixed.mov");
  CopySession s = startCopying(path, first, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  int64_t tick = 0;
  for (const auto& sample : first.samples)
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(sample).get(), MediaTimeMake(tick++, fps), s.format}));
  for (const auto& sample : second.samples)
    ASSERT_TRUE(s.input->appendSampleBuffer({Unit(sample).get(), MediaTimeMake(tick++, fps), secondFormat}));
  for (int i = 0; i < 15; ++i) {
    PixelBufferRef picture = test::makePicture(160, 120, i);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(tick++, fps)));
  }
  test::finishWriting(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();
  EXPECT_EQ(s.writer->encoderName(), "libx264");

  std::string err;
  EXPECT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, nullptr, &err), 0);
  EXPECT_EQ(err, "");
  const std::vector<std::string> md5s = frameMd5s(path);
  ASSERT_EQ(md5s.size(), 45u);
  const std::vector<std::string> firstMd5s = frameMd5s(dir.path("first.mp4"));
  const std::vector<std::string> secondMd5s = frameMd5s(dir.path("second.mp4"));
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(md5s[i], firstMd5s[i]) << i;
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(md5s[20 + i], secondMd5s[i]) << i;
}

// A pause in the middle of a copied stream: nothing is taken while paused (samples nor pictures),
// the recorded time stands still, and after the resume the stream's times have the pause taken
// off; the samples up to the next key frame are refused, so the movie holds the clip's pictures
// 0-14 and 30-59, all of them decodable, the second part starting where the recorded time was
// when the key frame came.
TEST(MovieWriterStreamCopy, APauseIsLeftOutAndTheCopyResumesAtAKeyFrame) {
  ScratchDir dir;
  const int fps = 10;
  Clip clip = makeClip(dir, "clip", "160x120", fps, 60);
  const std::string path = dir.path("paused.mov");
  CopySession s = startCopying(path, clip, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  auto append = [&](size_t i, int64_t tick) {
    return s.input->appendSampleBuffer({Unit(clip.samples[i]).get(), MediaTimeMake(tick, fps), s.format});
  };
  for (size_t i = 0; i < 15; ++i) ASSERT_TRUE(append(i, int64_t(i))) << i;

  s.writer->pause();
  const double pausedAt = MediaTimeGetSeconds(s.writer->recordedTime());
  EXPECT_TRUE(s.writer->isPaused());
  EXPECT_FALSE(s.input->isReadyForMoreMediaData());
  PixelBufferRef picture = test::makePicture(160, 120, 1);
  EXPECT_FALSE(s.adaptor->appendPixelBuffer(picture.get(), MediaTimeMake(15, fps)));
  // The stream goes on during the pause (one second of it here), and none of it is taken.
  const auto pauseStart = std::chrono::steady_clock::now();
  for (size_t i = 15; i < 25; ++i) EXPECT_FALSE(append(i, int64_t(i))) << i;
  std::this_thread::sleep_until(pauseStart + std::chrono::seconds(1));
  EXPECT_NEAR(MediaTimeGetSeconds(s.writer->recordedTime()), pausedAt, 0.01) << "stands still while paused";
  s.writer->resume();
  s.writer->resume();  // a second resume changes nothing
  EXPECT_FALSE(s.writer->isPaused());

  for (size_t i = 25; i < 30; ++i) EXPECT_FALSE(append(i, int64_t(i))) << "not a key frame: " << i;
  for (size_t i = 30; i < 60; ++i) ASSERT_TRUE(append(i, int64_t(i))) << i;
  // The last sample lies a second (the pause) earlier in the movie than in the stream.
  EXPECT_NEAR(MediaTimeGetSeconds(s.writer->lastAppendedTime()), 59.0 / fps - 1.0, 0.15);
  s.writer->endSessionAtSourceTime(MediaTimeMake(60, fps));
  test::finishWriting(*s.writer);
  ASSERT_EQ(s.writer->status(), MovieWriterStatus::completed) << s.writer->error();

  std::string err;
  EXPECT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, nullptr, &err), 0);
  EXPECT_EQ(err, "");
  const std::vector<std::string> clipMd5s = frameMd5s(dir.path("clip.mp4"));
  std::vector<std::string> expected(clipMd5s.begin(), clipMd5s.begin() + 15);
  expected.insert(expected.end(), clipMd5s.begin() + 30, clipMd5s.end());
  EXPECT_EQ(frameMd5s(path), expected);
  // The clip's 6 s less the 1 s paused.
  EXPECT_NEAR(test::probeStream(path, "v")["duration"].toString().toDouble(), 5.0, 0.15);
}

// What the stream copy refuses: an input whose hint is not the settings' size, a sample whose
// NAL lengths run past its end, a format of another size, a time that does not move forward.
TEST(MovieWriterStreamCopy, RefusesWhatCannotBeCopied) {
  ScratchDir dir;
  const int fps = 10;
  Clip clip = makeClip(dir, "clip", "160x120", fps, 3);
  Clip other = makeClip(dir, "other", "64x48", fps, 1);
  std::string error;
  auto format = *H264FormatDescription::fromAvcC(clip.avcC, &error);
  auto otherFormat = std::make_shared<const H264FormatDescription>(*H264FormatDescription::fromAvcC(other.avcC, &error));

  auto refusing = MovieWriter::create(dir.path("refused.mov"), MovieFileType::quickTimeMovie, &error);
  EXPECT_FALSE(refusing->canAddInput(*MovieWriterInput::create(MediaType::video, test::engineVideoSettings(176, 120, fps), format)));
  VideoOutputSettings hevc = test::engineVideoSettings(160, 120, fps);
  hevc.codec = VideoCodecType::hevc;
  EXPECT_FALSE(refusing->canAddInput(*MovieWriterInput::create(MediaType::video, hevc, format)));

  CopySession s = startCopying(dir.path("copy.mov"), clip, 160, 120, fps);
  ASSERT_TRUE(s.writer);
  std::vector<uint8_t> overrun = clip.samples[0];
  overrun[3] += 1;  // the first NAL unit's length now runs one byte past the sample
  EXPECT_FALSE(s.input->appendSampleBuffer({Unit(overrun).get(), MediaTimeMake(0, fps), s.format}));
  EXPECT_FALSE(s.input->appendSampleBuffer({Unit(std::vector<uint8_t>{}).get(), MediaTimeMake(0, fps), s.format}));
  EXPECT_FALSE(s.input->appendSampleBuffer({Unit(other.samples[0]).get(), MediaTimeMake(0, fps), otherFormat}));
  EXPECT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[0]).get(), MediaTimeMake(0, fps), s.format}));
  EXPECT_FALSE(s.input->appendSampleBuffer({Unit(clip.samples[1]).get(), MediaTimeMake(0, fps), s.format}));
  EXPECT_TRUE(s.input->appendSampleBuffer({Unit(clip.samples[1]).get(), MediaTimeMake(1, fps), s.format}));
  test::finishWriting(*s.writer);
  EXPECT_EQ(s.writer->status(), MovieWriterStatus::completed);
  EXPECT_EQ(frameMd5s(dir.path("copy.mov")).size(), 2u);
}

}  // namespace
}  // namespace lumavex
