#include "AudioRecorder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "AudioSource.h"
#include "Log.h"
#include "WavFileWriter.h"

constexpr lumavex::Log kLog{"AudioRecorder"};

namespace lumavex {

using namespace media;
using Clock = std::chrono::steady_clock;

namespace {

// Paced sources and silence are written in blocks of this length.
constexpr double kBlockSeconds = 0.05;
// How far a live device may run ahead of the clock before samples are dropped.
constexpr double kLiveSlackSeconds = 0.05;

using Pause = std::pair<Clock::time_point, Clock::time_point>;  // [begin, end); end max() while paused

// Removes from an interleaved block the frames heard within a pause. The block's first frame was
// heard `start` after the recording began at `recordStart`; the frames follow at `rate`.
void dropPausedFrames(std::vector<uint8_t>& block, size_t bytesPerFrame, Clock::duration start, double rate,
                      const std::vector<Pause>& pauses, Clock::time_point recordStart) {
  const int64_t frames = static_cast<int64_t>(block.size() / bytesPerFrame);
  if (frames == 0 || pauses.empty()) return;
  const double first = std::chrono::duration<double>(start).count();
  // The index of the first frame heard at or after `t`.
  auto frameAt = [&](Clock::time_point t) -> int64_t {
    if (t == Clock::time_point::max()) return frames;
    const double seconds = std::chrono::duration<double>(t - recordStart).count();
    return std::clamp<int64_t>(static_cast<int64_t>(std::ceil((seconds - first) * rate - 1e-9)), 0, frames);
  };
  std::vector<uint8_t> kept;
  int64_t from = 0;
  bool dropped = false;
  for (const Pause& pause : pauses) {
    const int64_t begin = std::max(from, frameAt(pause.first));
    const int64_t end = std::max(begin, frameAt(pause.second));
    if (begin >= end) continue;
    kept.insert(kept.end(), block.begin() + from * bytesPerFrame, block.begin() + begin * bytesPerFrame);
    from = end;
    dropped = true;
  }
  if (!dropped) return;
  kept.insert(kept.end(), block.begin() + from * bytesPerFrame, block.end());
  block = std::move(kept);
}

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
  std::vector<Pause> pauses;  // in order; the last ends at max() while paused
  std::string inputDescription;

  // Set up by prepareToRecord, then used only by the capture thread while it runs; `source` is
  // set and cleared with `mutex` held, so that a stop can interrupt a read that waits.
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
      std::unique_ptr<AudioSource> opened =
          AudioSource::open(wanted.substr(0, colon), wanted.substr(colon + 1), format, &error);
      if (!opened) continue;
      std::lock_guard lock(mutex);
      source = std::move(opened);
      break;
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
    kLog("%s%s", description.c_str(),
         !input.fillWithSilence ? "" : framesCaptured ? "; recording silence from here" : "; recording silence");
  }

