// SignalPipe: signals handled on the main thread. The handler writes the signal's number to a
// pipe (nothing else is safe in a handler); a socket notifier reads it inside the Qt event loop
// and calls back with each number. The handlers are installed while the object lives and go
// back to the default when it is destroyed. Main thread only; one object per signal at a time.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace lumavex {

class SignalPipe {
 public:
  SignalPipe(std::initializer_list<int> numbers, std::function<void(int)> onSignal);
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // False when the pipe could not be made: the signals then keep their default handling.
  bool watching() const { return notifier_ != nullptr; }

 private:
  void readSignals();

  std::vector<int> signals_;
  std::function<void(int)> onSignal_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumavex
