/*
 * Fits a PixelBuffer into an encoder frame with libswscale. It caches one scaling context, keyed
 * on the source size and the frame's size and format. Each call may rebuild that context and the
 * centred fit rectangle, fills the frame black when the picture leaves bars, then scales straight
 * into the rectangle's place in the frame's planes.
 */
#include "PictureScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumavex::media {
namespace {

// Truncates to an even number, never below 2: 7.0 gives 6 and 1.0 gives 2.
int evenDown(double v) { return std::max(2, static_cast<int>(v / 2) * 2); }

// Black in limited-range Y'CbCr (planar 4:2:0 or NV12).
void fillBlack(AVFrame* frame) {
  int planes = frame->format == AV_PIX_FMT_NV12 ? 2 : 3;
  for (int plane = 0; plane < planes; ++plane) {
    int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
    std::memset(frame->data[plane], plane == 0 ? 16 : 128,
                static_cast<size_t>(frame->linesize[plane]) * rows);
  }
}

}  // namespace

FitRect fitKeepingAspect(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  // Same aspect ratio (1920x1080 into 1280x720: 1920*720 == 1080*1280) fills the whole frame with
  // no rounding.
  if (static_cast<int64_t>(srcWidth) * dstHeight == static_cast<int64_t>(srcHeight) * dstWidth)
    return {0, 0, dstWidth, dstHeight};
  // 640x480 into 1280x720: s = min(2, 1.5) = 1.5, so the rectangle is 960x720 at x =
  // (1280-960)/4*2 = 160, y = 0; halving the gap down to an even offset keeps the chroma offsets
  // on whole samples.
  double s = std::min(static_cast<double>(dstWidth) / srcWidth, static_cast<double>(dstHeight) / srcHeight);
  FitRect r;
  r.width = std::min(dstWidth, evenDown(std::round(srcWidth * s)));
  r.height = std::min(dstHeight, evenDown(std::round(srcHeight * s)));
  r.x = (dstWidth - r.width) / 4 * 2;
  r.y = (dstHeight - r.height) / 4 * 2;
  return r;
}

int PictureScaler::scale(PixelBuffer& source, AVFrame* frame) {
  // The context is rebuilt only when a size or the frame format changes; a null context after a
  // failed build is retried on the next call.
  if (!context_ || srcWidth_ != source.width() || srcHeight_ != source.height() ||
      dstWidth_ != frame->width || dstHeight_ != frame->height || dstFormat_ != frame->format) {
    dstFormat_ = frame->format;
    srcWidth_ = source.width();
    srcHeight_ = source.height();
    dstWidth_ = frame->width;
    dstHeight_ = frame->height;
    rect_ = fitKeepingAspect(srcWidth_, srcHeight_, dstWidth_, dstHeight_);
    context_.reset(sws_getContext(srcWidth_, srcHeight_, AV_PIX_FMT_YUV420P, rect_.width, rect_.height,
                                  static_cast<AVPixelFormat>(dstFormat_), SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context_) return AVERROR(EINVAL);
  }
  // The whole frame is blackened and the picture then overwrites its rectangle, leaving bars only
  // outside it.
  if (rect_.width != dstWidth_ || rect_.height != dstHeight_) fillBlack(frame);

  uint8_t* dst[4] = {};
  int dstStride[4] = {};
  bool nv12 = dstFormat_ == AV_PIX_FMT_NV12;
  for (int p = 0; p < (nv12 ? 2 : 3); ++p) {
    int shift = p == 0 ? 0 : 1;
    // NV12's chroma row interleaves Cb and Cr: a chroma column takes two bytes.
    int column = p == 0 ? rect_.x : (nv12 ? rect_.x : rect_.x >> 1);
    dst[p] = frame->data[p] + static_cast<ptrdiff_t>(rect_.y >> shift) * frame->linesize[p] + column;
    dstStride[p] = frame->linesize[p];
  }
  source.lockBaseAddress(1);
  const uint8_t* src[4] = {};
  int srcStride[4] = {};
  // The source is always read as three planes, matching the context's YUV420P input.
  for (size_t p = 0; p < 3; ++p) {
    src[p] = source.baseAddressOfPlane(p);
    srcStride[p] = static_cast<int>(source.bytesPerRowOfPlane(p));
  }
  int rows = sws_scale(context_.get(), src, srcStride, 0, srcHeight_, dst, dstStride);
  source.unlockBaseAddress(1);
  // Success when any rows were written.
  return rows > 0 ? 0 : AVERROR(EINVAL);
}

}  // namespace lumavex::media
