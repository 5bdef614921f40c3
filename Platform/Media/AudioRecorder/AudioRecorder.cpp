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

  void openInput() {
    std::string tried;
    std::string error;
    const char* configured = std::getenv("LUMAVEX_AUDIO_INPUT");
    if (configured && *configured) {
      std::string wanted = configured;
      size_t colon = wanted.find(':');
      if (colon == std::string::npos || colon == 0) {
        error = "LUMAVEX_AUDIO_INPUT must be FORMAT:DEVICE";
      } else {
        source = AudioSource::open(wanted.substr(0, colon), wanted.substr(colon + 1), format, &error);
      }
      tried = wanted;
    } else {
      for (const char* fmt : {"pulse", "alsa"}) {
        source = AudioSource::open(fmt, "default", format, &error);
        if (source) break;
        tried += tried.empty() ? std::string(fmt) + ":default" : std::string(", ") + fmt + ":default";
      }
    }
    std::lock_guard lock(mutex);
    if (source) {
      inputDescription = source->description();
      return;
    }
    inputDescription = "silence";
    std::fprintf(stderr, "AudioRecorder: no usable microphone (%s: %s); recording silence\n", tried.c_str(),
                 error.c_str());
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
    const uint64_t blockFrames = static_cast<uint64_t>(std::ceil(format.sampleRate * kBlockSeconds));
    while (writeOk) {
      if (source && !source->isLive()) {
        // Paced: a block is written when the clock has reached its start.
        if (!waitForClock(wav.frames())) break;
      } else if (!source) {
        if (!waitForClock(wav.frames() + blockFrames)) break;
        writeOk = wav.writeSilence(blockFrames);
        continue;
      } else if (stopped()) {
        break;
      }
      block.clear();
      int n = source->read(block);
      if (n < 0) {
        if (n != AVERROR_EOF)
          std::fprintf(stderr, "AudioRecorder: %s; recording silence from here\n",
                       ffmpegError("reading " + source->description() + " failed", n).c_str());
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
    if (writeOk && wav.frames() < wanted) writeOk = wav.writeSilence(wanted - wav.frames());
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

std::unique_ptr<AudioRecorder> AudioRecorder::create(const std::string& path, const AudioRecorderSettings& settings,
                                                     std::string* error) {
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
