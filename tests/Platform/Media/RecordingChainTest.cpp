// The media chain as the recording engine drives it: frames counted into the movie writer while
// the microphone records in real time, then the merge stretches the movie to the microphone's
// length and exports it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Asset.h"
#include "AudioRecorder.h"
#include "ExportSession.h"
#include "MediaTestSupport.h"
#include "MovieWriter.h"
#include "MutableComposition.h"

namespace lumavex {
namespace {

// A one-shot gate between threads: once opened it stays open, so a wait that begins after open()
// has already run returns at once instead of missing the notification.
class Latch {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false if 120 seconds pass without open(), so the ASSERTs that call it fail the test
  // rather than hang it.
  bool wait() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Opens whatever the success flag says; the test needs only to know the recorder is done with
// audio.wav before the merge reads it back.
class FinishLatch : public AudioRecorderDelegate, public Latch {
  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder&, bool) override { open(); }
};

TEST(RecordingChain, WriterAndMicrophoneMergeIntoAMovieOfTheMicrophonesLength) {
  // The recorder's input becomes a generated 440 Hz tone at 44100 Hz through this variable, so no
  // sound hardware is needed; it is unset again at the end of the test.
  setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 1);
  test::ScratchDir dir;
  const int fps = 30;
  const double width = 180, height = 320;  // portrait capture

  AudioRecorderSettings audioSettings;
  audioSettings.sampleRate = 44100;
  audioSettings.numberOfChannels = 2;
  auto recorder = AudioRecorder::create(dir.path("audio.wav"), audioSettings, nullptr);
  ASSERT_TRUE(recorder);
  FinishLatch finished;
  recorder->setDelegate(&finished);

  VideoOutputSettings settings;
  settings.width = width;
  settings.height = height;
  // Worked number: 180 x 320 x 11.4 gives 656,640 for the average bit rate.
  settings.compression.averageBitRate = width * height * 11.4;
  settings.compression.maxKeyFrameInterval = fps;
  settings.compression.allowFrameReordering = false;
  settings.compression.profileLevel = H264ProfileLevel::highAutoLevel;
  settings.compression.entropyMode = H264EntropyMode::cabac;
  auto writer = MovieWriter::create(dir.path("Match-1.mov"), MovieFileType::quickTimeMovie, nullptr);
  auto input = MovieWriterInput::create(MediaType::video, settings);
  auto adaptor = PixelBufferAdaptor::create(input);
  writer->addInput(input);
  // With the media and movie time scales both equal to fps, frame n is stamped exactly n/30, which
  // lets the movie's duration be compared exactly with counter / fps later.
  input->setMediaTimeScale(fps);
  writer->setMovieTimeScale(fps);
  input->setExpectsMediaDataInRealTime(true);
  // The recorder is prepared and the writer started before the session opens at zero and recording
  // begins, so both media start at nearly the same moment.
  ASSERT_TRUE(recorder->prepareToRecord());
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(kMediaTimeZero);
  ASSERT_TRUE(recorder->record());

  // The frame loop: the receiver's picture (landscape here, so it is letterboxed) appended at
  // counter / fps whenever the writer is ready, for about 1.5 s.
  PixelBufferRef picture = test::makePicture(320, 180, 7);
  int64_t counter = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    // A frame is skipped, not queued, while the writer is busy, and counter counts only appended
    // frames; the movie can therefore come out shorter than the 1.5 s of wall time the microphone
    // saw.
    if (input->isReadyForMoreMediaData() && writer->status() == MovieWriterStatus::writing) {
      ASSERT_TRUE(adaptor->appendPixelBuffer(picture.get(), MediaTimeAdd(MediaTimeMake(counter, fps), kMediaTimeZero)));
      ++counter;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the receiver's wait for a packet
  }
  recorder->stop();
  // Waiting for the delegate guarantees the WAV file is finished before its duration is read for
  // the merge.
  ASSERT_TRUE(finished.wait());
  input->markAsFinished();
  Latch written;
  writer->finishWriting([&] { written.open(); });
  ASSERT_TRUE(written.wait());
  ASSERT_EQ(writer->status(), MovieWriterStatus::completed) << writer->error();

  // The merge.
  auto video = Asset::assetWithURL(dir.path("Match-1.mov"));
  auto audio = Asset::assetWithURL(dir.path("audio.wav"));
  // The movie holds exactly the appended frames: 40 frames, for example, give 40/30 ≈ 1.333 s,
  // whatever the loop's wall time.
  EXPECT_EQ(MediaTimeCompare(video->duration(), MediaTimeMake(counter, fps)), 0);
  auto comp = MutableComposition::composition();
  auto* a = comp->addMutableTrackWithMediaType(MediaType::audio, 0);
  ASSERT_TRUE(a->insertTimeRange({kMediaTimeZero, audio->duration()}, audio->tracksWithMediaType(MediaType::audio).at(0),
                                 kMediaTimeZero));
  auto* v = comp->addMutableTrackWithMediaType(MediaType::video, 0);
  ASSERT_TRUE(v->insertTimeRange({kMediaTimeZero, video->duration()}, video->tracksWithMediaType(MediaType::video).at(0),
                                 kMediaTimeZero));
  // Stretches the video range onto the audio's duration: 40 frames spanning 1.333 s are spread
  // over, say, 1.5 s of audio, so each frame lasts longer while the frame count stays the same.
  ASSERT_TRUE(v->scaleTimeRange({kMediaTimeZero, video->duration()}, audio->duration()));
  // A rotation by zero is the identity, so the exported frames stay 180 wide and 320 high, as
  // checked below.
  v->setPreferredTransform(AffineTransform::makeRotation(0));
  auto session = ExportSession::exportSessionWithAsset(comp, kExportPresetHighestQuality);
  session->setOutputURL(dir.path("Match.mov"));
  session->setOutputFileType(MovieFileType::quickTimeMovie);
  Latch exported;
  session->exportAsynchronouslyWithCompletionHandler([&] { exported.open(); });
  ASSERT_TRUE(exported.wait());
  ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error();

  double micSeconds = MediaTimeGetSeconds(audio->duration());
  EXPECT_NEAR(test::probeDuration(dir.path("Match.mov")), micSeconds, 0.05);
  QJsonObject vs = test::probeStream(dir.path("Match.mov"), "v");
  // Stretching retimes frames without adding or dropping any, so the exported frame count still
  // equals counter.
  EXPECT_EQ(vs["nb_frames"].toString().toLongLong(), counter);
  EXPECT_EQ(vs["width"].toInt(), 180);
  EXPECT_EQ(vs["height"].toInt(), 320);
  EXPECT_EQ(test::probeStream(dir.path("Match.mov"), "a")["codec_name"].toString(), "aac");
  unsetenv("LUMAVEX_AUDIO_INPUT");
}

}  // namespace
}  // namespace lumavex
