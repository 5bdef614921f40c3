// frame_to_pixel_buffer: frames built by hand with known bytes, copied into padded pixel buffers;
// frame_to_pixel_buffer_by_reference: reference-counted frames shown without a copy.
#include "pixel_buffer_conversion.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "PixelBuffer.h"

using lumavex::PixelBuffer;
using lumavex::PixelBufferRef;

namespace {

// Lines FFmpeg's log receives at error level or worse, while the capture lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard guard(mutex());
    lines().clear();
    av_log_set_callback(&LogCapture::callback);
  }
  ~LogCapture() { av_log_set_callback(av_log_default_callback); }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex());
    return lines();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void callback(void*, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard guard(mutex());
    lines().push_back(line);
  }
};

// A frame whose planes hold a distinct byte at every position (row padding included), with the
// given line sizes; a negative line size lays the plane out bottom-up.
struct TestFrame {
  AVFrame* frame = av_frame_alloc();
  std::vector<std::vector<uint8_t>> storage;

  TestFrame(int width, int height, std::vector<int> linesizes, int format = AV_PIX_FMT_YUV420P) {
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->color_range = format == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    for (size_t plane = 0; plane < linesizes.size(); ++plane) {
      int rows = plane == 0 ? height : (height + 1) / 2;
      int stride = std::abs(linesizes[plane]);
      storage.emplace_back(static_cast<size_t>(stride) * rows);
      for (size_t i = 0; i < storage.back().size(); ++i)
        storage.back()[i] = static_cast<uint8_t>(i * 7 + plane * 101 + i / 251);
      frame->data[plane] = linesizes[plane] >= 0 ? storage.back().data()
                                                 : storage.back().data() + static_cast<size_t>(stride) * (rows - 1);
      frame->linesize[plane] = linesizes[plane];
    }
  }
  ~TestFrame() { av_frame_free(&frame); }

  // The byte at (row, column) of the plane as the frame presents it.
  uint8_t at(int plane, int row, int column) const { return frame->data[plane][row * frame->linesize[plane] + column]; }
};

// The first `bytes` bytes of every row of every plane equal the frame's.
void expect_rows_copied(const TestFrame& source, PixelBuffer* buffer, const int bytes[3]) {
  for (int plane = 0; plane < 3; ++plane) {
    int rows = plane == 0 ? source.frame->height : (source.frame->height + 1) / 2;
    const uint8_t* base = buffer->baseAddressOfPlane(plane);
    size_t stride = buffer->bytesPerRowOfPlane(plane);
    int mismatches = 0;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < bytes[plane]; ++column)
        mismatches += base[row * stride + column] != source.at(plane, row, column);
    EXPECT_EQ(mismatches, 0) << "plane " << plane;
  }
}

TEST(PixelBufferConversionTest, CopiesEveryPlane) {
  struct Case {
    const char* name;
    int width;
    int height;
    std::vector<int> linesizes;
    int bytes[3];  // bytes of each row expected in the buffer
  };
  const Case cases[] = {
      // The receiver's tightly packed frames: rows padded in the buffer, so copied row by row.
      {"tightly packed, odd size", 33, 17, {33, 17, 17}, {33, 17, 17}},
      // Line sizes equal to the buffer's: one block per plane, the padding bytes with it.
      {"rows laid out as the buffer's", 64, 20, {64, 64, 64}, {64, 64, 64}},
      // Source rows longer than the buffer's: each cut to the buffer's row.
      {"source rows wider than the buffer's", 20, 6, {200, 130, 130}, {64, 64, 64}},
      {"bottom-up frame", 31, 9, {-31, -16, -16}, {31, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFrame source(c.width, c.height, c.linesizes);
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(frame_to_pixel_buffer(source.frame, &raw), 0);
    PixelBufferRef buffer(raw);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), c.width);
    EXPECT_EQ(buffer->height(), c.height);
    EXPECT_EQ(buffer->pixelFormat(), lumavex::kPixelFormat420YpCbCr8Planar);
    EXPECT_FALSE(buffer->isLocked());
    expect_rows_copied(source, buffer.get(), c.bytes);
  }
}

