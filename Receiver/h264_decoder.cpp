#include "h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "LibraryHandles.h"
#include "Log.h"
#include "media_queue.h"

constexpr lumavex::Log kLog{"h264_decoder"};

namespace {

using lumavex::CodecContextPtr;
using lumavex::FramePtr;

// Releases a packet's payload when the pull returns, whatever the outcome.
struct PacketUnref {
  AVPacket* packet;
  ~PacketUnref() { av_packet_unref(packet); }
};

#ifdef LUMAVEX_FUZZ_BUILD
constexpr std::chrono::microseconds kEmptyQueueWait{200};  // fuzz builds: see Receiver/CMakeLists.txt
#else
constexpr std::chrono::microseconds kEmptyQueueWait{10'000};
#endif

// Bytes of each NAL unit's length prefix, as the configuration (an avcC record) declares it.
int nal_length_size(const uint8_t* configuration, int32_t length) {
  return length >= 5 && configuration[0] == 1 ? (configuration[4] & 3) + 1 : 4;
}

// Whether decoding can start cleanly at this access unit: it holds an IDR slice, or a
// supplemental enhancement message whose first payload is a recovery point (what senders that
// refresh gradually instead of sending IDR pictures mark). Walks the length-prefixed NAL units;
// a malformed prefix ends the walk.
bool starts_clean(const uint8_t* unit, size_t size, int prefix) {
  constexpr uint8_t kIdrSlice = 5, kSei = 6, kRecoveryPoint = 6;
  size_t at = 0;
  while (size - at > static_cast<size_t>(prefix)) {
    size_t length = 0;
    for (int i = 0; i < prefix; ++i) length = length << 8 | unit[at + i];
    at += prefix;
    if (length == 0 || length > size - at) return false;
    uint8_t type = unit[at] & 0x1F;
    if (type == kIdrSlice) return true;
    if (type == kSei && length >= 2 && unit[at + 1] == kRecoveryPoint) return true;
    at += length;
  }
  return false;
}

}  // namespace

struct h264_decoder {
  std::unique_ptr<uint8_t[]> configuration;  // exact copy of the configuration payload
  int32_t configuration_length = 0;
  int nal_length_size = 4;  // from the configuration: bytes of each NAL unit's length prefix
  media_queue queue;
  CodecContextPtr context;
  SwsContext* scaler = nullptr;  // owned; replaced in place by sws_getCachedContext
  // Set once the access-unit pull has handed the configuration out (see
  // h264_decoder_pull_access_unit); used under the airplay record's lock like the context.
  bool configuration_announced = false;

  ~h264_decoder() {
    media_queue_destroy(&queue);
    sws_freeContext(scaler);
  }
};

h264_decoder* h264_decoder_create(const uint8_t* configuration, int32_t length) {
  if (length < 0) length = 0;
  std::unique_ptr<h264_decoder> decoder(new (std::nothrow) h264_decoder);
  if (!decoder) {
    kLog("no memory for a decoder");
    exit(1);
  }
  decoder->configuration.reset(new (std::nothrow) uint8_t[length > 0 ? length : 1]);
  if (!decoder->configuration) {
    kLog("no memory for a configuration of %d bytes", length);
    exit(1);
  }
  if (length > 0) memcpy(decoder->configuration.get(), configuration, length);
  decoder->configuration_length = length;
  decoder->nal_length_size = nal_length_size(decoder->configuration.get(), length);
  media_queue_init(&decoder->queue);

  const AVCodec* codec = avcodec_find_decoder_by_name("h264");
  decoder->context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!decoder->context) {
    lumavex::Log::verbatim("avcodec_open2 %d, %s", AVERROR_DECODER_NOT_FOUND, "no h264 decoder");
    exit(1);
  }
  AVCodecContext* context = decoder->context.get();
  // The decoder expects its extradata padded with zero bytes it may over-read.
  context->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context->extradata) {
    lumavex::Log::verbatim("avcodec_open2 %d, %s", AVERROR(ENOMEM), "no memory for extradata");
    exit(1);
  }
  if (length > 0) memcpy(context->extradata, configuration, length);
  context->extradata_size = length;
  // Pictures larger than an 8K display (8192 x 4320) are refused by the decoder before it
  // allocates them: a configuration may announce up to 16384 x 16384.
  context->max_pixels = int64_t{8192} * 4320;
  context->thread_count = av_cpu_count();
  // Slice threads, not frame threads: frame threading holds each picture back until the next
  // packets arrive, so a sender that sends only changed pictures would leave a still screen's
  // picture (and the last picture of every stream) undelivered.
  context->thread_type = FF_THREAD_SLICE;

  int result = avcodec_open2(context, codec, nullptr);
  if (result < 0) {
    char text[64];
    av_strerror(result, text, sizeof text);
    lumavex::Log::verbatim("avcodec_open2 %d, %s", result, text);
    exit(1);
  }
  return decoder.release();
}

