// WavFileWriter: writes interleaved little-endian PCM (integer or IEEE float) into a RIFF/WAVE
// file. The header's sizes are rewritten after every block, so the file is a valid WAV at any
// moment, also after a crash. Used by one thread at a time (the recorder's capture thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumavex::media {

class WavFileWriter {
 public:
  WavFileWriter() = default;
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Creates (or truncates) the file and writes the header. False with *error on failure.
  bool open(const std::string& path, int sampleRate, int channels, int bitsPerSample, bool isFloat, std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  // Appends whole frames (bytes must be a multiple of the frame size).
  bool write(const void* data, size_t bytes);
  bool writeSilence(uint64_t frames);
  // Drops everything after the first `frames` frames.
  bool truncateTo(uint64_t frames);
  uint64_t frames() const { return dataBytes_ / frameBytes_; }
  size_t frameBytes() const { return frameBytes_; }
  // Rewrites the sizes and closes; false if any write failed.
  bool close();

 private:
  bool patchSizes();

  int fd_ = -1;
  size_t frameBytes_ = 1;
  uint64_t dataBytes_ = 0;
  uint64_t headerBytes_ = 0;
  uint64_t factOffset_ = 0;  // 0: no fact chunk (integer PCM)
  bool ok_ = true;
};

}  // namespace lumavex::media
