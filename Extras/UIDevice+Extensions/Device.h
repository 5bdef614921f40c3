// Device: what the recording engine needs to know about this machine: the display's pixel size,
// whether a hardware HEVC encoder works at that size, and keeping the display awake. Any thread;
// one shared object (currentDevice) that keeps no state of its own beyond the last screen size.
//
// screenResolution: the primary screen's size in pixels when a Qt GUI application with a screen
// exists; otherwise LUMAVEX_DISPLAY_SIZE ("WxH"); otherwise kDefaultDisplaySize (1920x1080).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // false keeps the display awake (idle inhibition), true lets it rest again. 0 on success.
  int32_t setVideoPowerSavingsModeEnabled(bool enabled);
  // True only when a hardware HEVC encoder opens at screenResolution(); software encoders never
  // count. Asked afresh on each call.
  bool supportsHEVCEncoding();
};

// "WxH" with whole numbers from 1 to 16384; nullopt for anything else.
std::optional<DisplaySize> parseDisplaySize(std::string_view text);

// The hardware HEVC encoders tried, in order.
const std::vector<std::string>& hardwareHEVCEncoderNames();
// True when the named encoder exists, is a hardware encoder and opens at that size.
bool hardwareEncoderOpens(const std::string& name, int width, int height);

}  // namespace lumavex
