#include "PauseControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumavex {

namespace {

// The signal handler's only way out: the signal number as one byte down a pipe.
int pausePipe[2] = {-1, -1};

void onPauseSignal(int number) {
  const char byte = static_cast<char>(number);
  const int saved = errno;
  [[maybe_unused]] ssize_t written = write(pausePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

PauseControl::PauseControl(std::function<void(Request)> onRequest) : onRequest_(std::move(onRequest)) {
  if (pausePipe[0] < 0 && pipe2(pausePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "lumavex-cli: cannot watch for SIGUSR1 and SIGUSR2: %s\n", std::strerror(errno));
    return;
  }
  signalNotifier_ = std::make_unique<QSocketNotifier>(pausePipe[0], QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
  struct sigaction action {};
  action.sa_handler = onPauseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);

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
  // The signals go back to their default (ending the process) before the pipe's reader goes.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);
  keyNotifier_.reset();
  signalNotifier_.reset();
  if (terminalChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
}

void PauseControl::readSignals() {
  char bytes[16];
  ssize_t n;
  while ((n = read(pausePipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) onRequest_(bytes[i] == SIGUSR1 ? Request::pause : Request::resume);
  }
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
