/*
 * Reference-counted planar 4:2:0 pictures. A buffer either owns one aligned block holding all
 * three planes, or wraps planes the caller supplies together with a callback that frees them. The
 * last release deletes the buffer. Locking only keeps a count.
 */
#include "PixelBuffer.h"

#include <cstdlib>
#include <new>

namespace lumavex {

namespace {

// Rounds up to a multiple: alignUp(100, 64) is 128.
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// What both ways of making a buffer accept: a size within bounds, and the one pixel format.
int checkShape(int width, int height, uint32_t pixelFormat) {
  // Both sides must lie in 1..16384.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return kPixelBufferInvalidArgument;
  if (pixelFormat != kPixelFormat420YpCbCr8Planar) return kPixelBufferInvalidPixelFormat;
  return kPixelBufferSuccess;
}

}  // namespace

int PixelBuffer::create(int width, int height, uint32_t pixelFormat, PixelBuffer** out) {
  if (!out) return kPixelBufferInvalidArgument;
  if (const int shape = checkShape(width, height, pixelFormat); shape != kPixelBufferSuccess) return shape;
  auto* buffer = new (std::nothrow) PixelBuffer(width, height);
  if (!buffer) return kPixelBufferAllocationFailed;
  size_t offsets[kMaxPlanes] = {};
  size_t total = 0;
  // Each plane's rows are padded to kRowAlignment and the planes are laid end to end, so every
  // plane offset is also aligned; chroma planes use the rounded-up half sizes.
  for (size_t plane = 0; plane < kMaxPlanes; ++plane) {
    buffer->bytesPerRow_[plane] = alignUp(buffer->widthOfPlane(plane), kRowAlignment);
    offsets[plane] = total;
    total += buffer->bytesPerRow_[plane] * buffer->heightOfPlane(plane);
  }
  // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding of the
  // total.
  buffer->storage_ = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, alignUp(total, kRowAlignment)));
  if (!buffer->storage_) {
    delete buffer;
    return kPixelBufferAllocationFailed;
  }
  for (size_t plane = 0; plane < kMaxPlanes; ++plane) buffer->planes_[plane] = buffer->storage_ + offsets[plane];
  *out = buffer;
  return kPixelBufferSuccess;
}

int PixelBuffer::createWithPlanes(int width, int height, uint32_t pixelFormat, uint8_t* const planes[kMaxPlanes],
                                  const size_t bytesPerRow[kMaxPlanes], void (*releasePlanes)(void*), void* context,
                                  PixelBuffer** out) {
  if (!out || !planes || !bytesPerRow) return kPixelBufferInvalidArgument;
  if (const int shape = checkShape(width, height, pixelFormat); shape != kPixelBufferSuccess) return shape;
  auto* buffer = new (std::nothrow) PixelBuffer(width, height);
  if (!buffer) return kPixelBufferAllocationFailed;
  for (size_t plane = 0; plane < kMaxPlanes; ++plane) {
    // A wrapped plane is rejected when it is null or its rows are shorter than the plane's width.
    // The callback is stored only after every plane passes, so on rejection the caller keeps its
    // planes.
    if (!planes[plane] || bytesPerRow[plane] < buffer->widthOfPlane(plane)) {
      delete buffer;
      return kPixelBufferInvalidArgument;
    }
    buffer->planes_[plane] = planes[plane];
    buffer->bytesPerRow_[plane] = bytesPerRow[plane];
  }
  buffer->releasePlanes_ = releasePlanes;
  buffer->releaseContext_ = context;
  *out = buffer;
  return kPixelBufferSuccess;
}

PixelBuffer::PixelBuffer(int width, int height) : width_(width), height_(height) {}

PixelBuffer::~PixelBuffer() {
  // Owned storage is freed and wrapped planes go back through the callback; free does nothing on a
  // null pointer.
  std::free(storage_);
  if (releasePlanes_) releasePlanes_(releaseContext_);
}

void PixelBuffer::retain() { references_.fetch_add(1, std::memory_order_relaxed); }

void PixelBuffer::release() {
  // Deletes when the count drops from 1. acq_rel makes the other holders' writes visible to the
  // thread that deletes.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Flags are ignored and memory is never protected; only the count changes.
int PixelBuffer::lockBaseAddress(unsigned) {
  lockCount_.fetch_add(1);
  return kPixelBufferSuccess;
}

int PixelBuffer::unlockBaseAddress(unsigned) {
  int count = lockCount_.load();
  // Decrements only while the count is positive, so an unlock without a matching lock returns
  // kPixelBufferNotLocked and the count never goes negative; a failed compare_exchange_weak
  // reloads count.
  while (count > 0 && !lockCount_.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? kPixelBufferSuccess : kPixelBufferNotLocked;
}

size_t PixelBuffer::widthOfPlane(size_t plane) const {
  if (plane >= kMaxPlanes) return 0;
  // Chroma sizes round up for odd sizes: a width of 5 gives 3.
  return plane == 0 ? static_cast<size_t>(width_) : static_cast<size_t>(width_ + 1) / 2;
}

size_t PixelBuffer::heightOfPlane(size_t plane) const {
  if (plane >= kMaxPlanes) return 0;
  return plane == 0 ? static_cast<size_t>(height_) : static_cast<size_t>(height_ + 1) / 2;
}

// Planes out of range give 0 here and null below.
size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const { return plane < kMaxPlanes ? bytesPerRow_[plane] : 0; }

uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) { return plane < kMaxPlanes ? planes_[plane] : nullptr; }

const uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  return plane < kMaxPlanes ? planes_[plane] : nullptr;
}

}  // namespace lumavex
