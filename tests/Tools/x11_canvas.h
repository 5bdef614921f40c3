// A window on an X server (Xvfb in the tests) that covers the whole screen with four coloured
// quadrants, so that a test knows what a picture of the screen must show. The window stays while
// the object lives. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace lumavex::test {

struct Rgb {
  uint8_t r, g, b;
};

class X11Canvas {
 public:
  // Quadrants in reading order: top left, top right, bottom left, bottom right.
  X11Canvas(const std::string& display, const std::array<Rgb, 4>& quadrants);
  ~X11Canvas();
  X11Canvas(const X11Canvas&) = delete;
  X11Canvas& operator=(const X11Canvas&) = delete;

  // Empty once the window is drawn; else why not.
  const std::string& error() const { return error_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  std::string error_;
};

}  // namespace lumavex::test
