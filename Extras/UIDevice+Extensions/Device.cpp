#include "Device.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "EncoderCapability.h"
#include "IdleInhibitor.h"
#include "Log.h"

#include <xcb/xcb.h>

constexpr lumavex::Log kLog{"device"};

namespace lumavex {

namespace {

// The last size read from the screen on the GUI thread, for callers on other threads: Qt's
// screen objects belong to the GUI thread.
std::mutex screenMutex;
std::optional<DisplaySize> lastScreenSize;  // guarded by screenMutex
std::optional<DisplaySize> recordedScreenSize;  // guarded by screenMutex

std::optional<DisplaySize> primaryScreenSize() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return std::nullopt;
  if (QThread::currentThread() != app->thread()) {
    std::lock_guard lock(screenMutex);
    return lastScreenSize;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QSize points = screen->size();
  const double ratio = screen->devicePixelRatio();
  DisplaySize size{std::round(points.width() * ratio), std::round(points.height() * ratio)};
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  std::lock_guard lock(screenMutex);
  lastScreenSize = size;
  return size;
}

// The size of the X display that $DISPLAY names (its default screen, in pixels): the screen a
// front end without windows records. Asked once for each value of $DISPLAY; nullopt without
// an X display.
std::optional<DisplaySize> xDisplaySize() {
  static std::mutex mutex;
  static std::optional<std::string> askedDisplay;
  static std::optional<DisplaySize> size;
  const char* display = std::getenv("DISPLAY");
  const std::string name = display ? display : "";
  std::lock_guard lock(mutex);
  if (askedDisplay == name) return size;
  askedDisplay = name;
  size.reset();
  if (!name.empty()) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
      for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
      if (it.rem > 0 && it.data->width_in_pixels > 0 && it.data->height_in_pixels > 0) {
        size = DisplaySize{static_cast<double>(it.data->width_in_pixels), static_cast<double>(it.data->height_in_pixels)};
      }
    }
    xcb_disconnect(connection);
  }
  return size;
}

}  // namespace

std::optional<DisplaySize> parseDisplaySize(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<int> {
    int value = 0;
    if (part.empty()) return std::nullopt;
    const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    if (result.ec != std::errc() || result.ptr != part.data() + part.size()) return std::nullopt;
    if (value < 1 || value > 16384) return std::nullopt;
    return value;
  };
  const auto width = number(text.substr(0, x));
  const auto height = number(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return DisplaySize{static_cast<double>(*width), static_cast<double>(*height)};
}

Device& Device::currentDevice() {
  static Device device;
  return device;
}

DisplaySize Device::screenResolution() {
  if (auto size = primaryScreenSize()) return *size;
  if (const char* configured = std::getenv("LUMAVEX_DISPLAY_SIZE"); configured && *configured) {
    if (auto size = parseDisplaySize(configured)) return *size;
    kLog("LUMAVEX_DISPLAY_SIZE \"%s\" is not WxH; asking the display", configured);
  }
  {
    std::lock_guard lock(screenMutex);
    if (recordedScreenSize) return *recordedScreenSize;
  }
  if (auto size = xDisplaySize()) return *size;
  return kDefaultDisplaySize;
}

void Device::setRecordedScreenSize(std::optional<DisplaySize> size) {
  std::lock_guard lock(screenMutex);
  recordedScreenSize = size;
}

int32_t Device::setVideoPowerSavingsModeEnabled(bool enabled) {
  return IdleInhibitor::shared().setInhibited("video-power-savings", !enabled, "Mirroring the screen");
}

bool Device::supportsHEVCEncoding() {
  const DisplaySize size = screenResolution();
  // Truncated to whole pixels, as the encoder takes them; probed once per process for a size.
  return !EncoderCapability::hevcEncoder(static_cast<int>(size.width), static_cast<int>(size.height)).empty();
}

}  // namespace lumavex
