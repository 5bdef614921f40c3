/*
 * Turns a capture request into a capture kind and opens it. resolve_screen reads this process's
 * environment and lets choose_screen decide only for the automatic request. open_screen dispatches
 * to the portal or X11 opener and reads DISPLAY again.
 */
#include "screen_capture.h"

#include "pipewire_stream.h"
#include "x11_capture.h"

namespace lumavex::mirror {

std::optional<ScreenKind> resolve_screen(ScreenRequest request, const std::string& monitor,
                                         std::string& error) {
  const DesktopEnvironment environment = current_desktop_environment();
  // Starts as the forced kind. If choose_screen returns nothing, both checks below fail, so
  // nothing comes back with choose_screen's own error line.
  std::optional<ScreenKind> kind = request == ScreenRequest::portal ? ScreenKind::portal : ScreenKind::x11;
  if (request == ScreenRequest::automatic) kind = choose_screen(environment, error);
  if (kind == ScreenKind::portal && !monitor.empty()) {
    error = "--monitor works with X11; on Wayland the portal asks which screen to share";
    return std::nullopt;
  }
  if (kind == ScreenKind::x11 && environment.display.empty()) {
    error = "no X display to mirror (DISPLAY is not set)";
    return std::nullopt;
  }
  return kind;
}

std::unique_ptr<VideoSource> open_screen(ScreenKind kind, const std::string& monitor,
                                         const EncodeSettings& settings, std::string& error) {
  if (kind == ScreenKind::portal) return open_portal_screen(settings, error);
  return open_x11_screen(current_desktop_environment().display, monitor, settings, error);
}

}  // namespace lumavex::mirror
