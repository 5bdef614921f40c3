/*
 * Converts packed screen pictures and encodes them to H.264 with libx264. ScreenPictureConverter
 * makes frames at the coded size and rebuilds its swscale context whenever the input size or
 * format changes. ScreenEncoder::open configures libx264 so it holds no picture back and builds an
 * H264Normalizer from its extradata. encode sends one picture, expects one packet back and passes
 * it through that normalizer. An odd width or height switches both classes to 4:4:4 at the next
 * even size.
 */
#include "screen_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace lumavex::mirror {
namespace {

// The OR of the two sizes has bit 0 set when either one is odd, e.g. 1281x720.
bool odd_size(const EncodeSettings& s) { return (s.width | s.height) & 1; }
// Rounds up to even: 1281 gives 1282, and 720 stays 720.
int coded(int size) { return (size + 1) & ~1; }
AVPixelFormat coded_format(const EncodeSettings& s) {
  return odd_size(s) ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

}  // namespace

ScreenPictureConverter::~ScreenPictureConverter() { sws_freeContext(sws_); }

FramePtr ScreenPictureConverter::make_picture() const {
  FramePtr picture(av_frame_alloc());
  if (!picture) return nullptr;
  picture->width = coded(target_.width);
  picture->height = coded(target_.height);
  picture->format = coded_format(target_);
  if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
  // The padding column/row of odd sizes is cropped away but still predicted from: keep it defined.
  for (int plane = 0; plane < 3; ++plane)
    std::memset(
        picture->data[plane], plane == 0 ? 16 : 128,
        std::size_t(picture->linesize[plane]) *
            (plane == 0 || picture->format == AV_PIX_FMT_YUV444P ? picture->height : picture->height / 2));
  return picture;
}

bool ScreenPictureConverter::convert(const RawPicture& in, AVFrame* out, std::string& error) {
  // The context is rebuilt on the first call and whenever the input size or format differs from
  // the last input. The data pointer kept in cached_ is not compared.
  if (!sws_ || in.width != cached_.width || in.height != cached_.height || in.format != cached_.format) {
    sws_freeContext(sws_);
    // The same size needs no filter; bilinear scaling is cheap and keeps screen text legible.
    const bool same = in.width == target_.width && in.height == target_.height;
    sws_ = sws_getContext(in.width, in.height, in.format, target_.width, target_.height,
                          coded_format(target_), same ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Recorded even when creation fails. The next call still retries, because sws_ is then null.
    cached_ = in;
    if (!sws_) {
      error = "cannot convert " + std::to_string(in.width) + "x" + std::to_string(in.height) +
              " pictures of format " + std::to_string(int(in.format));
      return false;
    }
  }
  const uint8_t* src[4] = {in.data, nullptr, nullptr, nullptr};
  const int src_stride[4] = {in.stride, 0, 0, 0};
  // If the frame's buffer is shared, for example still referenced by the encoder, this gives it
  // its own copy first, so the converted picture does not overwrite a picture held elsewhere.
  if (av_frame_make_writable(out) < 0) {
    error = "out of memory for a picture";
    return false;
  }
  // The source is a single packed plane; swscale writes all three planes of out.
  sws_scale(sws_, src, src_stride, 0, in.height, out->data, out->linesize);
  return true;
}

std::unique_ptr<ScreenEncoder> ScreenEncoder::open(const EncodeSettings& s, std::string& error) {
  if (s.width < 2 || s.height < 2 || s.fps < 1) {
    error = "encoder: invalid size or rate " + std::to_string(s.width) + "x" + std::to_string(s.height) +
            "@" + std::to_string(s.fps);
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    error = "encoder: libx264 is not available in this FFmpeg";
    return nullptr;
  }
  auto e = std::unique_ptr<ScreenEncoder>(new ScreenEncoder);
  e->encoder_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = e->encoder_.get();
  const bool odd = odd_size(s);
  c->width = coded(s.width);
  c->height = coded(s.height);
  c->pix_fmt = coded_format(s);
  // Pictures come when the screen changes: microsecond times, at most `fps` a second.
  c->time_base = AVRational{1, 1000000};
  c->framerate = AVRational{s.fps, 1};
  // One keyframe per fps encoded pictures. Pictures come only on change, so this is not one
  // keyframe a second of wall time.
  c->gop_size = s.fps;
  c->max_b_frames = 0;
  // About 0.1 bit per pixel per frame, floored at 200 kbit/s: 1280x720 at 30 gives 2,764,800
  // bit/s.
  c->bit_rate = std::max<int64_t>(int64_t(double(s.width) * s.height * s.fps * 0.1), 200000);
  // Puts the parameter sets in extradata, where the normalizer below reads them.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "profile", odd ? "high444" : "high", 0);
  // zerolatency: no look-ahead, slice threads instead of frame threads and constant-rate
  // accounting; only then does x264 hold no picture back, so the last change of a screen that
  // goes still is sent at once, not with the next change.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  std::string params = "8x8dct=1";
  // crop-rect is left,top,right,bottom. For 1281x720 it becomes 0,0,1,0, which hides the padding
  // column.
  if (odd)
    params +=
        ":crop-rect=0,0," + std::to_string(c->width - s.width) + "," + std::to_string(c->height - s.height);
  av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
    error = "encoder: libx264 at " + std::to_string(s.width) + "x" + std::to_string(s.height) + ": " +
            av_error_text(rc);
    return nullptr;
  }
  e->normalizer_ = std::make_unique<H264Normalizer>(std::span(c->extradata, std::size_t(c->extradata_size)));
  if (e->normalizer_->config().empty()) {
    error = "encoder: libx264 gave no parameter sets";
    return nullptr;
  }
  e->packet_.reset(av_packet_alloc());
  return e;
}

std::optional<AccessUnit> ScreenEncoder::encode(AVFrame* picture, int64_t time_us, std::string& error) {
  // Forces strictly rising pts: two pictures at the same microsecond 1000 become 1000 and 1001.
  // The first picture at 0 stays 0, since last_time_us_ starts at -1.
  time_us = std::max(time_us, last_time_us_ + 1);
  last_time_us_ = time_us;
  picture->pts = time_us;
  // Clears any type left on a reused frame, so an earlier value cannot force this picture's type.
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  int rc = avcodec_send_frame(encoder_.get(), picture);
  if (rc < 0) {
    error = "encoder: " + av_error_text(rc);
    return std::nullopt;
  }
  // Exactly one packet is taken per picture. EAGAIN means the encoder kept the picture, and that
  // is reported as an error.
  rc = avcodec_receive_packet(encoder_.get(), packet_.get());
  if (rc < 0) {
    error = rc == AVERROR(EAGAIN) ? "encoder: libx264 held a picture back" : "encoder: " + av_error_text(rc);
    return std::nullopt;
  }
  auto unit = normalizer_->convert(std::span(packet_->data, std::size_t(packet_->size)));
  // Read before the unref clears the packet. It serves as both pts and dts, because max_b_frames
  // is 0.
  const int64_t pts = packet_->pts;
  av_packet_unref(packet_.get());
  if (!unit) {
    error = "encoder: libx264 wrote an access unit that is not Annex B";
    return std::nullopt;
  }
  return AccessUnit{std::move(*unit), pts, pts};
}

}  // namespace lumavex::mirror
