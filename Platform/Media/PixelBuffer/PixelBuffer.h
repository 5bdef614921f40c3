// PixelBuffer: a reference-counted planar Y'CbCr 4:2:0 picture with padded rows, the unit
// the receiver hands to the movie writer. Its planes are its own, or borrowed from their owner
// (createWithPlanes) and handed back when the buffer goes. Any thread may use it; the reference count is atomic,
// the pixels themselves are not synchronised (one writer at a time, between lock and unlock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumavex {

// The one pixel format we carry: three planes Y, Cb, Cr, chroma halved both ways ('y420').
inline constexpr uint32_t kPixelFormat420YpCbCr8Planar = 0x79343230;  // 'y420'

// Status values of the buffer operations; 0 is success.
enum PixelBufferStatus : int {
  kPixelBufferSuccess = 0,
  kPixelBufferInvalidArgument = -6661,
  kPixelBufferAllocationFailed = -6662,
  kPixelBufferInvalidPixelFormat = -6680,
  kPixelBufferNotLocked = -6690,
};

class PixelBuffer {
 public:
  // Rows of every plane start on this boundary, so a row is usually longer than its pixels.
  static constexpr size_t kRowAlignment = 64;
  static constexpr size_t kMaxPlanes = 3;

  // Creates a buffer holding one reference (released with release()). Returns a status;
  // *out is set only on success.
  static int create(int width, int height, uint32_t pixelFormat, PixelBuffer** out);
  // Creates a buffer around three planes it does not own (a decoder's picture, say): nothing is
  // copied, and `releasePlanes(context)` is called once, when the last reference goes. The rows
  // must be at least as long as the planes are wide, and the planes must stay valid until then.
  // On failure (kPixelBufferInvalidArgument and the like) releasePlanes is not called.
  static int createWithPlanes(int width, int height, uint32_t pixelFormat, uint8_t* const planes[kMaxPlanes],
                              const size_t bytesPerRow[kMaxPlanes], void (*releasePlanes)(void* context),
                              void* context, PixelBuffer** out);

  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  void retain();
  // Drops one reference; the buffer is freed with its last one.
  void release();

  // Access to the plane memory is bracketed by lock/unlock; the calls nest.
  int lockBaseAddress(unsigned flags);
  int unlockBaseAddress(unsigned flags);
  bool isLocked() const { return lockCount_.load() > 0; }

  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t pixelFormat() const { return kPixelFormat420YpCbCr8Planar; }
  size_t planeCount() const { return kMaxPlanes; }
  size_t widthOfPlane(size_t plane) const;
  size_t heightOfPlane(size_t plane) const;
  size_t bytesPerRowOfPlane(size_t plane) const;
  // Null for a plane index out of range.
  uint8_t* baseAddressOfPlane(size_t plane);
  const uint8_t* baseAddressOfPlane(size_t plane) const;

 private:
  PixelBuffer(int width, int height);
  ~PixelBuffer();

  int width_;
  int height_;
  size_t bytesPerRow_[kMaxPlanes] = {};
  uint8_t* planes_[kMaxPlanes] = {};
  uint8_t* storage_ = nullptr;  // one allocation for all planes, owned (null for borrowed planes)
  void (*releasePlanes_)(void*) = nullptr;  // borrowed planes: called with their context at the end
  void* releaseContext_ = nullptr;
  std::atomic<int> references_{1};
  std::atomic<int> lockCount_{0};
};

// Owning handle: holds one reference and releases it when it goes.
struct PixelBufferReleaser {
  void operator()(PixelBuffer* buffer) const {
    if (buffer) buffer->release();
  }
};
using PixelBufferRef = std::unique_ptr<PixelBuffer, PixelBufferReleaser>;

// Takes an extra reference for a second owner.
inline PixelBufferRef retainPixelBuffer(PixelBuffer* buffer) {
  if (buffer) buffer->retain();
  return PixelBufferRef(buffer);
}

}  // namespace lumavex
