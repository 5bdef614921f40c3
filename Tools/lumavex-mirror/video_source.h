// Where the mirrored pictures come from: a video file, a generated test pattern or the desktop
// (screen_capture.h), each delivered as H.264 access units in wire form (4-byte NAL lengths)
// with the avcC that describes them. A source is created and read by the streaming thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "avc.h"

namespace lumavex::mirror {

struct AccessUnit {
  Bytes data;       // NAL units with 4-byte big-endian lengths
  int64_t pts_us;   // presentation time from the source's start
  int64_t dts_us;   // decoding (= sending) order time; pts_us when there are no B-frames
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // The next access unit; nothing at the end of the source or on an error (see error()).
  virtual std::optional<AccessUnit> next() = 0;
  // A live source (a screen) has a picture only when something changed. Waits until one is due
  // or `deadline`, and says whether next() has one now; the stream sends heartbeats meanwhile.
  // Files and patterns always have one.
  virtual bool wait_for_picture(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return true;
  }
  // The avcC for the access units returned so far; known once next() returned the first one.
  virtual const Bytes& config() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Empty unless the source ended because of a failure.
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

struct EncodeSettings {
  int width = 0;
  int height = 0;
  int fps = 0;
};

// A generated, moving test pattern (lavfi testsrc2) with each picture's number stamped across its
// top (picture_number.h: picture n of the stream carries n, from 0), encoded with libx264. Never ends.
std::unique_ptr<VideoSource> open_test_pattern(const EncodeSettings& settings, std::string& error);

// A video file. H.264 is sent as it is (converted to 4-byte length-prefixed form when needed);
// anything else is decoded and re-encoded at `settings` (a size of 0 keeps the file's size, a
// rate of 0 keeps about the file's rate).
std::unique_ptr<VideoSource> open_file(const std::string& path, const EncodeSettings& settings,
                                       std::string& error);

}  // namespace lumavex::mirror
