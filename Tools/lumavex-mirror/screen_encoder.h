// Screen pictures to H.264 for a live source: one conversion step (swscale: the screen's packed
// RGB at its own size straight to the receiver's size and 4:2:0), then libx264 without frame
// delay, so a changed picture leaves the encoder as soon as it went in. Sizes that 4:2:0 cannot
// code (odd ones) are coded in 4:4:4 at the next even size with the extra column/row cropped.
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "avc.h"
#include "ffmpeg_ptr.h"
#include "video_source.h"

struct SwsContext;

namespace lumavex::mirror {

// A packed 32-bit RGB picture as a screen delivers it (AV_PIX_FMT_BGR0, RGB0, BGRA or RGBA).
struct RawPicture {
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};

// Scales and converts raw pictures into pictures the encoder takes. Used by one thread at a time.
class ScreenPictureConverter {
 public:
  explicit ScreenPictureConverter(const EncodeSettings& target) : target_(target) {}
  ~ScreenPictureConverter();
  ScreenPictureConverter(const ScreenPictureConverter&) = delete;
  ScreenPictureConverter& operator=(const ScreenPictureConverter&) = delete;

  // A new picture buffer at the coded size and format.
  FramePtr make_picture() const;
  // Converts `in` into `out` (made by make_picture()). False, with a reason, when swscale
  // cannot convert the format.
  bool convert(const RawPicture& in, AVFrame* out, std::string& error);

 private:
  EncodeSettings target_;
  SwsContext* sws_ = nullptr;
  RawPicture cached_;  // the size and format sws_ was made for
};

class ScreenEncoder {
 public:
  static std::unique_ptr<ScreenEncoder> open(const EncodeSettings& settings, std::string& error);

  // Encodes one converted picture captured at `time_us` (later than the previous one).
  std::optional<AccessUnit> encode(AVFrame* picture, int64_t time_us, std::string& error);
  const Bytes& config() const { return normalizer_->config(); }

 private:
  ScreenEncoder() = default;
  CodecContextPtr encoder_;
  PacketPtr packet_;
  std::unique_ptr<H264Normalizer> normalizer_;
  int64_t last_time_us_ = -1;
};

}  // namespace lumavex::mirror
