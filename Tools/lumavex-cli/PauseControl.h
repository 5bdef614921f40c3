// PauseControl: how `lumavex-cli record` is paused and resumed from outside. SIGUSR1 pauses,
// SIGUSR2 resumes, and when standard input is a terminal the space bar pauses and resumes in turn
// (the terminal then passes single key presses without echo, until the control is destroyed;
// Ctrl-C still interrupts). Main thread only: the signals and keys reach the callbacks through
// the Qt event loop.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>

#include "SignalPipe.h"

class QSocketNotifier;

namespace lumavex {

class PauseControl {
 public:
  enum class Request { pause, resume, toggle };

  explicit PauseControl(std::function<void(Request)> onRequest);
  ~PauseControl();
  PauseControl(const PauseControl&) = delete;
  PauseControl& operator=(const PauseControl&) = delete;

  // False when the signals cannot be watched (one line on stderr said why).
  bool watching() const { return signals_.watching(); }
  // True when the space bar is watched.
  bool watchesKeys() const { return keyNotifier_ != nullptr; }

 private:
  void readKeys();

  std::function<void(Request)> onRequest_;
  SignalPipe signals_;  // SIGUSR1 and SIGUSR2
  std::unique_ptr<QSocketNotifier> keyNotifier_;
  bool terminalChanged_ = false;
  struct termios savedTerminal_ {};
};

}  // namespace lumavex
