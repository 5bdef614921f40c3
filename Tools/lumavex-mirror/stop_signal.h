// SIGINT and SIGTERM as a wake-up: the handler writes to a pipe that the streaming thread's waits
// also watch, so a signal ends a pacing wait at once. install() once, from the main thread.
#pragma once

#include <chrono>

namespace lumavex::mirror {

class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;
  // Installs the handlers; false when the pipe cannot be made.
  static bool install();
  // True once a signal came (or request() was called).
  static bool requested();
  // Asks to stop, as a signal would (tests, error paths).
  static void request();
  // Sleeps until `deadline`; returns early with true when a stop is requested.
  static bool wait_until(Clock::time_point deadline);
  // A descriptor that becomes readable once a stop is requested (-1 before install()), for
  // waits that also watch other descriptors.
  static int wake_fd();
};

}  // namespace lumavex::mirror
