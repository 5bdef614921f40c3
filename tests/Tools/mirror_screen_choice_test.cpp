// Which desktop --screen mirrors, from the session's environment.
#include <gtest/gtest.h>

#include "screen_choice.h"

using namespace lumavex::mirror;

TEST(ScreenChoice, FromTheSessionsEnvironment) {
  struct Case {
    DesktopEnvironment environment;
    std::optional<ScreenKind> kind;
  };
  const Case cases[] = {
      {{"wayland", "wayland-0", ":0"}, ScreenKind::portal},  // Xwayland's display is not the desktop
      {{"wayland", "", ""}, ScreenKind::portal},
      {{"", "wayland-1", ""}, ScreenKind::portal},
      {{"x11", "", ":0"}, ScreenKind::x11},
      {{"", "", ":94"}, ScreenKind::x11},
      {{"tty", "", ""}, std::nullopt},
      {{"", "", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.session_type + "|" + c.environment.wayland_display + "|" +
                 c.environment.display);
    // A fresh error string for each case, so a message left by an earlier case cannot decide the
    // emptiness check below.
    std::string error;
    EXPECT_EQ(choose_screen(c.environment, error), c.kind);
    // The error is filled exactly when no screen kind is chosen, and stays empty whenever one is.
    EXPECT_EQ(error.empty(), c.kind.has_value()) << error;
  }
}

TEST(ScreenChoice, NoDesktopSaysWhatIsMissing) {
  std::string error;
  // With an empty environment, no kind is chosen and the message names both variables that were
  // looked for.
  EXPECT_FALSE(choose_screen({}, error));
  EXPECT_EQ(error,
            "no desktop to mirror: neither a Wayland session (WAYLAND_DISPLAY) nor an X display (DISPLAY)");
}