TEST(PixelBufferConversionTest, RefusesWhatItCannotCopy) {
  struct Case {
    const char* name;
    int width;
    int height;
    int format;
    std::vector<int> linesizes;
    std::string message;
  };
  const Case cases[] = {
      {"full-range format", 16, 16, AV_PIX_FMT_YUVJ420P, {16, 8, 8},
       "Error: Cannot convert format 12 color_range 2: -22\n"},
      {"semi-planar format", 16, 16, AV_PIX_FMT_NV12, {16, 16},
       "Error: Cannot convert format 23 color_range 1: -22\n"},
      {"fourth plane", 16, 16, AV_PIX_FMT_YUV420P, {16, 8, 8, 16},
       "Error: different number of planes in AVFrame and CVPixelBuffer.\n"},
      {"no pixels", 0, 16, AV_PIX_FMT_YUV420P, {16, 8, 8}, "Could not create pixel buffer: -6661.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFrame source(c.width, c.height, c.linesizes, c.format);
    std::vector<std::vector<uint8_t>> before = source.storage;
    LogCapture log;
    PixelBuffer* buffer = nullptr;
    EXPECT_EQ(frame_to_pixel_buffer(source.frame, &buffer), AVERROR_EXTERNAL);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(log.taken(), std::vector<std::string>{c.message});
    EXPECT_EQ(source.storage, before);  // the frame is never changed
  }
}

// A reference-counted frame is shown as it is: the buffer's planes are the frame's, and it keeps
// them after the caller's frame is gone, until its own last reference goes. Frames that are not
// reference-counted, or lie bottom-up, are copied as frame_to_pixel_buffer copies them.
TEST(PixelBufferConversionTest, ByReferenceWrapsCountedFramesAndCopiesTheRest) {
  {
    AVFrame* frame = av_frame_alloc();
    frame->width = 33;
    frame->height = 17;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int plane = 0; plane < 3; ++plane)
      for (int row = 0; row < (plane == 0 ? 17 : 9); ++row)
        for (int column = 0; column < (plane == 0 ? 33 : 17); ++column)
          frame->data[plane][row * frame->linesize[plane] + column] = static_cast<uint8_t>(plane * 50 + row * 3 + column);
    AVBufferRef* memory = av_buffer_ref(frame->buf[0]);  // watches how many hold the picture
    uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};

    PixelBuffer* raw = nullptr;
    ASSERT_EQ(frame_to_pixel_buffer_by_reference(frame, &raw), 0);
    PixelBufferRef buffer(raw);
    av_frame_free(&frame);
    EXPECT_EQ(av_buffer_get_ref_count(memory), 2);  // this test's and the pixel buffer's
    EXPECT_EQ(buffer->width(), 33);
    EXPECT_EQ(buffer->height(), 17);
    int mismatches = 0;
    for (int plane = 0; plane < 3; ++plane) {
      EXPECT_EQ(buffer->baseAddressOfPlane(plane), planes[plane]) << "plane " << plane;
      for (int row = 0; row < (plane == 0 ? 17 : 9); ++row)
        for (int column = 0; column < (plane == 0 ? 33 : 17); ++column)
          mismatches += buffer->baseAddressOfPlane(plane)[row * buffer->bytesPerRowOfPlane(plane) + column] !=
                        static_cast<uint8_t>(plane * 50 + row * 3 + column);
    }
    EXPECT_EQ(mismatches, 0);
    PixelBufferRef second = lumavex::retainPixelBuffer(buffer.get());
    buffer.reset();
    EXPECT_EQ(av_buffer_get_ref_count(memory), 2);  // a second owner still shows it
    second.reset();
    EXPECT_EQ(av_buffer_get_ref_count(memory), 1);  // handed back with the last reference
    av_buffer_unref(&memory);
  }
  struct Case {
    const char* name;
    std::vector<int> linesizes;
    int bytes[3];
  };
  for (const Case& c : {Case{"not reference-counted", {33, 17, 17}, {33, 17, 17}},
                        Case{"bottom-up", {-33, -17, -17}, {33, 17, 17}}}) {
    SCOPED_TRACE(c.name);
    TestFrame source(33, 17, c.linesizes);
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(frame_to_pixel_buffer_by_reference(source.frame, &raw), 0);
    PixelBufferRef buffer(raw);
    EXPECT_NE(buffer->baseAddressOfPlane(0), source.frame->data[0]);
    expect_rows_copied(source, buffer.get(), c.bytes);
  }
}

// Borrowed planes are handed back exactly once, and never when the buffer is refused.
TEST(PixelBufferConversionTest, BorrowedPlanesAreHandedBackOnce) {
  static int handedBack = 0;
  handedBack = 0;
  auto handBack = [](void*) { ++handedBack; };
  std::vector<uint8_t> memory(64 * 4 + 32 * 2 * 2);
  uint8_t* planes[3] = {memory.data(), memory.data() + 256, memory.data() + 320};
  const size_t rows[3] = {64, 32, 32};
  PixelBuffer* buffer = nullptr;
  ASSERT_EQ(PixelBuffer::createWithPlanes(64, 4, lumavex::kPixelFormat420YpCbCr8Planar, planes, rows, handBack,
                                          nullptr, &buffer),
            0);
  buffer->retain();
  buffer->release();
  EXPECT_EQ(handedBack, 0);
  buffer->release();
  EXPECT_EQ(handedBack, 1);

  const size_t shortRows[3] = {63, 32, 32};  // a row shorter than the picture is wide
  buffer = nullptr;
  EXPECT_EQ(PixelBuffer::createWithPlanes(64, 4, lumavex::kPixelFormat420YpCbCr8Planar, planes, shortRows, handBack,
                                          nullptr, &buffer),
            lumavex::kPixelBufferInvalidArgument);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(handedBack, 1);
}

}  // namespace
