#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "AudioRecorder.h"
#include "MediaTestSupport.h"

namespace lumavex {
namespace {

using Clock = std::chrono::steady_clock;

class FinishWaiter : public AudioRecorderDelegate {
 public:
  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder&, bool successfully) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    success_ = successfully;
    thread_ = std::this_thread::get_id();
    cv_.notify_all();
  }
  bool waitForCall() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ > 0; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool success() {
    std::lock_guard lock(mutex_);
    return success_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool success_ = false;
  std::thread::id thread_;
};

// Sets an environment variable for one test and restores it.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets LUMAVEX_AUDIO_INPUT for one test and restores it.
class ScopedAudioInput : public ScopedVariable {
 public:
  explicit ScopedAudioInput(const std::string& value) : ScopedVariable("LUMAVEX_AUDIO_INPUT", value) {}
};

AudioRecorderSettings engineSettings(double channels, double rate) {
  AudioRecorderSettings s;
  s.sampleRate = rate;
  s.formatID = kAudioFormatLinearPCM;
  s.numberOfChannels = channels;
  s.encoderAudioQuality = 127;
  s.linearPCMBitDepth = 32;
  s.linearPCMIsBigEndian = true;  // what the engine asks for; WAV stays little-endian
  s.linearPCMIsFloat = true;
  s.linearPCMIsNonInterleaved = false;
  s.encoderBitRate = channels * rate * 16;
  return s;
}

// The float samples of a WAV's data chunk (the recorder's own layout: fmt, fact, data).
std::vector<float> wavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find("data");
  std::vector<float> samples;
  if (at == std::string::npos) return samples;
  for (size_t i = at + 8; i + 4 <= bytes.size(); i += 4) {
    float f;
    std::memcpy(&f, bytes.data() + i, 4);  // little-endian host, as the file
    samples.push_back(f);
  }
  return samples;
}

struct Recorded {
  double minSeconds, maxSeconds;  // bounds of the real time between record and stop
};

// The number of sample frames the WAV header announces right now (the recorder keeps it
// current, so this is what a crash would leave).
uint64_t announcedFrames(const std::string& path, size_t frameBytes) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find("data");
  if (at == std::string::npos || at + 8 > bytes.size()) return 0;
  uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(bytes[at + 4 + i]);
  return size / frameBytes;
}

// Records for `length`; halfway, checks that the file has not run ahead of the clock (a
// generated source must be paced like a live microphone, and a device's start-up burst must not
// push the recording ahead of the video).
Recorded recordFor(AudioRecorder& recorder, std::chrono::milliseconds length) {
  const AudioRecorderSettings& s = recorder.settings();
  auto beforeRecord = Clock::now();
  EXPECT_TRUE(recorder.record());
  auto afterRecord = Clock::now();
  EXPECT_TRUE(recorder.isRecording());
  std::this_thread::sleep_for(length / 2);  // the recording's length is what is under test
  uint64_t midway = announcedFrames(recorder.path(), static_cast<size_t>(s.numberOfChannels) * 4);
  double elapsed = std::chrono::duration<double>(Clock::now() - beforeRecord).count();
  EXPECT_LE(midway, static_cast<uint64_t>((elapsed + 0.1) * s.sampleRate)) << "ran ahead of the clock";
  std::this_thread::sleep_for(length / 2);
  auto beforeStop = Clock::now();
  recorder.stop();
  auto afterStop = Clock::now();
  return {std::chrono::duration<double>(beforeStop - afterRecord).count(),
          std::chrono::duration<double>(afterStop - beforeRecord).count()};
}

