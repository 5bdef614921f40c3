// The generated test pattern: a moving picture (lavfi testsrc2) with each picture's number
// stamped across its top (picture_number.h), encoded by the sender's encoding pipeline.
#include <cstdio>
#include <deque>
#include <memory>

#include "h264_encoder.h"
#include "picture_number.h"
#include "test_pattern.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/pixdesc.h>
}

namespace lumavex::mirror {
namespace {

// A VideoSource that pulls pictures from a testsrc2 filter graph, stamps a running number into
// each one and feeds it to an EncodingPipeline. It queues whatever the pipeline drains and hands
// out one unit per next().
class PatternSource final : public VideoSource {
 public:
  static std::unique_ptr<VideoSource> open(const EncodeSettings& s, std::string& error) {
    if (s.width < 2 || s.height < 2 || s.fps < 1) {
      error = "test pattern: invalid size or rate " + std::to_string(s.width) + "x" +
              std::to_string(s.height) + "@" + std::to_string(s.fps);
      return nullptr;
    }
    auto source = std::unique_ptr<PatternSource>(new PatternSource(s));
    source->graph_.reset(avfilter_graph_alloc());
    // testsrc2 generates at the settings' size and rate, and format converts to yuv420p. The sink
    // is given a name so it can be looked up below.
    const std::string description = "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                    ":rate=" + std::to_string(s.fps) + ",format=yuv420p,buffersink@pattern";
    int rc = avfilter_graph_parse_ptr(source->graph_.get(), description.c_str(), nullptr, nullptr, nullptr);
    if (rc >= 0) rc = avfilter_graph_config(source->graph_.get(), nullptr);
    source->sink_ = avfilter_graph_get_filter(source->graph_.get(), "buffersink@pattern");
    // A parse or configure failure and a missing sink give the same message.
    if (rc < 0 || !source->sink_) {
      error = "test pattern: filter graph \"" + description + "\": " + av_error_text(rc);
      return nullptr;
    }
    // Describes the graph's output to the pipeline: 4:2:0 at the settings' size, a time base of
    // one frame, and square pixels.
    const PictureFormat generated{s.width, s.height, AV_PIX_FMT_YUV420P, AVRational{1, s.fps}, AVRational{1, 1}};
    source->pipeline_ = EncodingPipeline::open(s, generated, {}, error);
    if (!source->pipeline_) return nullptr;
    source->picture_.reset(av_frame_alloc());
    return source;
  }

  std::optional<AccessUnit> next() override {
    // The pipeline may take several pictures before it yields a unit, so pictures are generated
    // until the queue holds one. A generation or drain failure leaves its reason in error_.
    while (pending_.empty()) {
      if (!generate_one() || !pipeline_->drain(pending_, false, error_)) return std::nullopt;
    }
    AccessUnit unit = std::move(pending_.front());
    pending_.pop_front();
    return unit;
  }
  const Bytes& config() const override { return pipeline_->config(); }
  int width() const override { return settings_.width; }
  int height() const override { return settings_.height; }

 private:
  explicit PatternSource(EncodeSettings s) : settings_(s) {}

  // Makes the next picture, numbers it and feeds it to the encoder.
  bool generate_one() {
    AVFrame* picture = picture_.get();
    // One frame is reused. It is filled from the sink, made writable so the stamp does not alter a
    // buffer the graph may still hold, and unreferenced after the push.
    int rc = av_buffersink_get_frame(sink_, picture);
    if (rc >= 0) rc = av_frame_make_writable(picture);
    if (rc < 0) {
      error_ = "test pattern: " + av_error_text(rc);
      av_frame_unref(picture);
      return false;
    }
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    // Chroma plane sizes are the luma size shifted right and rounded up: yuv420p at 1281x721 gives
    // 641x361.
    const int chroma_width = AV_CEIL_RSHIFT(picture->width, format->log2_chroma_w);
    const int chroma_height = AV_CEIL_RSHIFT(picture->height, format->log2_chroma_h);
    LumaPlane u{picture->data[1], picture->linesize[1], chroma_width, chroma_height};
    LumaPlane v{picture->data[2], picture->linesize[2], chroma_width, chroma_height};
    // The numbers run 0, 1, 2 in generation order.
    stamp_picture_number({picture->data[0], picture->linesize[0], picture->width, picture->height}, &u, &v,
                         format->log2_chroma_h, next_index_++);
    const bool pushed = pipeline_->push(picture, error_);
    av_frame_unref(picture);
    return pushed;
  }

  EncodeSettings settings_;
  FilterGraphPtr graph_;
  AVFilterContext* sink_ = nullptr;  // owned by graph_
  FramePtr picture_;
  std::unique_ptr<EncodingPipeline> pipeline_;
  std::deque<AccessUnit> pending_;
  uint32_t next_index_ = 0;
};

}  // namespace

std::unique_ptr<VideoSource> open_test_pattern(const EncodeSettings& settings, std::string& error) {
  return PatternSource::open(settings, error);
}

bool write_test_pattern(const std::string& path, const EncodeSettings& settings, int pictures, std::string& error) {
  auto pattern = open_test_pattern(settings, error);
  if (!pattern) return false;
  // fclose as the deleter closes the file on each return path. The fflush at the end reports
  // buffered write errors before success is returned.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  // Each NAL unit is written after a four-byte Annex B start code.
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  const auto write_nal = [&](std::span<const uint8_t> nal) {
    return std::fwrite(kStartCode, 1, 4, out.get()) == 4 && std::fwrite(nal.data(), 1, nal.size(), out.get()) == nal.size();
  };
  for (int i = 0; i < pictures; ++i) {
    const auto unit = pattern->next();
    if (!unit) {
      error = pattern->error();
      return false;
    }
    bool written = true;
    // Parameter sets are written once, before the first unit. With a picture count of 0 the loop
    // never runs, and an empty file is written with success.
    if (i == 0) {
      const auto config = parse_avcc(pattern->config());
      if (!config) {
        error = "test pattern: no parameter sets";
        return false;
      }
      // All SPS first, then all PPS, in the order parse_avcc gives them.
      for (const auto* sets : {&config->sps, &config->pps})
        for (const Bytes& set : *sets) written = written && write_nal(set);
    }
    // 4-byte lengths to start codes; the encoder's own output, so the lengths fit.
    const Bytes& data = unit->data;
    // Units hold four-byte big-endian lengths: 00 00 01 2C precedes a 300-byte NAL. Each length is
    // replaced by a start code.
    for (std::size_t at = 0; written && at + 4 <= data.size();) {
      const std::size_t length = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                                 std::size_t(data[at + 2]) << 8 | data[at + 3];
      // A length that runs past the unit ends this unit without an error, as do fewer than four
      // trailing bytes.
      if (length > data.size() - at - 4) break;
      written = write_nal(std::span(data).subspan(at + 4, length));
      at += 4 + length;
    }
    if (!written) {
      error = "cannot write " + path;
      return false;
    }
  }
  if (std::fflush(out.get()) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace lumavex::mirror
