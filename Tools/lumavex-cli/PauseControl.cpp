#include "PauseControl.h"

#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumavex {

PauseControl::PauseControl(std::function<void(Request)> onRequest)
    : onRequest_(std::move(onRequest)),
      signals_({SIGUSR1, SIGUSR2},
               [this](int number) { onRequest_(number == SIGUSR1 ? Request::pause : Request::resume); }) {
  if (!signals_.watching()) {
    std::fprintf(stderr, "lumavex-cli: cannot watch for SIGUSR1 and SIGUSR2: %s\n", std::strerror(errno));
    return;
  }

  // The space bar, on a terminal only: key presses one at a time, not echoed, signals kept.
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal_) == 0) {
    struct termios keys = savedTerminal_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
      terminalChanged_ = true;
      keyNotifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
      QObject::connect(keyNotifier_.get(), &QSocketNotifier::activated, [this] { readKeys(); });
    }
  }
}

PauseControl::~PauseControl() {
  keyNotifier_.reset();
  if (terminalChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
}

void PauseControl::readKeys() {
  char bytes[16];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n <= 0) {
    // The terminal has gone (end of input): the keys are no longer watched.
    keyNotifier_.reset();
    return;
  }
  for (ssize_t i = 0; i < n; ++i)
    if (bytes[i] == ' ') onRequest_(Request::toggle);
}

}  // namespace lumavex
