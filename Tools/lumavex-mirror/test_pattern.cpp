// The generated test pattern: a moving picture (lavfi testsrc2) with each picture's number
// stamped across its top (picture_number.h), encoded by the sender's encoding pipeline.
#include <deque>

#include "h264_encoder.h"
#include "picture_number.h"
#include "video_source.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/pixdesc.h>
}

namespace lumavex::mirror {
namespace {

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
    const std::string description = "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                    ":rate=" + std::to_string(s.fps) + ",format=yuv420p,buffersink@pattern";
    int rc = avfilter_graph_parse_ptr(source->graph_.get(), description.c_str(), nullptr, nullptr, nullptr);
    if (rc >= 0) rc = avfilter_graph_config(source->graph_.get(), nullptr);
    source->sink_ = avfilter_graph_get_filter(source->graph_.get(), "buffersink@pattern");
    if (rc < 0 || !source->sink_) {
      error = "test pattern: filter graph \"" + description + "\": " + av_error_text(rc);
      return nullptr;
    }
    const PictureFormat generated{s.width, s.height, AV_PIX_FMT_YUV420P, AVRational{1, s.fps}, AVRational{1, 1}};
    source->pipeline_ = EncodingPipeline::open(s, generated, {}, error);
    if (!source->pipeline_) return nullptr;
    source->picture_.reset(av_frame_alloc());
    return source;
  }

  std::optional<AccessUnit> next() override {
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
    int rc = av_buffersink_get_frame(sink_, picture);
    if (rc >= 0) rc = av_frame_make_writable(picture);
    if (rc < 0) {
      error_ = "test pattern: " + av_error_text(rc);
      av_frame_unref(picture);
      return false;
    }
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const int chroma_width = AV_CEIL_RSHIFT(picture->width, format->log2_chroma_w);
    const int chroma_height = AV_CEIL_RSHIFT(picture->height, format->log2_chroma_h);
    LumaPlane u{picture->data[1], picture->linesize[1], chroma_width, chroma_height};
    LumaPlane v{picture->data[2], picture->linesize[2], chroma_width, chroma_height};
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

}  // namespace lumavex::mirror
