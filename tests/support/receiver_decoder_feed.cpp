/*
 * Drives an h264_decoder the way the mirroring reader and the host do. push_access_unit hands the
 * decoder a zero-padded heap copy of each access unit. drain then pulls repeatedly, by copy or by
 * reference, until the decoder reports an empty or aborted queue. For each delivered picture it
 * collects the md5 (from frame_md5) and pts and checks the pixel format and plane layout. Negative
 * results other than -1 are recorded, and the drain carries on past them.
 */
#include "receiver_decoder_feed.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <cstring>

#include "h264_decoder.h"
#include "receiver_media_clips.h"

namespace lumavex::test {

int push_access_unit(h264_decoder* decoder, const std::vector<uint8_t>& unit, int64_t time_us) {
  // av_mallocz zeroes the AV_INPUT_BUFFER_PADDING_SIZE bytes past the data, the tail that FFmpeg's
  // bitstream readers may read beyond a packet's end.
  auto* payload = static_cast<uint8_t*>(av_mallocz(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  // The copy is skipped for an empty unit, whose data() may be null; the decoder still gets a
  // zero-filled padded buffer with size 0.
  if (!unit.empty()) memcpy(payload, unit.data(), unit.size());
  return h264_decoder_push(decoder, payload, unit.size(), time_us);
}

Pulled drain(h264_decoder* decoder, Pull pull) {
  Pulled pulled;
  for (;;) {
    // A fresh frame on each pass, so nothing left by one pull carries into the next.
    AVFrame* frame = av_frame_alloc();
    const bool copied = pull == Pull::copy;
    int result = copied ? h264_decoder_pull(decoder, frame) : h264_decoder_pull_reference(decoder, frame);
    // A zero result with an empty frame carries no picture, so it is neither counted nor treated
    // as an error.
    if (result == 0 && frame->width > 0 && frame->height > 0) {
      pulled.md5.push_back(frame_md5(frame));
      pulled.pts.push_back(frame->pts);
      pulled.width = frame->width;
      pulled.height = frame->height;
      // 4:2:0 chroma planes are half size, rounded up: a 161x91 picture has 81x46 chroma.
      int chroma_width = (frame->width + 1) / 2;
      int chroma_height = (frame->height + 1) / 2;
      const bool format_ok = frame->format == AV_PIX_FMT_YUV420P && frame->color_range == AVCOL_RANGE_MPEG;
      // A copy is one tightly packed block; a reference is the decoder's reference-counted
      // picture, its rows at least as long as the picture is wide.
      const bool planes_ok =
          copied ? frame->linesize[0] == frame->width && frame->linesize[1] == chroma_width &&
                       frame->linesize[2] == chroma_width &&
                       frame->data[1] == frame->data[0] + frame->width * frame->height &&
                       frame->data[2] == frame->data[1] + chroma_width * chroma_height
                 : frame->buf[0] != nullptr && frame->linesize[0] >= frame->width &&
                       frame->linesize[1] >= chroma_width && frame->linesize[2] >= chroma_width;
      // layout_ok only ever goes from true to false, so one bad picture marks the whole drain.
      pulled.layout_ok = pulled.layout_ok && format_ok && planes_ok;
    } else if (result < -1) {
      pulled.errors.push_back(result);
    }
    // A copy's planes are one block freed by hand; a reference goes with the frame.
    if (copied) av_freep(&frame->data[0]);
    av_frame_free(&frame);
    // Only 1 and -1 end the drain; 0 and other negative results keep it pulling.
    if (result == 1 || result == -1) {
      pulled.last_result = result;
      return pulled;
    }
  }
}

}  // namespace lumavex::test
