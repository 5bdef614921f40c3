// AudioSource: one audio input opened through libavformat/libavdevice (a sound server or ALSA
// device, a lavfi source graph, or a file), decoded and converted to the recorder's sample
// format, rate and channel count. Used only by the recorder's capture thread after opening.
#pragma once

#include <memory>
#include <string>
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
  // `format` is a libavdevice input name ("pulse", "alsa", "lavfi") or "file"; `device` the
  // device, source graph or path. Null with *error when it cannot be opened or has no audio.
  static std::unique_ptr<AudioSource> open(const std::string& format, const std::string& device,
                                           const PcmFormat& out, std::string* error);

  // A capture device delivers in real time by itself; lavfi graphs and files must be paced.
  bool isLive() const { return live_; }
  const std::string& description() const { return description_; }

  // Appends the next converted samples to `out`. Returns the number of frames appended (0 is
  // possible), AVERROR_EOF at the end of the input, or another negative FFmpeg error.
  int read(std::vector<uint8_t>& out);

 private:
  AudioSource() = default;
  int convert(const AVFrame* frame, std::vector<uint8_t>& out);

  InputFormatPtr input_;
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