TEST(AudioRecorder, RecordsItsSourceForTheRealTimeAsFloatWav) {
  test::ScratchDir dir;
  std::string shortFile = dir.path("short.wav");
  ASSERT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=300:sample_rate=48000:duration=0.3", "-ac", "2", shortFile}),
            0);
  const struct {
    std::string input;
    double channels, rate;
    bool audible;
  } cases[] = {
      {"lavfi:sine=frequency=440:sample_rate=44100", 2, 44100, true},  // mono tone, recorded as stereo
      {"file:" + shortFile, 1, 22050, true},  // shorter than the recording: then silence
      // A live device: ALSA's null device runs in real time after handing over a first burst.
      {"alsa:null", 1, 48000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedAudioInput input(c.input);
    std::string path = dir.path("audio.wav");
    std::string error;
    auto recorder = AudioRecorder::create(path, engineSettings(c.channels, c.rate), &error);
    ASSERT_TRUE(recorder) << error;
    FinishWaiter waiter;
    recorder->setDelegate(&waiter);
    ASSERT_TRUE(recorder->prepareToRecord());
    EXPECT_EQ(recorder->inputDescription(), c.input);
    Recorded real = recordFor(*recorder, std::chrono::milliseconds(800));
    ASSERT_TRUE(waiter.waitForCall());
    EXPECT_TRUE(waiter.success());
    EXPECT_NE(waiter.thread(), std::this_thread::get_id());
    EXPECT_FALSE(recorder->isRecording());

    QJsonObject a = test::probeStream(path, "a");
    EXPECT_EQ(a["codec_name"].toString(), "pcm_f32le");
    EXPECT_EQ(a["sample_rate"].toString().toInt(), static_cast<int>(c.rate));
    EXPECT_EQ(a["channels"].toInt(), static_cast<int>(c.channels));
    double seconds = a["duration"].toString().toDouble();
    EXPECT_GE(seconds, real.minSeconds - 1.0 / c.rate);
    EXPECT_LE(seconds, real.maxSeconds + 1.0 / c.rate);

    // The tone is in there: the first 0.2 s are far from silent.
    std::vector<float> samples = wavSamples(path);
    ASSERT_EQ(samples.size(), static_cast<size_t>(std::llround(seconds * c.rate * c.channels)));
    if (!c.audible) continue;
    float peak = 0;
    for (size_t i = 0; i < static_cast<size_t>(0.2 * c.rate * c.channels); ++i) peak = std::max(peak, std::abs(samples[i]));
    EXPECT_GT(peak, 0.05f);
  }
}

// Paused for a while in the middle, as a generated source (paced like a microphone), silence
// (no input) and a live device: the file holds the recorded time only, and for the source whose
// every sample is its own time (aevalsrc of t) the samples run on without a gap but one jump,
// by the time paused: what was heard while paused is gone, and nothing else. A stop while paused
// ends the file where the pause began.
TEST(AudioRecorder, APauseLeavesOutWhatWasHeardMeanwhile) {
  const struct {
    const char* input;
    bool stopWhilePaused;
    bool samplesAreTheirTime;
  } cases[] = {
      {"lavfi:aevalsrc=exprs=t:s=8000", false, true},
      {"lavfi:aevalsrc=exprs=t:s=8000", true, true},
      {"none:missing", false, false},  // no usable input: silence, paced the same way
      {"alsa:null", false, false},
  };
  constexpr double kRate = 8000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.stopWhilePaused ? ", stopped while paused" : ""));
    ScopedAudioInput input(c.input);
    test::ScratchDir dir;
    std::string error;
    auto recorder = AudioRecorder::create(dir.path("audio.wav"), engineSettings(1, kRate), &error);
    ASSERT_TRUE(recorder) << error;
    FinishWaiter waiter;
    recorder->setDelegate(&waiter);
    recorder->pause();  // nothing to pause before recording
    EXPECT_FALSE(recorder->isPaused());
    ASSERT_TRUE(recorder->record());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // recording: the length is under test
    const Clock::time_point pausedAt = Clock::now();
    recorder->pause();
    recorder->pause();
    EXPECT_TRUE(recorder->isPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // paused
    Clock::time_point end;
    double paused;
    if (c.stopWhilePaused) {
      end = Clock::now();
      recorder->stop();
      recorder->resume();  // too late: the pause lasts to the stop
      paused = std::chrono::duration<double>(end - pausedAt).count();
    } else {
      recorder->resume();
      paused = std::chrono::duration<double>(Clock::now() - pausedAt).count();
      EXPECT_FALSE(recorder->isPaused());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      end = Clock::now();
      recorder->stop();
    }
    ASSERT_TRUE(waiter.waitForCall());
    EXPECT_TRUE(waiter.success());
    const double recorded = std::chrono::duration<double>(end - start).count() - paused;
    const std::vector<float> samples = wavSamples(recorder->path());
    EXPECT_NEAR(samples.size() / kRate, recorded, 0.03);
    if (!c.samplesAreTheirTime) continue;
    // One jump, where the pause began, by the pause's length; otherwise one sample's time apart.
    std::vector<std::pair<size_t, double>> jumps;
    for (size_t i = 1; i < samples.size(); ++i) {
      const double step = samples[i] - samples[i - 1];
      if (std::fabs(step - 1 / kRate) > 0.5 / kRate) jumps.emplace_back(i, step);
    }
    const double pausedAtSeconds = std::chrono::duration<double>(pausedAt - start).count();
    if (c.stopWhilePaused) {
      EXPECT_TRUE(jumps.empty());
      EXPECT_NEAR(samples.back(), pausedAtSeconds, 0.03);
    } else {
      ASSERT_EQ(jumps.size(), 1u);
      EXPECT_NEAR(jumps[0].first / kRate, pausedAtSeconds, 0.03);
      EXPECT_NEAR(jumps[0].second, paused, 0.01);
    }
  }
}

