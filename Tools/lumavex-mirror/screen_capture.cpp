#include "screen_capture.h"

#include "pipewire_stream.h"
#include "screen_choice.h"
#include "x11_capture.h"

namespace lumavex::mirror {

std::unique_ptr<VideoSource> open_screen(ScreenRequest request, const std::string& monitor,
                                         const EncodeSettings& settings, std::string& error) {
  const DesktopEnvironment environment = current_desktop_environment();
  ScreenKind kind = request == ScreenRequest::portal ? ScreenKind::portal : ScreenKind::x11;
  if (request == ScreenRequest::automatic) {
    auto chosen = choose_screen(environment, error);
    if (!chosen) return nullptr;
    kind = *chosen;
  }
  if (kind == ScreenKind::portal) {
    if (!monitor.empty()) {
      error = "--monitor works with X11; on Wayland the portal asks which screen to share";
      return nullptr;
    }
    return open_portal_screen(settings, error);
  }
  if (environment.display.empty()) {
    error = "no X display to mirror (DISPLAY is not set)";
    return nullptr;
  }
  return open_x11_screen(environment.display, monitor, settings, error);
}

}  // namespace lumavex::mirror
