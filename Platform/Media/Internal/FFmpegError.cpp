#include "FFmpegHandles.h"

namespace lumavex::media {

std::string ffmpegError(const std::string& what, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return what + ": " + text;
}

InputFormatPtr openInput(const std::string& path, std::string* error) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    if (error) *error = ffmpegError("cannot open " + path, rc);
    return nullptr;
  }
  InputFormatPtr input(raw);
  rc = avformat_find_stream_info(input.get(), nullptr);
  if (rc < 0) {
    if (error) *error = ffmpegError("cannot read the streams of " + path, rc);
    return nullptr;
  }
  return input;
}

}  // namespace lumavex::media
