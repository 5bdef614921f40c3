/*
 * Opens a file or other demuxable input as a VideoSource. DemuxSource picks the best video stream.
 * If that stream is H.264 and encoding is not forced, each packet goes through an H264Normalizer
 * and gets microsecond timestamps. Otherwise packets are decoded, the frames are pushed into an
 * EncodingPipeline, and its output is queued and handed out one unit per next(). Whether decoder_
 * is set at open fixes which path every later next() takes.
 */
#include "video_source.h"

#include <algorithm>
#include <deque>

#include "h264_encoder.h"

namespace lumavex::mirror {
namespace {

// A demuxed input: H.264 passes through, anything else is decoded and re-encoded.
class DemuxSource final : public VideoSource {
 public:
  static std::unique_ptr<VideoSource> open(const std::string& url, const AVInputFormat* format,
                                           AVDictionary* options, bool force_encode,
                                           EncodeSettings settings, std::string& error) {
    auto source = std::unique_ptr<DemuxSource>(new DemuxSource);
    AVFormatContext* raw = nullptr;
    // Options the demuxer does not use are left in the dictionary, which is freed here on both
    // outcomes.
    int rc = avformat_open_input(&raw, url.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) {
      error = "cannot open " + url + ": " + av_error_text(rc);
      return nullptr;
    }
    // Owned from here on, so each later error return closes the input.
    source->input_.reset(raw);
    if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
      error = url + ": " + av_error_text(rc);
      return nullptr;
    }
    rc = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (rc < 0) {
      error = url + ": no video stream";
      return nullptr;
    }
    // On success rc is the index of the chosen stream.
    source->stream_ = raw->streams[rc];
    const AVCodecParameters* par = source->stream_->codecpar;
    source->packet_.reset(av_packet_alloc());
    if (par->codec_id == AV_CODEC_ID_H264 && !force_encode) {
      source->width_ = par->width;
      source->height_ = par->height;
      source->normalizer_ = std::make_unique<H264Normalizer>(
          std::span(par->extradata, std::size_t(std::max(0, par->extradata_size))));
      return source;
    }
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) {
      error = url + ": no decoder for " + avcodec_get_name(par->codec_id);
      return nullptr;
    }
    source->decoder_.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(source->decoder_.get(), par);
    source->decoder_->pkt_timebase = source->stream_->time_base;
    if ((rc = avcodec_open2(source->decoder_.get(), decoder, nullptr)) < 0) {
      error = url + ": decoder: " + av_error_text(rc);
      return nullptr;
    }
    // If either dimension is unset, both are taken from the input.
    if (settings.width <= 0 || settings.height <= 0) {
      settings.width = par->width;
      settings.height = par->height;
    }
    if (settings.fps <= 0) {
      const AVRational rate = av_guess_frame_rate(raw, source->stream_, nullptr);
      // Rounded to whole frames and kept within 1..240: 30000/1001 becomes 30. An unknown rate
      // gives 30.
      settings.fps = rate.num > 0 && rate.den > 0 ? std::clamp(int(av_q2d(rate) + 0.5), 1, 240) : 30;
    }
    const PictureFormat format_in{par->width, par->height, par->format, source->stream_->time_base,
                                  par->sample_aspect_ratio};
    source->pipeline_ = EncodingPipeline::open(settings, format_in, {}, error);
    if (!source->pipeline_) return nullptr;
    // The reported size is the encoded size, which may differ from the input's.
    source->width_ = settings.width;
    source->height_ = settings.height;
    source->decoded_.reset(av_frame_alloc());
    return source;
  }

  // decoder_ is set only on the re-encoding path, so it selects the path.
  std::optional<AccessUnit> next() override { return decoder_ ? next_encoded() : next_passthrough(); }
  const Bytes& config() const override {
    return pipeline_ ? pipeline_->config() : normalizer_->config();
  }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  DemuxSource() = default;

  // Reads the next packet of our stream; false at the end or on a read error.
  bool read_packet() {
    for (;;) {
      int rc = av_read_frame(input_.get(), packet_.get());
      if (rc == AVERROR_EOF) return false;
      if (rc < 0) {
        error_ = "read: " + av_error_text(rc);
        return false;
      }
      // Packets of other streams are released and skipped.
      if (packet_->stream_index == stream_->index) return true;
      av_packet_unref(packet_.get());
    }
  }

