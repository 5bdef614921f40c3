// h264_decoder: one H.264 decoder built from one codec configuration, with its queue of compressed
// packets. The mirroring reader creates, pushes to, aborts and destroys it; the host pulls from it
// under the airplay record's lock (so the decoder context is used by one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct AVPacket;
struct h264_decoder;

// Builds and opens a decoder whose extradata is a copy of the configuration (an avcC record).
// Configurations of any length are stored in a heap copy of their exact length. A decoder that
// cannot be opened prints "avcodec_open2 %d, %s" and ends the process with status 1.
h264_decoder* h264_decoder_create(const uint8_t* configuration, int32_t length);

// True only if decoder is not null and its configuration has this length and these bytes.
bool h264_decoder_same_config(const h264_decoder* decoder, const uint8_t* configuration, int32_t length);

// Queues one access unit. `payload` comes from av_malloc with `size` bytes followed by
// AV_INPUT_BUFFER_PADDING_SIZE zero bytes; ownership passes to the decoder in every case.
// time_us becomes the packet's pts and dts. 0 when queued, 1 when the packet was dropped.
int h264_decoder_push(h264_decoder* decoder, uint8_t* payload, size_t size, int64_t time_us);

// Decodes at most one queued packet into the caller's empty frame:
//   0  a packet was consumed; a picture was delivered if frame->width and height are above 0
//      (tightly packed YUV 4:2:0 in one av_image_alloc buffer the caller frees with av_freep)
//   1  nothing queued within 10 ms (a unit that arrives meanwhile ends the wait at once)
//  -1  the queue is aborted
//  other negative: FFmpeg's error for this packet ("avcodec_decode_video2 ..." was printed), or,
//      with the packet consumed and the frame left untouched, AVERROR(ENOMEM) when the picture
//      buffer could not be allocated or AVERROR(EINVAL) when no scaler could be had (one line each).
// Pictures the decoder gives in another layout than 4:2:0 (4:0:0, 4:2:2, 4:4:4, more than 8 bits)
// are converted to it; the full-range 4:2:0 variant is copied as it stands.
int h264_decoder_pull(h264_decoder* decoder, AVFrame* frame);

// As h264_decoder_pull, but the picture is handed out by reference instead of copied: the
// decoder's own 4:2:0 picture (its rows padded as the decoder lays them out), or, for another
// layout, a reference-counted 4:2:0 conversion. The caller releases the frame with av_frame_free
// (or av_frame_unref) alone; the picture stays valid after later pulls and after the decoder is
// gone.
int h264_decoder_pull_reference(h264_decoder* decoder, AVFrame* frame);

// Hands out the next queued access unit undecoded, moved into the caller's empty packet: the
// first call on a decoder announces its configuration instead (0 with an empty packet whose
// AV_PKT_DATA_NEW_EXTRADATA side data is the avcC); later calls give 0 and one access unit, 1
// (nothing queued, after 10 ms) or -1 (aborted). AVERROR(ENOMEM) when the announcement's copy
// cannot be had; it is then made on the next call.
int h264_decoder_pull_access_unit(h264_decoder* decoder, AVPacket* packet);

// Marks the queue aborted for good: every later pull returns -1. Null: nothing happens.
void h264_decoder_abort(h264_decoder* decoder);

// Releases the queued packets, the contexts and the decoder. Null: nothing happens.
void h264_decoder_destroy(h264_decoder* decoder);
