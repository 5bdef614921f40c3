/*
 * Writes a RIFF/WAVE file through a raw file descriptor. open writes a header whose size fields
 * are zero and records where they sit. Each write, silence fill or truncation changes the data and
 * then rewrites the RIFF, data and (for float) fact sizes in place with pwrite. ok_ keeps any
 * failure so that close reports it even after later writes succeed.
 */
#include "WavFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lumavex::media {
namespace {

// Emits the low byte first whatever the host's byte order; put32 writes its low half first on top
// of this.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
void putTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Retries after EINTR and after short writes; a zero or failed write returns false with errno left
// for the caller's message.
bool writeAll(int fd, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite32(int fd, uint64_t offset, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return ::pwrite(fd, b, 4, static_cast<off_t>(offset)) == 4;
}

// RIFF sizes are 32-bit: past 4 GiB the fields saturate (readers then go by the file size).
uint32_t clamp32(uint64_t v) { return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v); }

}  // namespace

WavFileWriter::~WavFileWriter() { close(); }

bool WavFileWriter::open(const std::string& path, int sampleRate, int channels, int bitsPerSample, bool isFloat,
                         std::string* error) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // Example: 2 channels at 16 bits give 4-byte frames, and at 44100 Hz a byte rate of 176400.
  frameBytes_ = static_cast<size_t>(channels) * bitsPerSample / 8;
  dataBytes_ = 0;
  ok_ = true;
  std::vector<uint8_t> h;
  putTag(h, "RIFF");
  put32(h, 0);
  putTag(h, "WAVE");
  putTag(h, "fmt ");
  // Float samples need the extended (18-byte) format chunk and a fact chunk.
  put32(h, isFloat ? 18 : 16);
  put16(h, isFloat ? 3 : 1);  // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
  put16(h, static_cast<uint32_t>(channels));
  put32(h, static_cast<uint32_t>(sampleRate));
  put32(h, static_cast<uint32_t>(sampleRate * frameBytes_));
  put16(h, static_cast<uint32_t>(frameBytes_));
  put16(h, static_cast<uint32_t>(bitsPerSample));
  factOffset_ = 0;
  if (isFloat) {
    put16(h, 0);
    putTag(h, "fact");
    put32(h, 4);
    factOffset_ = h.size();
    put32(h, 0);
  }
  putTag(h, "data");
  put32(h, 0);
  // The integer header is 44 bytes; float adds 2 extension bytes and a 12-byte fact chunk, making
  // 58, with the data size always in the last 4.
  headerBytes_ = h.size();
  if (!writeAll(fd_, h.data(), h.size())) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool WavFileWriter::patchSizes() {
  if (fd_ < 0) return false;
  // The RIFF size counts all after its own 8 bytes: a 44-byte header with 1000 data bytes gives
  // 1036.
  bool ok = pwrite32(fd_, 4, clamp32(headerBytes_ - 8 + dataBytes_)) &&
            pwrite32(fd_, headerBytes_ - 4, clamp32(dataBytes_)) &&
            (factOffset_ == 0 || pwrite32(fd_, factOffset_, clamp32(frames())));
  ok_ = ok_ && ok;
  return ok;
}

bool WavFileWriter::write(const void* data, size_t bytes) {
  if (fd_ < 0 || bytes % frameBytes_ != 0) return false;
  if (!writeAll(fd_, data, bytes)) {
    ok_ = false;
    return false;
  }
  dataBytes_ += bytes;
  return patchSizes();
}

bool WavFileWriter::writeSilence(uint64_t frames) {
  // Zero bytes are silence for both integer and float samples.
  std::vector<uint8_t> zeros(std::min<uint64_t>(frames, 4096) * frameBytes_);
  while (frames > 0) {
    uint64_t n = std::min<uint64_t>(frames, 4096);
    if (!write(zeros.data(), n * frameBytes_)) return false;
    frames -= n;
  }
  return true;
}

bool WavFileWriter::truncateTo(uint64_t frameCount) {
  // Asking for as many frames as exist, or more, changes nothing and succeeds only when open.
  if (fd_ < 0 || frameCount >= frames()) return fd_ >= 0;
  dataBytes_ = frameCount * frameBytes_;
  // The offset is moved to the new end so that later appends land there instead of leaving a hole
  // at the old offset.
  if (::ftruncate(fd_, static_cast<off_t>(headerBytes_ + dataBytes_)) != 0 ||
      ::lseek(fd_, 0, SEEK_END) < 0) {
    ok_ = false;
    return false;
  }
  return patchSizes();
}

bool WavFileWriter::close() {
  // Already closed: the earlier result is returned again, so the destructor's close after an
  // explicit one changes nothing.
  if (fd_ < 0) return ok_;
  patchSizes();
  if (::close(fd_) != 0) ok_ = false;
  fd_ = -1;
  return ok_;
}

}  // namespace lumavex::media