  int64_t to_us(int64_t ts) const { return av_rescale_q(ts, stream_->time_base, AVRational{1, 1000000}); }

  std::optional<AccessUnit> next_passthrough() {
    while (read_packet()) {
      // dts falls back to pts and pts falls back to dts, so both can still be AV_NOPTS_VALUE.
      const int64_t dts = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
      const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : dts;
      auto unit = normalizer_->convert(std::span(packet_->data, std::size_t(packet_->size)));
      av_packet_unref(packet_.get());
      if (!unit) continue;  // before the first parameter sets, or malformed: not decodable
      if (pts == AV_NOPTS_VALUE) {
        // Raw streams without timestamps: count frames at the stream's rate.
        const AVRational rate = av_guess_frame_rate(input_.get(), stream_, nullptr);
        // Frame n at rate num/den is at n*den/num seconds: frame 3 at 25/1 is 120000 us. With no
        // rate, 30 fps is assumed.
        const int64_t t = rate.num > 0 ? av_rescale(frames_, int64_t(rate.den) * 1000000, rate.num)
                                       : frames_ * 1000000 / 30;
        ++frames_;
        return AccessUnit{std::move(*unit), t, t};
      }
      // frames_ counts emitted units on both branches.
      ++frames_;
      return AccessUnit{std::move(*unit), to_us(pts), to_us(dts)};
    }
    return std::nullopt;
  }

  std::optional<AccessUnit> next_encoded() {
    // Each turn drains ready units first. After the input ends it sends one pipeline flush and
    // keeps draining until the pipeline reports finished. Before that it reads one packet, decodes
    // it and pushes each frame the decoder yields.
    while (pending_.empty()) {
      // A non-empty error_ also ends every later call.
      if (pipeline_->finished() || !error_.empty()) return std::nullopt;
      if (!pipeline_->drain(pending_, false, error_)) return std::nullopt;
      if (!pending_.empty()) break;
      if (input_ended_) {
        if (!flush_sent_) {
          flush_sent_ = true;
          if (!pipeline_->push(nullptr, error_)) return std::nullopt;
        }
        continue;
      }
      const bool have_packet = read_packet();
      if (!error_.empty()) return std::nullopt;
      // At the end of input a null packet puts the decoder into drain mode, so the loop below also
      // receives its buffered frames.
      int rc = avcodec_send_packet(decoder_.get(), have_packet ? packet_.get() : nullptr);
      av_packet_unref(packet_.get());
      if (!have_packet) input_ended_ = true;
      // Invalid data is tolerated so that one damaged packet does not end the stream. EOF means
      // the decoder was already drained.
      if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) {
        error_ = "decoder: " + av_error_text(rc);
        return std::nullopt;
      }
      for (;;) {
        rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
          error_ = "decoder: " + av_error_text(rc);
          return std::nullopt;
        }
        // best_effort_timestamp stands in for a missing or unreliable pts.
        decoded_->pts = decoded_->best_effort_timestamp;
        const bool pushed = pipeline_->push(decoded_.get(), error_);
        av_frame_unref(decoded_.get());
        if (!pushed) return std::nullopt;
      }
      // The pipeline flush is pushed only after the decoder's last frames, so those frames are
      // encoded before the end.
      if (input_ended_ && !flush_sent_) {
        flush_sent_ = true;
        if (!pipeline_->push(nullptr, error_)) return std::nullopt;
      }
    }
    AccessUnit unit = std::move(pending_.front());
    pending_.pop_front();
    return unit;
  }

  FormatContextPtr input_;
  AVStream* stream_ = nullptr;  // owned by input_
  PacketPtr packet_;
  std::unique_ptr<H264Normalizer> normalizer_;
  CodecContextPtr decoder_;
  FramePtr decoded_;
  std::unique_ptr<EncodingPipeline> pipeline_;
  std::deque<AccessUnit> pending_;
  int width_ = 0;
  int height_ = 0;
  int64_t frames_ = 0;
  bool input_ended_ = false;
  bool flush_sent_ = false;
};

}  // namespace

std::unique_ptr<VideoSource> open_file(const std::string& path, const EncodeSettings& settings,
                                       std::string& error) {
  return DemuxSource::open(path, nullptr, nullptr, false, settings, error);
}

}  // namespace lumavex::mirror
