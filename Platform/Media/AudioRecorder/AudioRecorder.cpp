#include "AudioRecorder.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "AudioSource.h"
#include "WavFileWriter.h"

namespace lumavex {

using namespace media;
using Clock = std::chrono::steady_clock;

namespace {

// Paced sources and silence are written in blocks of this length.
constexpr double kBlockSeconds = 0.05;
// How far a live device may run ahead of the clock before samples are dropped.
constexpr double kLiveSlackSeconds = 0.05;

}  // namespace

struct AudioRecorder::Impl {
  std::string path;
  AudioRecorderSettings settings;
  PcmFormat format;
  AudioRecorderDelegate* delegate = nullptr;

  // Guarded by `mutex`: the state the owner and the capture thread share.
  mutable std::mutex mutex;
  std::condition_variable wake;  // the capture thread: stop requested
  bool prepared = false;
  bool recording = false;
  bool stopRequested = false;
  Clock::time_point startTime;
  Clock::time_point stopTime;
  std::string inputDescription;

  // Set up by prepareToRecord, then used only by the capture thread while it runs.
  WavFileWriter wav;
  std::unique_ptr<AudioSource> source;
  std::thread thread;

  AudioRecorderInput input;
  std::string inputFailure;  // why no input opened; told on the capture thread

  void openInput() {
    std::vector<std::string> candidates;
    std::string error;
    const char* configured = std::getenv(input.environmentVariable.c_str());
    if (configured && *configured)
      candidates.push_back(configured);
    else
      candidates = input.defaults;
    std::string tried;
    for (const std::string& wanted : candidates) {
      tried += (tried.empty() ? "" : ", ") + wanted;
      size_t colon = wanted.find(':');
      if (colon == std::string::npos || colon == 0) {
        error = input.environmentVariable + " must be FORMAT:DEVICE";
        continue;
      }
      source = AudioSource::open(wanted.substr(0, colon), wanted.substr(colon + 1), format, &error);
      if (source) break;
    }
    std::lock_guard lock(mutex);
    if (source) {
      inputDescription = source->description();
      inputFailure.clear();
      return;
    }
    inputDescription = "silence";
    inputFailure = "no usable " + input.what + " (" + (tried.empty() ? "no input named" : tried) + ": " + error + ")";
  }

  // Tells the delegate (or the log) once that the input failed; the file goes on with silence.
  void reportInputFailure(const std::string& description, uint64_t framesCaptured) {
    const double seconds = static_cast<double>(framesCaptured) / format.sampleRate;
    if (delegate && delegate->audioRecorderInputDidFail(*owner, description, seconds)) return;
    std::fprintf(stderr, "AudioRecorder: %s%s\n", description.c_str(),
                 !input.fillWithSilence ? "" : framesCaptured ? "; recording silence from here" : "; recording silence");
  }

  // Waits until the wall clock reaches the time of `frames` recorded frames, or a stop.
  // Returns false when a stop came first.
  bool waitForClock(uint64_t frames) {
    auto due = startTime + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(frames) / format.sampleRate));
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, due, [&] { return stopRequested; });
  }

  // A device can hand over a burst of older, buffered samples when capture starts (ALSA's null
  // device gives about a second). The file follows the clock: samples beyond it are dropped,
  // oldest first, so the recording stays in step with the video.
  void dropAheadOfClock(std::vector<uint8_t>& block) {
    double elapsed = std::chrono::duration<double>(Clock::now() - startTime).count();
    auto allowed = static_cast<int64_t>((elapsed + kLiveSlackSeconds) * format.sampleRate);
    int64_t frames = static_cast<int64_t>(block.size() / format.bytesPerFrame());
    int64_t excess = static_cast<int64_t>(wav.frames()) + frames - allowed;
    if (excess <= 0) return;
    excess = std::min(excess, frames);
    block.erase(block.begin(), block.begin() + excess * format.bytesPerFrame());
  }

  bool stopped() {
    std::lock_guard lock(mutex);
    return stopRequested;
  }

  void capture() {
    std::vector<uint8_t> block;
    bool writeOk = true;
    std::string openFailure;
    {
      std::lock_guard lock(mutex);
      openFailure = inputFailure;
    }
    if (!source && !openFailure.empty()) reportInputFailure(openFailure, 0);
    const uint64_t blockFrames = static_cast<uint64_t>(std::ceil(format.sampleRate * kBlockSeconds));
    while (writeOk) {
      if (source && !source->isLive()) {
        // Paced: a block is written when the clock has reached its start.
        if (!waitForClock(wav.frames())) break;
      } else if (!source) {
        if (!input.fillWithSilence) {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return stopRequested; });
          break;
        }
        if (!waitForClock(wav.frames() + blockFrames)) break;
        writeOk = wav.writeSilence(blockFrames);
        continue;
      } else if (stopped()) {
        break;
      }
      block.clear();
      int n = source->read(block);
      if (n < 0) {
        // A file or generated input that ends is complete; a live one that ends or fails is lost.
        if (n != AVERROR_EOF)
          reportInputFailure(ffmpegError("reading " + source->description() + " failed", n), wav.frames());
        else if (source->isLive())
          reportInputFailure(source->description() + " ended", wav.frames());
        source.reset();  // the rest is silence, paced to the clock
        continue;
      }
      if (source->isLive()) dropAheadOfClock(block);
      if (!block.empty()) writeOk = wav.write(block.data(), block.size());
    }

    // The file spans exactly the time between record and stop.
    Clock::time_point end;
    {
      std::lock_guard lock(mutex);
      end = stopTime;
    }
    double seconds = std::chrono::duration<double>(end - startTime).count();
    uint64_t wanted = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * format.sampleRate));
    if (writeOk && wav.frames() < wanted && input.fillWithSilence) writeOk = wav.writeSilence(wanted - wav.frames());
    if (writeOk && wav.frames() > wanted) writeOk = wav.truncateTo(wanted);
    bool closed = wav.close();
    source.reset();
    {
      std::lock_guard lock(mutex);
      recording = false;
      prepared = false;
    }
    if (delegate) delegate->audioRecorderDidFinishRecordingSuccessfully(*owner, writeOk && closed);
  }

  AudioRecorder* owner = nullptr;
};

