#include "AudioSource.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/opt.h>
}

#include <mutex>
#include <vector>

namespace lumavex::media {

std::unique_ptr<AudioSource> AudioSource::open(const std::string& format, const std::string& device,
                                               const PcmFormat& out, std::string* error) {
  static std::once_flag registered;
  std::call_once(registered, [] { avdevice_register_all(); });

  std::unique_ptr<AudioSource> s(new AudioSource());
  s->out_ = out;
  s->description_ = format + ":" + device;
  const AVInputFormat* inputFormat = nullptr;
  if (format != "file") {
    inputFormat = av_find_input_format(format.c_str());
    if (!inputFormat) {
      *error = "unknown input format " + format;
      return nullptr;
    }
    s->live_ = format != "lavfi";
  }
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, device.c_str(), inputFormat, nullptr);
  if (rc < 0) {
    *error = ffmpegError("cannot open " + s->description_, rc);
    return nullptr;
  }
  s->input_.reset(raw);
  if (!s->live_) {
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
      *error = ffmpegError("cannot read " + s->description_, rc);
      return nullptr;
    }
  }
  const AVCodec* codec = nullptr;
  s->streamIndex_ = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s->streamIndex_ < 0 || !codec) {
    *error = s->description_ + " has no audio";
    return nullptr;
  }
  s->decoder_.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(s->decoder_.get(), raw->streams[s->streamIndex_]->codecpar);
  rc = avcodec_open2(s->decoder_.get(), codec, nullptr);
  if (rc < 0) {
    *error = ffmpegError("cannot decode " + s->description_, rc);
    return nullptr;
  }
  s->frame_.reset(av_frame_alloc());
  s->packet_.reset(av_packet_alloc());
  return s;
}

int AudioSource::convert(const AVFrame* frame, std::vector<uint8_t>& out) {
  if (!resampler_) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out_.channels);
    AVChannelLayout inLayout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
      av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
    else
      av_channel_layout_copy(&inLayout, &frame->ch_layout);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &outLayout, out_.sampleFormat, out_.sampleRate, &inLayout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) return rc;
    resampler_.reset(raw);
    if (frame->ch_layout.nb_channels <= 1 && out_.channels > 1) {
      // A mono input is heard on every channel at its own level (the default up-mix would lower
      // it by 3 dB).
      std::vector<double> matrix(static_cast<size_t>(out_.channels), 1.0);
      if ((rc = swr_set_matrix(raw, matrix.data(), 1)) < 0) return rc;
    }
    rc = swr_init(raw);
    if (rc < 0) return rc;
  }
  int capacity = swr_get_out_samples(resampler_.get(), frame ? frame->nb_samples : 0);
  if (capacity <= 0) return 0;
  size_t before = out.size();
  out.resize(before + static_cast<size_t>(capacity) * out_.bytesPerFrame());
  uint8_t* dst = out.data() + before;
  int n = swr_convert(resampler_.get(), &dst, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                      frame ? frame->nb_samples : 0);
  out.resize(before + static_cast<size_t>(std::max(n, 0)) * out_.bytesPerFrame());
  return n;
}

int AudioSource::read(std::vector<uint8_t>& out) {
  int total = 0;
  for (;;) {
    int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (rc == 0) {
      int n = convert(frame_.get(), out);
      av_frame_unref(frame_.get());
      if (n < 0) return n;
      total += n;
      continue;
    }
    if (rc == AVERROR_EOF) {
      // Drain what the resampler still holds, once.
      if (resampler_) {
        int n = convert(nullptr, out);
        if (n > 0) return total + n;
      }
      return total > 0 ? total : AVERROR_EOF;
    }
    if (rc != AVERROR(EAGAIN)) return rc;
    if (total > 0) return total;
    if (draining_) return AVERROR_EOF;
    rc = av_read_frame(input_.get(), packet_.get());
    if (rc == AVERROR_EOF) {
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (rc < 0) return rc;
    if (packet_->stream_index == streamIndex_) rc = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (rc < 0 && rc != AVERROR_INVALIDDATA) return rc;
  }
}

}  // namespace lumavex::media
