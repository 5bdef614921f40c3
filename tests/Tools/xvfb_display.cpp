#include "xvfb_display.h"

#include <signal.h>

namespace lumavex::test {

// -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
XvfbDisplay::XvfbDisplay(const std::string& screen)
    : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}) {
  if (const auto number = server_.read_line(deadline_in(std::chrono::seconds(30)))) name_ = ":" + *number;
}

XvfbDisplay::~XvfbDisplay() {
  server_.signal(SIGTERM);
  server_.wait(deadline_in(std::chrono::seconds(30)));
}

}  // namespace lumavex::test
