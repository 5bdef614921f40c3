// Device: what the recording engine needs to know about this machine: the display's pixel size,
// whether a hardware HEVC encoder works at that size, and keeping the display awake. Any thread;
// one shared object (currentDevice) that keeps no state of its own beyond the last screen size.
//
// screenResolution: the primary screen's size in pixels when a Qt GUI application with a screen
// exists; otherwise LUMAVEX_DISPLAY_SIZE ("WxH"); otherwise the size of the screen a front end
// without windows records: the one it set (setRecordedScreenSize, a Wayland desktop's
// screen-cast stream), else the X display that $DISPLAY names; otherwise kDefaultDisplaySize
// (1920x1080).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EncoderCapability.h"

namespace lumavex {

struct DisplaySize {
  double width = 0;
  double height = 0;
  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

inline constexpr DisplaySize kDefaultDisplaySize{1920, 1080};

class Device {
 public:
  static Device& currentDevice();

  DisplaySize screenResolution();
  // The size of the screen being recorded, where the front end learnt it from the screen itself
  // rather than from a display this process can ask; nullopt forgets it.
  void setRecordedScreenSize(std::optional<DisplaySize> size);
  // false keeps the display awake (idle inhibition), true lets it rest again. 0 on success.
  int32_t setVideoPowerSavingsModeEnabled(bool enabled);
  // True only when a hardware HEVC encoder that the movie writer opens works at
  // screenResolution(); software encoders never count. Probed once per process for a size, off
  // the calling thread (EncoderCapability); the first call for a size waits for that probe.
  bool supportsHEVCEncoding();
};

// "WxH" with whole numbers from 1 to 16384; nullopt for anything else.
std::optional<DisplaySize> parseDisplaySize(std::string_view text);

}  // namespace lumavex
