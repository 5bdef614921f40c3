// FFmpeg's error text for the sender; the handles of its FFmpeg objects are LibraryHandles.h's.
#pragma once

#include <memory>
#include <string>

#include "LibraryHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace lumavex::mirror {

// FFmpeg's text for an error code.
inline std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace lumavex::mirror
