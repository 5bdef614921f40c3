// Opening a hardware HEVC encoder: the one set-up shared by the capability probe and the movie
// writer, so that what the probe finds is what the writer opens. Internal to Platform/Media.
#pragma once

#include <string>

#include "FFmpegHandles.h"

namespace lumavex::media {

struct OpenedHardwareEncoder {
  CodecContextPtr codec;    // opened
  BufferRefPtr device;      // the hardware device, when the encoder drives one
  // The format pictures are handed over in: uploaded into the encoder's frames context when it
  // has one (codec->hw_frames_ctx), else given to the encoder as they are.
  AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;
};

// The fields the writer sets before opening; the probe leaves the defaults.
struct HardwareEncoderRequest {
  int width = 0;
  int height = 0;
  AVRational timeBase{1, 30};
  int64_t bitRate = 0;
  int gopSize = 0;
  bool noFrameReordering = false;
  bool globalHeader = false;
};

// Null codec when the encoder is missing, is software, has no device on this machine, or does
// not open.
OpenedHardwareEncoder openHardwareHevcEncoder(const std::string& name, const HardwareEncoderRequest& request);

}  // namespace lumavex::media