TEST(AudioRecorder, StopWithoutRecordGivesNoCallback) {
  ScopedAudioInput input("lavfi:sine=frequency=440:sample_rate=44100");
  test::ScratchDir dir;
  FinishWaiter waiter;
  {
    auto recorder = AudioRecorder::create(dir.path("a.wav"), engineSettings(1, 44100), nullptr);
    ASSERT_TRUE(recorder);
    recorder->setDelegate(&waiter);
    recorder->stop();  // neither prepared nor recording
    ASSERT_TRUE(recorder->prepareToRecord());
    recorder->stop();  // prepared, never recording: the engine's armed session
    EXPECT_FALSE(recorder->isRecording());
  }  // destroyed: any capture thread would have been joined by now
  EXPECT_EQ(waiter.calls(), 0);
}

// Records a microphone that is `input` and cannot be had: the file is silence for the real time
// between record and stop, after one warning line that holds `said`.
void expectSilenceAfterOneWarning(const std::string& input, const std::string& said) {
  ScopedAudioInput microphone(input);
  test::ScratchDir dir;
  std::string path = dir.path("audio.wav");
  auto recorder = AudioRecorder::create(path, engineSettings(2, 48000), nullptr);
  ASSERT_TRUE(recorder);
  FinishWaiter waiter;
  recorder->setDelegate(&waiter);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(recorder->prepareToRecord());
  Recorded real = recordFor(*recorder, std::chrono::milliseconds(600));
  bool called = waiter.waitForCall();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(called) << "the finish callback must come even without a microphone";
  EXPECT_TRUE(waiter.success());
  EXPECT_EQ(recorder->inputDescription(), "silence");

  size_t warnings = 0;
  for (size_t at = err.find("AudioRecorder:"); at != std::string::npos; at = err.find("AudioRecorder:", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << err;
  EXPECT_NE(err.find(said), std::string::npos) << err;

  double seconds = test::probeStream(path, "a")["duration"].toString().toDouble();
  EXPECT_GE(seconds, real.minSeconds - 1.0 / 48000);
  EXPECT_LE(seconds, real.maxSeconds + 1.0 / 48000);
  std::vector<float> samples = wavSamples(path);
  ASSERT_FALSE(samples.empty());
  for (float s : samples) ASSERT_EQ(s, 0.0f);
}

TEST(AudioRecorder, WithoutAMicrophoneRecordsSilenceAfterOneWarning) {
  expectSilenceAfterOneWarning("alsa:lumavex_no_such_device", "alsa:lumavex_no_such_device");
}

// The desktop's sound: its own variable, and an input that cannot be had is told to the
// delegate (once, with nothing captured) instead of a warning line; its file holds no silence.
TEST(AudioRecorder, ADesktopSoundInputThatCannotBeHadIsToldToTheDelegateAndWritesNothing) {
  class Told : public FinishWaiter {
   public:
    bool audioRecorderInputDidFail(AudioRecorder&, const std::string& description, double captured) override {
      descriptions.push_back(description);
      secondsCaptured = captured;
      return true;
    }
    std::vector<std::string> descriptions;  // written on the capture thread before the finish call
    double secondsCaptured = -1;
  };
  ScopedAudioInput microphone("lavfi:sine=frequency=440:sample_rate=44100");
  const char* old = std::getenv("LUMAVEX_DESKTOP_AUDIO_INPUT");
  const std::string saved = old ? old : "";
  setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", "alsa:lumavex_no_such_device", 1);
  test::ScratchDir dir;
  const std::string path = dir.path("desktop-audio.wav");
  auto recorder = AudioRecorder::create(path, engineSettings(2, 44100), nullptr, AudioRecorderInput::desktopSound());
  ASSERT_TRUE(recorder);
  Told told;
  recorder->setDelegate(&told);
  testing::internal::CaptureStderr();
  recordFor(*recorder, std::chrono::milliseconds(400));
  const bool called = told.waitForCall();
  const std::string err = testing::internal::GetCapturedStderr();
  if (old) setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", saved.c_str(), 1); else unsetenv("LUMAVEX_DESKTOP_AUDIO_INPUT");
  ASSERT_TRUE(called);
  EXPECT_TRUE(told.success());
  ASSERT_EQ(told.descriptions.size(), 1u);
  EXPECT_NE(told.descriptions[0].find("no usable desktop sound (alsa:lumavex_no_such_device"), std::string::npos)
      << told.descriptions[0];
  EXPECT_EQ(told.secondsCaptured, 0.0);
  EXPECT_EQ(err.find("AudioRecorder:"), std::string::npos) << err;
  EXPECT_TRUE(wavSamples(path).empty());
}

// A sound server that takes the connection and never answers (as one whose processes are
// stopped does): opening the input gives up instead of holding the recorder, the recording runs
// on silence after one warning line that says so, and it ends when stopped.
TEST(AudioRecorder, ASoundServerThatNeverAnswersIsGivenUp) {
  test::ScratchDir dir;
  const std::string socketPath = dir.path("mute-server");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int accepted = -1;
  std::thread server([&] { accepted = accept(listener, nullptr, nullptr); });  // and says nothing
  ScopedVariable pulseServer("PULSE_SERVER", "unix:" + socketPath);
  expectSilenceAfterOneWarning("pulse:default", "cannot open pulse:default: no answer");
  shutdown(listener, SHUT_RDWR);  // ends the accept if nothing connected
  server.join();
  EXPECT_GE(accepted, 0) << "the input never reached the server";
  if (accepted >= 0) close(accepted);
  close(listener);
}

TEST(AudioRecorder, RefusesSettingsAWavCannotHold) {
  const struct {
    const char* what;
    void (*change)(AudioRecorderSettings&);
  } cases[] = {
      {"another format", [](AudioRecorderSettings& s) { s.formatID = 0x61616320; }},
      {"planar samples", [](AudioRecorderSettings& s) { s.linearPCMIsNonInterleaved = true; }},
      {"no channels", [](AudioRecorderSettings& s) { s.numberOfChannels = 0; }},
      {"fractional rate", [](AudioRecorderSettings& s) { s.sampleRate = 44100.5; }},
      {"16-bit float", [](AudioRecorderSettings& s) { s.linearPCMBitDepth = 16; }},
  };
  for (const auto& c : cases) {
    AudioRecorderSettings s = engineSettings(1, 44100);
    c.change(s);
    std::string error;
    EXPECT_FALSE(AudioRecorder::create("/tmp/x.wav", s, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace lumavex
