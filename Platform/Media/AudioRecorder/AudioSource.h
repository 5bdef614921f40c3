// AudioSource: one audio input opened through libavformat/libavdevice (a sound server or ALSA
// device, a lavfi source graph, or a file), decoded and converted to the recorder's sample
// format, rate and channel count. Used only by the recorder's capture thread after opening,
// except interrupt(), which any thread may call.
//
// A live input (a sound server or device) is opened and read on a reader thread the source owns,
// which hands the input's packets over through a queue: libavdevice's sound-server input waits
// for the server without a time-out and without looking at any interrupt callback, so a server
// that hangs (stopped, or accepting and never answering) would hold its caller for ever. Opening
// and reading therefore give up after a bounded time, and a stop ends a read at once. Destroying
// the source ends its reader thread: joined when it is between calls into the input (a device
// returns within one block), else detached, still owning the input, which it closes itself if
// the call ever returns (the server resumed or died); at process exit it is simply ended with
// the process, blocked in that call, touching nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FFmpegHandles.h"

namespace lumavex::media {

struct PcmFormat {
  int sampleRate = 44100;
  int channels = 1;
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLT;  // interleaved
  int bytesPerFrame() const { return channels * av_get_bytes_per_sample(sampleFormat); }
};

class AudioSource {
 public:
  // A live input gives a block every few tens of milliseconds (a sound server's every 50 ms):
  // this long without one, the input is lost (a server that hangs, a device that stalls).
  static constexpr std::chrono::milliseconds kLiveSilenceLimit{2000};
  // A stop that finds a live input silent for longer than this (twenty blocks) finds it lost.
  static constexpr std::chrono::milliseconds kLiveStallLimit{1000};
  // Opening a live input takes tens of milliseconds; one not open after this is not answering.
  static constexpr std::chrono::milliseconds kLiveOpenLimit{5000};

  // `format` is a libavdevice input name ("pulse", "alsa", "lavfi") or "file"; `device` the
  // device, source graph or path. Null with *error when it cannot be opened (or a live one does
  // not open within kLiveOpenLimit) or has no audio.
  static std::unique_ptr<AudioSource> open(const std::string& format, const std::string& device,
                                           const PcmFormat& out, std::string* error);
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // A capture device delivers in real time by itself; lavfi graphs and files must be paced.
  bool isLive() const { return live_; }
  const std::string& description() const { return description_; }

  // Appends the next converted samples to `out`. Returns the number of frames appended (0 is
  // possible), AVERROR_EOF at the end of the input, AVERROR(ETIMEDOUT) when a live input has
  // given nothing for kLiveSilenceLimit (or for kLiveStallLimit when interrupted), AVERROR_EXIT
  // once interrupted, or another negative FFmpeg error.
  int read(std::vector<uint8_t>& out);

  // How long a live input has given nothing (0 for a paced one).
  double secondsWithoutSound() const;

  // Any thread: a read waiting for a live input, and every later one, returns AVERROR_EXIT.
  void interrupt();

 private:
  struct LiveReader;

  AudioSource() = default;
  int convert(const AVFrame* frame, std::vector<uint8_t>& out);
  // The input's next packet of any stream: read directly, or taken from the reader thread.
  int nextPacket(AVPacket* packet);

  InputFormatPtr input_;                // a paced input, read on the caller's thread
  std::shared_ptr<LiveReader> reader_;  // a live input, read on `readerThread_`
  std::thread readerThread_;
  CodecContextPtr decoder_;
  SwrPtr resampler_;
  FramePtr frame_;
  PacketPtr packet_;
  PcmFormat out_;
  int streamIndex_ = -1;
  bool live_ = false;
  bool draining_ = false;
  std::string description_;
};

}  // namespace lumavex::media