AudioRecorder::AudioRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

AudioRecorderInput AudioRecorderInput::desktopSound() {
  AudioRecorderInput input;
  input.environmentVariable = "LUMAVEX_DESKTOP_AUDIO_INPUT";
  input.defaults = {"pulse:@DEFAULT_MONITOR@"};
  input.what = "desktop sound";
  input.fillWithSilence = false;
  return input;
}

std::unique_ptr<AudioRecorder> AudioRecorder::create(const std::string& path, const AudioRecorderSettings& settings,
                                                     std::string* error, AudioRecorderInput input) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  if (path.empty()) return fail("no output path");
  if (settings.formatID != kAudioFormatLinearPCM) return fail("only linear PCM can be recorded");
  double rate = settings.sampleRate, channels = settings.numberOfChannels;
  if (!(rate >= 8000 && rate <= 192000) || rate != std::floor(rate)) return fail("unsupported sample rate");
  if (!(channels >= 1 && channels <= 8) || channels != std::floor(channels)) return fail("unsupported channel count");
  if (settings.linearPCMIsNonInterleaved) return fail("WAV files hold interleaved samples");
  PcmFormat format;
  format.sampleRate = static_cast<int>(rate);
  format.channels = static_cast<int>(channels);
  if (settings.linearPCMBitDepth == 32)
    format.sampleFormat = settings.linearPCMIsFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
  else if (settings.linearPCMBitDepth == 16 && !settings.linearPCMIsFloat)
    format.sampleFormat = AV_SAMPLE_FMT_S16;
  else
    return fail("unsupported sample format");

  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->settings = settings;
  impl->format = format;
  impl->input = std::move(input);
  return std::unique_ptr<AudioRecorder>(new AudioRecorder(std::move(impl)));
}

AudioRecorder::~AudioRecorder() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void AudioRecorder::setDelegate(AudioRecorderDelegate* delegate) { impl_->delegate = delegate; }

bool AudioRecorder::prepareToRecord() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.recording) return false;
    if (d.prepared) return true;
  }
  // A finished capture thread from the previous recording.
  if (d.thread.joinable()) d.thread.join();
  std::string error;
  bool isFloat = d.format.sampleFormat == AV_SAMPLE_FMT_FLT;
  if (!d.wav.open(d.path, d.format.sampleRate, d.format.channels, d.settings.linearPCMBitDepth, isFloat, &error)) {
    std::fprintf(stderr, "AudioRecorder: %s\n", error.c_str());
    return false;
  }
  d.openInput();
  std::lock_guard lock(d.mutex);
  d.prepared = true;
  return true;
}

bool AudioRecorder::record() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.recording) return false;
  }
  if (!prepareToRecord()) return false;
  std::lock_guard lock(d.mutex);
  d.recording = true;
  d.stopRequested = false;
  d.startTime = Clock::now();
  d.thread = std::thread([&d] {
    pthread_setname_np(pthread_self(), "audio-recorder");
    d.capture();
  });
  return true;
}

void AudioRecorder::stop() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->recording || impl_->stopRequested) return;
  impl_->stopRequested = true;
  impl_->stopTime = Clock::now();
  impl_->wake.notify_all();
}

bool AudioRecorder::isRecording() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recording && !impl_->stopRequested;
}

const std::string& AudioRecorder::path() const { return impl_->path; }
const AudioRecorderSettings& AudioRecorder::settings() const { return impl_->settings; }

std::string AudioRecorder::inputDescription() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->inputDescription;
}

}  // namespace lumavex
