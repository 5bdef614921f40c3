/*
 * Exercises exporting a merged composition end to end. SetUpTestSuite renders a 4 s video and a 2
 * s microphone file with ffmpeg once, and merge builds a composition from them. runExport drives
 * an ExportSession asynchronously and blocks until its completion handler runs. The tests then
 * inspect the written movie through the ffprobe helpers: duration, frame count, rotation side data
 * and mixed audio levels, and they check that failures and cancellation leave no file behind. dir_
 * is static state shared by every test, so merge and the tests depend on SetUpTestSuite having
 * created both source files.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Asset.h"
#include "ExportSession.h"
#include "MediaTestSupport.h"
#include "MutableComposition.h"

namespace lumavex {
namespace {

namespace fs = std::filesystem;

// A 4 s intermediate movie (30 fps, fragmented, time scale 30, as the writer makes it) and a
// 2 s stereo float microphone file, made once for the whole suite.
class ExportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir();
    // "-bf 0" and "-g 30" give one keyframe per second with no frame reordering, and
    // "-video_track_timescale 30" is the time scale AssetsReportDurationsAndTracks expects on the
    // video track.
    ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=4", "-c:v",
                                "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-video_track_timescale",
                                "30", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mov",
                                dir_->path("Match-1.mov")}),
              0);
    // 2 s at 44100 Hz is 88200 samples, the exact duration AssetsReportDurationsAndTracks compares
    // against.
    ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "pcm_f32le",
                                dir_->path("audio.wav")}),
              0);
  }
  static void TearDownTestSuite() {
    // Deleting the ScratchDir removes the whole directory, including every file the tests wrote
    // into it, unless LUMAVEX_KEEP_TEST_FILES is set.
    delete dir_;
    dir_ = nullptr;
  }

  // The merge as the recording engine does it.
  static std::shared_ptr<MutableComposition> merge(bool withAudio, double angleDegrees,
                                                   const std::string& audioPath = dir_->path("audio.wav")) {
    // The default audioPath is built from dir_ on each call, so merge works only between
    // SetUpTestSuite and TearDownTestSuite.
    auto video = Asset::assetWithURL(dir_->path("Match-1.mov"));
    auto audio = Asset::assetWithURL(audioPath);
    auto comp = MutableComposition::composition();
    if (withAudio) {
      auto* a = comp->addMutableTrackWithMediaType(MediaType::audio, 0);
      auto tracks = audio->tracksWithMediaType(MediaType::audio);
      // An audio file without an audio track, or one that does not exist, leaves the audio track
      // added but empty.
      if (!tracks.empty()) a->insertTimeRange({kMediaTimeZero, audio->duration()}, tracks[0], kMediaTimeZero);
    }
    auto* v = comp->addMutableTrackWithMediaType(MediaType::video, 0);
    auto tracks = video->tracksWithMediaType(MediaType::video);
    EXPECT_EQ(tracks.size(), 1u);
    v->insertTimeRange({kMediaTimeZero, video->duration()}, tracks[0], kMediaTimeZero);
    // The video's 4 s are squeezed into the microphone's duration: 2 s for audio.wav, so 120
    // frames land at 60 per second. A missing file gives zero, which scaleTimeRange refuses, and
    // the ignored return value lets the merge go on with the video at its own length.
    v->scaleTimeRange({kMediaTimeZero, video->duration()}, audio->duration());
    // Degrees are turned into radians for makeRotation, so 90 becomes pi/2.
    v->setPreferredTransform(AffineTransform::makeRotation(angleDegrees / 180.0 * M_PI));
    return comp;
  }

  struct Result {
    ExportSessionStatus status;
    float progress;
    std::string error;
    bool otherThread;
  };

  // Checks that a fresh session starts at unknown status and zero progress before setting it up,
  // then waits at most 120 s for the handler.
  static Result runExport(std::shared_ptr<MutableComposition> comp, const std::string& out) {
    auto session = ExportSession::exportSessionWithAsset(comp, kExportPresetHighestQuality);
    EXPECT_TRUE(session);
    EXPECT_EQ(session->status(), ExportSessionStatus::unknown);
    EXPECT_EQ(session->progress(), 0.0f);
    session->setOutputURL(out);
    session->setOutputFileType(MovieFileType::quickTimeMovie);
    session->setShouldOptimizeForNetworkUse(false);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread::id thread;
    session->exportAsynchronouslyWithCompletionHandler([&] {
      std::lock_guard lock(m);
      thread = std::this_thread::get_id();
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate covers a handler that finishes before the wait starts, as well as spurious
    // wakeups.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; }));
    // otherThread is true only when the completion handler ran on a thread other than the one that
    // called the export.
    return {session->status(), session->progress(), session->error(), thread != std::this_thread::get_id()};
  }

  static test::ScratchDir* dir_;
};

test::ScratchDir* ExportTest::dir_ = nullptr;

TEST_F(ExportTest, AssetsReportDurationsAndTracks) {
  auto video = Asset::assetWithURL(dir_->path("Match-1.mov"));
  EXPECT_NEAR(MediaTimeGetSeconds(video->duration()), 4.0, 1e-6);
  ASSERT_EQ(video->tracksWithMediaType(MediaType::video).size(), 1u);
  EXPECT_EQ(video->tracksWithMediaType(MediaType::video)[0].timeRange.duration.timescale, 30);
  EXPECT_TRUE(video->tracksWithMediaType(MediaType::audio).empty());
  auto audio = Asset::assetWithURL(dir_->path("audio.wav"));
  // 88200/44100 is exactly 2 s. MediaTimeCompare returns 0 only for equal times, so a rounded
  // duration would fail here.
  EXPECT_EQ(MediaTimeCompare(audio->duration(), MediaTimeMake(88200, 44100)), 0);
  auto missing = Asset::assetWithURL(dir_->path("nothing.wav"));
  // A missing file yields an asset with zero duration, no tracks and a non-empty error rather than
  // a null asset.
  EXPECT_EQ(MediaTimeCompare(missing->duration(), kMediaTimeZero), 0);
  EXPECT_TRUE(missing->tracksWithMediaType(MediaType::audio).empty());
  EXPECT_FALSE(missing->error().empty());
}

TEST_F(ExportTest, StretchesTheVideoToTheMicrophoneAndRotatesIt) {
  const struct {
    bool withAudio;
    double angle;
    // ffprobe reports the clockwise angle negated and wrapped: 90 becomes -90 and 270 becomes 90.
    // Angle 0 is expected to write no display matrix at all.
    const char* ffprobeRotation;  // empty: no display matrix
  } cases[] = {
      {true, 0, ""},
      {false, 90, "-90"},
      {true, 180, "180"},
      {true, 270, "90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("audio " + std::to_string(c.withAudio) + ", angle " + std::to_string(c.angle));
    // Every case writes the same path, so each export must replace the previous case's movie.
    std::string out = dir_->path("Match.mov");
    Result r = runExport(merge(c.withAudio, c.angle), out);
    ASSERT_EQ(r.status, ExportSessionStatus::completed) << r.error;
    EXPECT_EQ(r.progress, 1.0f);
    EXPECT_TRUE(r.otherThread);

    EXPECT_NEAR(test::probeDuration(out), 2.0, 0.05);
    QJsonObject v = test::probeStream(out, "v");
    EXPECT_EQ(v["codec_name"].toString(), "h264");
    EXPECT_NEAR(v["duration"].toString().toDouble(), 2.0, 0.05);
    // Copied, not re-encoded: all 120 frames, now 60 per second.
    EXPECT_EQ(v["nb_frames"].toString().toInt(), 120);
    EXPECT_EQ(v["avg_frame_rate"].toString(), "60/1");
    QString rotation;
    for (const auto& sd : v["side_data_list"].toArray())
      if (sd.toObject().contains("rotation")) rotation = QString::number(std::lround(sd.toObject()["rotation"].toDouble()));
    // -180 and 180 are the same turn; folding one into the other keeps the expected value unique.
    if (rotation == "-180") rotation = "180";
    EXPECT_EQ(rotation.toStdString(), c.ffprobeRotation);

    QJsonObject a = test::probeStream(out, "a");
    // probeStream returns an empty object when there is no audio stream, so an audio track must
    // exist exactly when the merge added one.
    EXPECT_EQ(a.isEmpty(), !c.withAudio);
    if (c.withAudio) {
      EXPECT_EQ(a["codec_name"].toString(), "aac");
      EXPECT_EQ(a["channels"].toInt(), 2);
      EXPECT_NEAR(a["duration"].toString().toDouble(), 2.0, 0.05);
    }
  }
}

TEST_F(ExportTest, ReplacesAnExistingOutputAndLeavesNoTemporaryFiles) {
  test::ScratchDir outDir;
  std::string out = outDir.path("Match.mov");
  {
    // Leaves a non-movie file at the output path; the export must overwrite it, or the h264 probe
    // below fails.
    std::ofstream junk(out);
    junk << "an older recording of the same name";
  }
  Result r = runExport(merge(true, 0), out);
  ASSERT_EQ(r.status, ExportSessionStatus::completed) << r.error;
  EXPECT_EQ(test::probeStream(out, "v")["codec_name"].toString(), "h264");
  int entries = 0;
  // Exactly one entry means only the finished movie is left, with no leftover temporary file
  // beside it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outDir.path(""))) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(ExportTest, FailuresAreReportedAndWriteNothing) {
  test::ScratchDir outDir;
  const struct {
    const char* what;
    // A factory rather than a composition, so each case builds its own composition when it runs.
    std::function<std::shared_ptr<MutableComposition>()> composition;
    std::string out;
  } cases[] = {
      {"empty composition", [] { return MutableComposition::composition(); }, outDir.path("a.mov")},
      {"output folder missing", [] { return merge(true, 0); }, outDir.path("no/such/folder/a.mov")},
      {"stretched audio",
       [] {
         auto comp = merge(true, 0);
         // Stretching the 2 s of audio to 3 s; the export is expected to refuse it.
         comp->tracksWithMediaType(MediaType::audio)[0]->scaleTimeRange({kMediaTimeZero, MediaTimeMake(2, 1)},
                                                                         MediaTimeMake(3, 1));
         return comp;
       },
       outDir.path("b.mov")},
  };
  for (const auto& c : cases) {
    Result r = runExport(c.composition(), c.out);
    EXPECT_EQ(r.status, ExportSessionStatus::failed) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_LT(r.progress, 1.0f) << c.what;
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outDir.path(""))) ++entries;
  // None of the failed cases may leave anything behind in outDir, not even a partial movie.
  EXPECT_EQ(entries, 0);

  // An unknown preset name yields no session, while the HEVC preset is accepted.
  EXPECT_EQ(ExportSession::exportSessionWithAsset(merge(true, 0), "NoSuchPreset"), nullptr);
  EXPECT_NE(ExportSession::exportSessionWithAsset(merge(true, 0), kExportPresetHEVCHighestQuality), nullptr);
}

TEST_F(ExportTest, AMissingMicrophoneFileKeepsTheVideoUnscaled) {
  // The merge scales to the microphone's duration, zero without a file: the scale is refused
  // and the movie keeps its own length instead of piling every frame onto one instant.
  test::ScratchDir outDir;
  std::string out = outDir.path("Match.mov");
  // missing.wav is never created in outDir, so the audio asset has zero duration and no tracks.
  Result r = runExport(merge(true, 0, outDir.path("missing.wav")), out);
  ASSERT_EQ(r.status, ExportSessionStatus::completed) << r.error;
  EXPECT_NEAR(test::probeDuration(out), 4.0, 0.05);
  EXPECT_TRUE(test::probeStream(out, "a").isEmpty());
}

// The RMS (band > 0: within a narrow band around it) or peak (band 0) level in dB of a movie's
// first sound track, decoded as players decode it.
double soundLevel(const std::string& movie, int band) {
  // With a band, a narrow bandpass (Q 30) isolates one tone before astats measures the overall
  // RMS. Without one, astats reports the overall peak.
  const std::string filter =
      band > 0 ? "bandpass=f=" + std::to_string(band) + ":width_type=q:w=30,astats=measure_overall=RMS_level:measure_perchannel=none"
               : std::string("astats=measure_overall=Peak_level:measure_perchannel=none");
  std::string err;
  test::runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-i", movie, "-map", "0:a:0", "-af", filter, "-f", "null", "-"},
                   nullptr, &err);
  const char* key = band > 0 ? "RMS level dB:" : "Peak level dB:";
  const size_t at = err.rfind(key);
  // astats prints to stderr and the last match is taken. A missing key gives NAN, which makes any
  // EXPECT_NEAR on the result fail.
  return at == std::string::npos ? NAN : std::atof(err.c_str() + at + std::strlen(key));
}

TEST_F(ExportTest, AudioTracksAreMixedIntoOneWithoutHalvingAndLimitedAtFullScale) {
  // A mono microphone (440 Hz, 2 s) and a stereo desktop (1 kHz, 1.5 s) of the same amplitude.
  struct Case {
    const char* name;
    double amplitude;
    double peakAtMost;  // dBFS, with the AAC round trip's own slack
  };
  for (const Case& c : {Case{"quiet: the sum stays below full scale", 0.125, -10.0},
                        Case{"loud: the sum would reach +2.9 dBFS", 0.7, 0.3}}) {
    SCOPED_TRACE(c.name);
    test::ScratchDir outDir;
    // Multiplying by 8 assumes the lavfi sine source's default amplitude of 1/8, so 0.125 gives
    // "volume=1" and a full-scale amplitude of 0.125.
    const std::string gain = "volume=" + std::to_string(c.amplitude * 8);
    ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                "-af", gain, "-ac", "1", "-c:a", "pcm_f32le", outDir.path("audio.wav")}),
              0);
    // The pan filter copies the single generated channel onto both stereo channels.
    ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1.5",
                                "-af", gain + ",pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_f32le",
                                outDir.path("desktop-audio.wav")}),
              0);
    auto comp = merge(true, 0, outDir.path("audio.wav"));
    auto desktop = Asset::assetWithURL(outDir.path("desktop-audio.wav"));
    // A second audio track beside the microphone; the export must mix both into one stream, as
    // counted below.
    auto* track = comp->addMutableTrackWithMediaType(MediaType::audio, 0);
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->insertTimeRange({kMediaTimeZero, desktop->duration()},
                                       desktop->tracksWithMediaType(MediaType::audio).at(0), kMediaTimeZero));
    const std::string out = outDir.path("Match.mov");
    Result r = runExport(comp, out);
    ASSERT_EQ(r.status, ExportSessionStatus::completed) << r.error;

    // One sound track, stereo, as long as the longer source.
    QJsonObject info = test::ffprobe(out, {"-show_streams"});
    int audioStreams = 0;
    for (const auto& stream : info["streams"].toArray())
      if (stream.toObject()["codec_type"].toString() == "audio") ++audioStreams;
    EXPECT_EQ(audioStreams, 1);
    EXPECT_EQ(test::probeStream(out, "a")["channels"].toInt(), 2);
    EXPECT_NEAR(test::probeStream(out, "a")["duration"].toString().toDouble(), 2.0, 0.05);

    // Each source at its own level (the mono one on both channels); the limiter may take a few
    // dB off the loud sum, never half of it, and the peak stays at full scale.
    const double played = 20 * std::log10(c.amplitude / std::sqrt(2.0));
    // The wider slack in the loud case leaves room for the limiter pulling the summed level down.
    const double slack = c.amplitude > 0.5 ? 4.0 : 1.0;
    EXPECT_NEAR(soundLevel(out, 440), played, slack);
    // The desktop tone lasts 1.5 s of the 2 s measured, so its RMS falls by sqrt(1.5/2), about
    // 1.25 dB.
    EXPECT_NEAR(soundLevel(out, 1000), played + 20 * std::log10(std::sqrt(1.5 / 2.0)), slack);
    // Two 0.7 peaks would sum to 1.4, about +2.9 dBFS. A peak below 0.3 dBFS shows the limiter
    // held the sum near full scale.
    EXPECT_LT(soundLevel(out, 0), c.peakAtMost);
  }
}

TEST_F(ExportTest, CancelledBeforeItRunsWritesNothing) {
  test::ScratchDir outDir;
  auto session = ExportSession::exportSessionWithAsset(merge(true, 0), kExportPresetHighestQuality);
  session->setOutputURL(outDir.path("Match.mov"));
  // Cancelling before the export starts must still call the handler, then report cancelled and
  // create no file.
  session->cancelExport();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  session->exportAsynchronouslyWithCompletionHandler([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  EXPECT_EQ(session->status(), ExportSessionStatus::cancelled);
  EXPECT_FALSE(fs::exists(outDir.path("Match.mov")));
}

}  // namespace
}  // namespace lumavex
