/*
 * Decodes a movie's best video stream and reads the number stamped into each picture to fill a
 * MovieTally. check_movie() reads and decodes the packets. For each decoded picture, LumaReader
 * supplies an 8-bit luma plane to read_picture_number(). The numbers are kept in the order the
 * decoder returns them. tally_numbers() then derives repeats, out-of-order pictures, the first,
 * last and missing numbers from that list. Durations come both from the container and from the
 * first and last picture timestamps.
 */
#include "movie_check.h"

#include <algorithm>
#include <set>

#include "ffmpeg_ptr.h"
#include "picture_number.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace lumavex::moviecheck {
namespace {

using mirror::av_error_text;

struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// The luma of decoded pictures as an 8-bit plane: the picture's own first plane where it is one
// (8-bit YUV and gray formats), else a gray copy.
class LumaReader {
 public:
  // The returned plane points into the picture or into gray_, and stays valid until the picture is
  // unreferenced or luma() runs again.
  std::optional<mirror::LumaPlane> luma(const AVFrame* picture) {
    const auto* format = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!format) return std::nullopt;
    // Plane 0 is used directly when it holds the first component at 8 bits with one byte per step,
    // and the format is not RGB, paletted or hardware.
    const bool direct = !(format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) &&
                        format->comp[0].plane == 0 && format->comp[0].depth == 8 && format->comp[0].step == 1;
    if (direct) return mirror::LumaPlane{picture->data[0], picture->linesize[0], picture->width, picture->height};
    // The cached context is reused while size and format stay the same; release and reset hand its
    // ownership back to sws_.
    sws_.reset(sws_getCachedContext(sws_.release(), picture->width, picture->height, AVPixelFormat(picture->format),
                                    picture->width, picture->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
                                    nullptr, nullptr));
    if (!sws_) return std::nullopt;
    // Reallocated only when the picture size changes; rows are packed, one byte per pixel.
    if (gray_.size() != std::size_t(picture->width) * picture->height)
      gray_.assign(std::size_t(picture->width) * picture->height, 0);
    uint8_t* planes[4] = {gray_.data()};
    int linesizes[4] = {picture->width};
    sws_scale(sws_.get(), picture->data, picture->linesize, 0, picture->height, planes, linesizes);
    return mirror::LumaPlane{gray_.data(), picture->width, picture->width, picture->height};
  }

 private:
  std::unique_ptr<SwsContext, SwsFree> sws_;
  std::vector<uint8_t> gray_;
};

}  // namespace

void tally_numbers(MovieTally& tally) {
  std::set<uint32_t> seen;
  std::optional<uint32_t> previous;
  tally.repeats = tally.out_of_order = 0;
  for (uint32_t n : tally.numbers) {
    // Each occurrence after the first counts: 5, 5, 5 gives 2 repeats.
    if (!seen.insert(n).second) ++tally.repeats;
    // Compares only with the number just before: 1, 3, 2, 4 gives 1.
    if (previous && n < *previous) ++tally.out_of_order;
    previous = n;
  }
  tally.numbered = int64_t(tally.numbers.size());
  tally.distinct = int64_t(seen.size());
  tally.missing.clear();
  tally.first.reset();
  tally.last.reset();
  if (seen.empty()) return;
  tally.first = *seen.begin();
  tally.last = *seen.rbegin();
  uint32_t expected = *tally.first;
  // Walks the sorted distinct numbers: {3, 4, 7, 9} gives first 3, last 9 and missing 5, 6, 8.
  for (uint32_t n : seen) {
    while (expected < n) tally.missing.push_back(expected++);
    expected = n + 1;
  }
}

std::optional<MovieTally> check_movie(const std::string& path, std::string& error) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    error = "cannot open " + path + ": " + av_error_text(rc);
    return std::nullopt;
  }
  InputFormatPtr input(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    error = path + ": " + av_error_text(rc);
    return std::nullopt;
  }
  const int stream_index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_index < 0) {
    error = path + ": no video stream";
    return std::nullopt;
  }
  const AVStream* stream = raw->streams[stream_index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = path + ": no decoder for " + avcodec_get_name(stream->codecpar->codec_id);
    return std::nullopt;
  }
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  decoder->pkt_timebase = stream->time_base;
  // 0 lets FFmpeg choose the thread count.
  decoder->thread_count = 0;  // FFmpeg picks
  if ((rc = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
    error = path + ": decoder: " + av_error_text(rc);
    return std::nullopt;
  }

  MovieTally tally;
  // The container's duration is in AV_TIME_BASE units (microseconds).
  if (raw->duration != AV_NOPTS_VALUE) tally.duration = double(raw->duration) / AV_TIME_BASE;
  int64_t first_pts = AV_NOPTS_VALUE, end_pts = AV_NOPTS_VALUE;
  LumaReader reader;
  PacketPtr packet(av_packet_alloc());
  FramePtr picture(av_frame_alloc());
  bool input_ended = false;
  while (!input_ended) {
    rc = av_read_frame(raw, packet.get());
    if (rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) {
      // A movie cut short (a full disk, a killed writer) ends where a player stops reading it.
      input_ended = true;
    } else if (rc < 0) {
      error = path + ": read: " + av_error_text(rc);
      return std::nullopt;
    } else if (packet->stream_index != stream_index) {
      av_packet_unref(packet.get());
      continue;
    }
    // At the end a null packet drains the decoder, so buffered pictures are still received; the
    // loop ends after this round.
    rc = avcodec_send_packet(decoder.get(), input_ended ? nullptr : packet.get());
    av_packet_unref(packet.get());
    // Invalid data in a packet is passed over rather than ending the check.
    if (rc < 0 && rc != AVERROR_INVALIDDATA) {
      error = path + ": decoder: " + av_error_text(rc);
      return std::nullopt;
    }
    while ((rc = avcodec_receive_frame(decoder.get(), picture.get())) >= 0) {
      ++tally.pictures;
      // Pictures without any timestamp still count as pictures but not toward video_duration.
      const int64_t pts = picture->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) {
        if (first_pts == AV_NOPTS_VALUE || pts < first_pts) first_pts = pts;
        // A picture ends at its timestamp plus its duration: pts 90 with a duration of 3 ends at
        // 93; a negative duration counts as 0.
        const int64_t end = pts + std::max<int64_t>(picture->pkt_duration, 0);
        if (end_pts == AV_NOPTS_VALUE || end > end_pts) end_pts = end;
      }
      if (auto luma = reader.luma(picture.get()))
        if (auto number = mirror::read_picture_number(*luma)) tally.numbers.push_back(*number);
      av_frame_unref(picture.get());
    }
    // A picture that cannot be decoded is passed over, as a player passes over it; the pictures
    // around it are still counted.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) {
      error = path + ": decoder: " + av_error_text(rc);
      return std::nullopt;
    }
  }
  if (first_pts != AV_NOPTS_VALUE)
    tally.video_duration = double(end_pts - first_pts) * av_q2d(stream->time_base);
  // Derives every count from tally.numbers, which holds all numbers read.
  tally_numbers(tally);
  return tally;
}

}  // namespace lumavex::moviecheck
