/*
 * Reads the three desktop variables of this process and picks a capture kind from them. The choice
 * depends only on the values passed in.
 */
#include "screen_choice.h"

#include <cstdlib>

namespace lumavex::mirror {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty, so unset and empty are treated alike by choose_screen.
  return value ? value : "";
}

}  // namespace

DesktopEnvironment current_desktop_environment() {
  return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

std::optional<ScreenKind> choose_screen(const DesktopEnvironment& environment, std::string& error) {
  if (environment.session_type == "wayland" || !environment.wayland_display.empty())
    return ScreenKind::portal;
  if (!environment.display.empty()) return ScreenKind::x11;
  error = "no desktop to mirror: neither a Wayland session (WAYLAND_DISPLAY) nor an X display (DISPLAY)";
  return std::nullopt;
}

}  // namespace lumavex::mirror
