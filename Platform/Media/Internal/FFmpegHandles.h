// The FFmpeg helpers of the media layer: the error text and opening a file for reading. The
// handle types come from LibraryHandles.h. Internal to Platform/Media.
#pragma once

#include <memory>
#include <string>

#include "LibraryHandles.h"

namespace lumavex::media {

// "what: FFmpeg's text for err".
std::string ffmpegError(const std::string& what, int err);

// Opens `path` for demuxing and reads its stream information; null and *error set on failure.
InputFormatPtr openInput(const std::string& path, std::string* error);

}  // namespace lumavex::media
