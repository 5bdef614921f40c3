// PictureScaler: fits a PixelBuffer into a frame of the writer's size, keeping its aspect ratio
// and filling the rest with black (letterbox or pillarbox). Used by the movie writer's encoding
// thread only; not shared.
#pragma once

#include "FFmpegHandles.h"
#include "PixelBuffer.h"

namespace lumavex::media {

struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The even-aligned rectangle of a (dstWidth x dstHeight) frame that a (srcWidth x srcHeight)
// picture occupies when scaled to fit without distortion, centred.
FitRect fitKeepingAspect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

class PictureScaler {
 public:
  // Scales `source` (locked for reading here) into `frame`, a writable frame in planar YUV 4:2:0
  // or NV12 (frame->format). Returns 0 or an FFmpeg error.
  int scale(PixelBuffer& source, AVFrame* frame);

 private:
  SwsPtr context_;
  int srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0, dstFormat_ = -1;
  FitRect rect_;
};

}  // namespace lumavex::media
