// Which desktop `--screen` mirrors: the screen-cast portal on Wayland, X11 where an X display is
// named, else nothing with one clear line. Pure: the environment is passed in.
#pragma once

#include <optional>
#include <string>

namespace lumavex::mirror {

enum class ScreenKind { x11, portal };

struct DesktopEnvironment {
  std::string session_type;     // XDG_SESSION_TYPE
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string display;          // DISPLAY
};

// The environment of this process.
DesktopEnvironment current_desktop_environment();

// Wayland wins over X11: a Wayland session also names an X display (Xwayland), where grabbing
// the root window shows only the X clients, not the desktop.
std::optional<ScreenKind> choose_screen(const DesktopEnvironment& environment, std::string& error);

}  // namespace lumavex::mirror