bool h264_decoder_same_config(const h264_decoder* decoder, const uint8_t* configuration, int32_t length) {
  if (!decoder || decoder->configuration_length != length) return false;
  return length <= 0 || memcmp(decoder->configuration.get(), configuration, length) == 0;
}

int h264_decoder_push(h264_decoder* decoder, uint8_t* payload, size_t size, int64_t time_us) {
  AVPacket* packet = av_packet_alloc();
  if (!packet || size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
      av_packet_from_data(packet, payload, static_cast<int>(size)) < 0) {
    av_free(payload);
    av_packet_free(&packet);
    return 1;
  }
  packet->pts = time_us;
  packet->dts = time_us;
  packet->stream_index = 0;
  // The queue drops up to a key frame when the host falls behind, and restarts decoding there.
  if (starts_clean(payload, size, decoder->nal_length_size)) packet->flags |= AV_PKT_FLAG_KEY;
  int result = media_queue_push(&decoder->queue, packet);
  av_packet_free(&packet);  // the packet's contents now live in the queue's node
  return result;
}

namespace {

// Copies the decoder's picture into the caller's frame as tightly packed YUV 4:2:0.
int deliver_picture(h264_decoder* decoder, AVFrame* picture, AVFrame* frame) {
  auto source_format = static_cast<AVPixelFormat>(picture->format);
  // The full-range 4:2:0 variant has the layout of the limited one: it is copied as it stands,
  // without a range conversion. Any other layout (4:0:0, 4:2:2, 4:4:4, high bit depth) is
  // converted by the scaler, since reading it as 4:2:0 would copy the wrong bytes or none at all.
  if (source_format == AV_PIX_FMT_YUVJ420P) source_format = AV_PIX_FMT_YUV420P;
  picture->format = source_format;

  decoder->scaler = sws_getCachedContext(decoder->scaler, picture->width, picture->height, source_format,
                                         picture->width, picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
  if (!decoder->scaler) {
    kLog("no scaler for %dx%d format %d", picture->width, picture->height, picture->format);
    return AVERROR(EINVAL);
  }

  uint8_t* data[4] = {};
  int linesize[4] = {};
  if (av_image_alloc(data, linesize, picture->width, picture->height, AV_PIX_FMT_YUV420P, 1) < 0) {
    kLog("no memory for a %dx%d picture", picture->width, picture->height);
    return AVERROR(ENOMEM);
  }
  sws_scale(decoder->scaler, picture->data, picture->linesize, 0, picture->height, data, linesize);

  frame->width = picture->width;
  frame->height = picture->height;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->pts = picture->best_effort_timestamp;
  for (int plane = 0; plane < 4; ++plane) {
    frame->data[plane] = data[plane];
    frame->linesize[plane] = linesize[plane];
  }
  return 0;
}

}  // namespace

namespace {

// Decodes at most one queued packet into `picture` (the decoder's own, by reference). Results as
// h264_decoder_pull's; *have_picture tells whether `picture` holds one.
int decode_next(h264_decoder* decoder, AVFrame* picture, bool* have_picture) {
  *have_picture = false;
  AVPacket packet{};
  // Nothing queued: the wait paces a host that polls in a loop, and a packet that arrives
  // meanwhile ends it at once.
  int popped = media_queue_pop_within(&decoder->queue, &packet, kEmptyQueueWait);
  if (popped == 1) return 1;
  if (popped < 0) return -1;
  PacketUnref release{&packet};

  int result = avcodec_send_packet(decoder->context.get(), &packet);
  if (result == 0) {
    result = avcodec_receive_frame(decoder->context.get(), picture);
    if (result == 0)
      *have_picture = true;
    else if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
      result = 0;
  } else if (result == AVERROR_EOF) {
    result = 0;
  }
  if (result < 0) {
    char text[64];
    av_strerror(result, text, sizeof text);
    lumavex::Log::verbatim("avcodec_decode_video2 %d, %d, %s", result, 0, text);
  }
  return result;
}

// Gives the caller the decoder's picture itself, by reference, when it is 4:2:0 already (the
// full-range variant relabelled, as deliver_picture does); any other layout is converted into a
// reference-counted picture of the caller's.
int deliver_reference(h264_decoder* decoder, AVFrame* picture, AVFrame* frame) {
  const int64_t pts = picture->best_effort_timestamp;
  if (picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P) {
    av_frame_move_ref(frame, picture);
  } else {
    decoder->scaler = sws_getCachedContext(decoder->scaler, picture->width, picture->height,
                                           static_cast<AVPixelFormat>(picture->format), picture->width,
                                           picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                           nullptr);
    if (!decoder->scaler) {
      kLog("no scaler for %dx%d format %d", picture->width, picture->height, picture->format);
      return AVERROR(EINVAL);
    }
    frame->width = picture->width;
    frame->height = picture->height;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_unref(frame);
      kLog("no memory for a %dx%d picture", picture->width, picture->height);
      return AVERROR(ENOMEM);
    }
    sws_scale(decoder->scaler, picture->data, picture->linesize, 0, picture->height, frame->data, frame->linesize);
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->pts = pts;
  return 0;
}

}  // namespace

namespace {

// Decodes at most one queued packet and hands its picture, if any, to the caller by `deliver`.
int pull_with(h264_decoder* decoder, AVFrame* frame, int (*deliver)(h264_decoder*, AVFrame*, AVFrame*)) {
  FramePtr picture(av_frame_alloc());
  if (!picture) return AVERROR(ENOMEM);
  bool have_picture = false;
  const int result = decode_next(decoder, picture.get(), &have_picture);
  if (result != 0 || !have_picture) return result;
  return deliver(decoder, picture.get(), frame);
}

}  // namespace

int h264_decoder_pull(h264_decoder* decoder, AVFrame* frame) { return pull_with(decoder, frame, deliver_picture); }

int h264_decoder_pull_reference(h264_decoder* decoder, AVFrame* frame) {
  return pull_with(decoder, frame, deliver_reference);
}

int h264_decoder_pull_access_unit(h264_decoder* decoder, AVPacket* packet) {
  if (!decoder->configuration_announced) {
    if (media_queue_aborted(&decoder->queue)) return -1;
    const auto length = static_cast<size_t>(decoder->configuration_length);
    uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, length);
    if (!side) return AVERROR(ENOMEM);
    if (length > 0) memcpy(side, decoder->configuration.get(), length);
    decoder->configuration_announced = true;
    return 0;
  }
  // As the frame pull: an empty queue is waited on, and a unit that arrives ends the wait.
  return media_queue_pop_within(&decoder->queue, packet, kEmptyQueueWait);  // 0 with the access unit moved into the packet, or -1
}

void h264_decoder_abort(h264_decoder* decoder) {
  if (decoder) media_queue_abort(&decoder->queue);
}

void h264_decoder_destroy(h264_decoder* decoder) { delete decoder; }
