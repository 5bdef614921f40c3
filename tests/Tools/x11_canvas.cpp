#include "x11_canvas.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace lumavex::test {

X11Canvas::X11Canvas(const std::string& display, const std::array<Rgb, 4>& quadrants) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    error_ = "cannot connect to X display " + display;
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  if (screen->root_depth != 24) {
    error_ = "the X screen is not 24 bits deep";
    return;
  }
  const uint16_t width = screen->width_in_pixels, height = screen->height_in_pixels;
  // Override-redirect: shown at once where asked, with no window manager involved.
  const xcb_window_t window = xcb_generate_id(connection_);
  const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(connection_, window);
  xcb_flush(connection_);
  // Draw once the window is exposed: anything drawn before would be lost.
  for (;;) {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(connection_), std::free);
    if (!event) {
      error_ = "the X connection closed";
      return;
    }
    if ((event->response_type & ~0x80) == XCB_EXPOSE) break;
  }
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, window, 0, nullptr);
  for (int q = 0; q < 4; ++q) {
    // The root visual of a 24-bit Xvfb screen is TrueColor with 8 bits each, red highest.
    const uint32_t pixel = uint32_t(quadrants[q].r) << 16 | uint32_t(quadrants[q].g) << 8 | quadrants[q].b;
    xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, &pixel);
    const int16_t x = q % 2 ? int16_t(width / 2) : 0, y = q / 2 ? int16_t(height / 2) : 0;
    const xcb_rectangle_t rect{x, y, uint16_t(q % 2 ? width - width / 2 : width / 2),
                               uint16_t(q / 2 ? height - height / 2 : height / 2)};
    xcb_poly_fill_rectangle(connection_, window, gc, 1, &rect);
  }
  // A round trip: the drawing is on the screen when the server has answered.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

X11Canvas::~X11Canvas() {
  if (connection_) xcb_disconnect(connection_);
}

}  // namespace lumavex::test