  Clock::duration framesDuration(uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / format.sampleRate));
  }

  // Waits until the wall clock reaches the time of `frames` frames of the input, or a stop.
  // Returns false when a stop came first.
  bool waitForClock(uint64_t frames) {
    auto due = startTime + framesDuration(frames);
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, due, [&] { return stopRequested; });
  }

  // The time spent paused between the start and `until`. `mutex` held.
  Clock::duration pausedUntil(Clock::time_point until) const {
    Clock::duration total{};
    for (const Pause& pause : pauses)
      if (pause.first < until) total += std::min(pause.second, until) - pause.first;
    return total;
  }

  // Drops the frames of a block that were heard while paused; `heard` is when its first was.
  void dropPaused(std::vector<uint8_t>& block, Clock::time_point heard) {
    std::vector<Pause> copy;
    {
      std::lock_guard lock(mutex);
      copy = pauses;
    }
    dropPausedFrames(block, format.bytesPerFrame(), heard - startTime, format.sampleRate, copy, startTime);
  }

  // A device can hand over a burst of older, buffered samples when capture starts (ALSA's null
  // device gives about a second). The file follows the recorded time: samples beyond it are
  // dropped, oldest first, so the recording stays in step with the video.
  void dropAheadOfClock(std::vector<uint8_t>& block) {
    const Clock::time_point now = Clock::now();
    Clock::duration paused;
    {
      std::lock_guard lock(mutex);
      paused = pausedUntil(now);
    }
    double elapsed = std::chrono::duration<double>(now - startTime - paused).count();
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

  // Lets go of the input (a live one's reader may take a moment to end, so not under `mutex`).
  void dropSource() {
    std::unique_ptr<AudioSource> gone;
    std::lock_guard lock(mutex);
    gone.swap(source);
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
    // Frames the input has given (or silence stood for), paused ones included: the input's clock.
    uint64_t heardFrames = 0;
    while (writeOk) {
      block.clear();
      if (!source && !input.fillWithSilence) {
        // An input whose file has ended, or one that is not there and is not stood in for: the
        // file holds what was heard, and the recording waits for its stop.
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopRequested; });
        break;
      }
      if (!source || !source->isLive()) {
        // Paced: a block is read when the clock has reached its start and goes to the file once
        // the clock has passed its end, when every pause that falls within it is known.
        if (!waitForClock(heardFrames)) break;
        if (source) {
          int n = source->read(block);
          if (n < 0) {
            // A file or generated input that ends is complete.
            if (n != AVERROR_EOF)
              reportInputFailure(ffmpegError("reading " + source->description() + " failed", n), wav.frames());
            dropSource();  // the rest is silence, paced to the clock
            continue;
          }
        } else {
          block.assign(blockFrames * format.bytesPerFrame(), 0);
        }
        const uint64_t frames = block.size() / format.bytesPerFrame();
        const bool running = waitForClock(heardFrames + frames);
        dropPaused(block, startTime + framesDuration(heardFrames));
        heardFrames += frames;
        if (!block.empty()) writeOk = wav.write(block.data(), block.size());
        if (!running) break;
        continue;
      }
      if (stopped()) break;
      int n = source->read(block);
      if (n == AVERROR_EXIT) break;  // stopped while waiting for the input
      if (n < 0) {
        // A live input that ends, fails or falls silent (a sound server that hangs) is lost.
        if (n == AVERROR(ETIMEDOUT)) {
          char seconds[32];
          std::snprintf(seconds, sizeof seconds, "%.1f", source->secondsWithoutSound());
          reportInputFailure(source->description() + " gave no sound for " + seconds + " s", wav.frames());
        } else if (n != AVERROR_EOF) {
          reportInputFailure(ffmpegError("reading " + source->description() + " failed", n), wav.frames());
        } else {
          reportInputFailure(source->description() + " ended", wav.frames());
        }
        dropSource();  // the rest is silence, paced to the clock from now
        heardFrames = static_cast<uint64_t>(
            std::chrono::duration<double>(Clock::now() - startTime).count() * format.sampleRate);
        continue;
      }
      // A device's block was heard just before it was read.
      dropPaused(block, Clock::now() - framesDuration(block.size() / format.bytesPerFrame()));
      dropAheadOfClock(block);
      if (!block.empty()) writeOk = wav.write(block.data(), block.size());
    }

    // The file spans exactly the time between record and stop, less the time spent paused.
    Clock::time_point end;
    Clock::duration paused;
    {
      std::lock_guard lock(mutex);
      end = stopTime;
      paused = pausedUntil(end);
    }
    double seconds = std::chrono::duration<double>(end - startTime - paused).count();
    uint64_t wanted = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * format.sampleRate));
    if (writeOk && wav.frames() < wanted && input.fillWithSilence) writeOk = wav.writeSilence(wanted - wav.frames());
    if (writeOk && wav.frames() > wanted) writeOk = wav.truncateTo(wanted);
    bool closed = wav.close();
    dropSource();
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
    kLog("%s", error.c_str());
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
  d.pauses.clear();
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
  if (impl_->source) impl_->source->interrupt();
}

void AudioRecorder::pause() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->recording || impl_->stopRequested) return;
  if (!impl_->pauses.empty() && impl_->pauses.back().second == Clock::time_point::max()) return;
  impl_->pauses.emplace_back(Clock::now(), Clock::time_point::max());
}

void AudioRecorder::resume() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopRequested) return;  // a pause under way at the stop lasts until the stop
  if (impl_->pauses.empty() || impl_->pauses.back().second != Clock::time_point::max()) return;
  impl_->pauses.back().second = Clock::now();
}

bool AudioRecorder::isPaused() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recording && !impl_->pauses.empty() && impl_->pauses.back().second == Clock::time_point::max();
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
