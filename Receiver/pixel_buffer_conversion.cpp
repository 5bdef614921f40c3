// Copies the three planes of a decoded 4:2:0 frame into a new PixelBuffer, whose rows are padded:
// one block copy per plane where both sides lay rows out alike, else row by row; or, for a
// reference-counted frame, wraps its planes in the buffer.
#include "pixel_buffer_conversion.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PixelBuffer.h"

using lumavex::PixelBuffer;

int frame_to_pixel_buffer(const AVFrame* frame, PixelBuffer** buffer) {
  *buffer = nullptr;
  if (frame->format != AV_PIX_FMT_YUV420P) {
    av_log(nullptr, AV_LOG_ERROR, "Error: Cannot convert format %d color_range %d: %d\n", frame->format,
           frame->color_range, AVERROR(EINVAL));
    return AVERROR_EXTERNAL;
  }
  const int chroma_rows = (frame->height + 1) / 2;
  const int rows[3] = {frame->height, chroma_rows, chroma_rows};

  PixelBuffer* created = nullptr;
  int status = PixelBuffer::create(frame->width, frame->height, lumavex::kPixelFormat420YpCbCr8Planar, &created);
  if (status != 0) {
    av_log(nullptr, AV_LOG_ERROR, "Could not create pixel buffer: %d.\n", status);
    return AVERROR_EXTERNAL;
  }
  status = created->lockBaseAddress(0);
  if (status != 0) {
    av_log(nullptr, AV_LOG_ERROR, "Error: Could not lock base address of CVPixelBuffer: %d.\n", status);
    created->release();
    return AVERROR_EXTERNAL;
  }

  for (size_t plane = 0; plane < AV_NUM_DATA_POINTERS && frame->data[plane]; ++plane) {
    if (plane == created->planeCount()) {
      created->unlockBaseAddress(0);
      av_log(nullptr, AV_LOG_ERROR, "Error: different number of planes in AVFrame and CVPixelBuffer.\n");
      created->release();
      return AVERROR_EXTERNAL;
    }
    uint8_t* destination = created->baseAddressOfPlane(plane);
    const auto destination_stride = static_cast<int32_t>(created->bytesPerRowOfPlane(plane));
    const uint8_t* source = frame->data[plane];
    const int32_t source_stride = frame->linesize[plane];
    if (destination_stride == source_stride) {
      memcpy(destination, source, static_cast<size_t>(source_stride) * rows[plane]);
      continue;
    }
    // A bottom-up frame (negative line size) is copied row by row too, its rows stepped
    // backwards; only the row's length counts towards the bytes copied.
    const size_t row_bytes = std::min<size_t>(destination_stride, std::abs(source_stride));
    for (int row = 0; row < rows[plane]; ++row) {
      memcpy(destination, source, row_bytes);
      source += source_stride;
      destination += destination_stride;
    }
  }

  status = created->unlockBaseAddress(0);
  if (status != 0) {
    av_log(nullptr, AV_LOG_ERROR, "Error: Could not unlock CVPixelBuffer base address: %d.\n", status);
    created->release();
    return AVERROR_EXTERNAL;
  }
  *buffer = created;
  return 0;
}

int frame_to_pixel_buffer_by_reference(const AVFrame* frame, PixelBuffer** buffer) {
  *buffer = nullptr;
  const bool wrappable = frame->format == AV_PIX_FMT_YUV420P && frame->buf[0] && !frame->data[3] &&
                         frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0;
  if (!wrappable) return frame_to_pixel_buffer(frame, buffer);

  AVFrame* held = av_frame_clone(frame);  // a new reference to the same planes
  if (!held) {
    av_log(nullptr, AV_LOG_ERROR, "Could not create pixel buffer: %d.\n", AVERROR(ENOMEM));
    return AVERROR_EXTERNAL;
  }
  const size_t rows[3] = {static_cast<size_t>(held->linesize[0]), static_cast<size_t>(held->linesize[1]),
                          static_cast<size_t>(held->linesize[2])};
  const int status = PixelBuffer::createWithPlanes(
      held->width, held->height, lumavex::kPixelFormat420YpCbCr8Planar, held->data, rows,
      [](void* context) {
        auto* picture = static_cast<AVFrame*>(context);
        av_frame_free(&picture);
      },
      held, buffer);
  if (status != 0) {
    av_frame_free(&held);
    av_log(nullptr, AV_LOG_ERROR, "Could not create pixel buffer: %d.\n", status);
    return AVERROR_EXTERNAL;
  }
  return 0;
}
