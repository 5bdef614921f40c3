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
  // Movies and WAV files describe their streams fully in their headers; probing them (which
  // decodes pictures) is only needed when a header leaves something out.
  bool complete = input->nb_streams > 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    if (p->codec_id == AV_CODEC_ID_NONE || (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width <= 0) ||
        (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)))
      complete = false;
  }
  if (complete) return input;
  rc = avformat_find_stream_info(input.get(), nullptr);
  if (rc < 0) {
    if (error) *error = ffmpegError("cannot read the streams of " + path, rc);
    return nullptr;
  }
  return input;
}

}  // namespace lumavex::media
