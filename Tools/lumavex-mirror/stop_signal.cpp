/*
 * Implements the stop request with a process-wide atomic flag and a non-blocking close-on-exec
 * pipe. The signal handler and request() both set the flag and write one byte. wait_until polls
 * the read end, so a stop ends its wait at once. Nothing here reads the pipe, so once a byte is in
 * it the pipe stays readable.
 */
#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace lumavex::mirror {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};

void on_signal(int) {
  // The handler may interrupt code that checks errno, so errno is restored after the write.
  const int saved = errno;
  g_requested.store(true);
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);  // non-blocking: a full pipe already wakes the reader
  errno = saved;
}

}  // namespace

bool StopSignal::install() {
  // A repeated install() keeps the existing pipe and only installs the handlers again.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool StopSignal::requested() { return g_requested.load(); }

void StopSignal::request() {
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
  }
}

int StopSignal::wake_fd() { return g_pipe[0]; }

bool StopSignal::wait_until(Clock::time_point deadline) {
  for (;;) {
    if (requested()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounded up so that a 0.4 ms remainder polls for 1 ms rather than 0, which would spin. The
    // timeout is also capped to fit in int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fd{g_pipe[0], POLLIN, 0};
    // Without install() there is no pipe: poll then just sleeps until the deadline.
    ::poll(g_pipe[0] >= 0 ? &fd : nullptr, g_pipe[0] >= 0 ? 1 : 0, int(std::min<long long>(left, 1000000)));
  }
}

}  // namespace lumavex::mirror
