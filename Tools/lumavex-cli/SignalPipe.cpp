#include "SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace lumavex {

namespace {

// The pipe each watched signal is written to (-1: none); read by the handler.
std::atomic<int> writeEndFor[NSIG];

void writeSignalNumber(int number) {
  const int saved = errno;
  const int fd = number > 0 && number < NSIG ? writeEndFor[number].load() : -1;
  const char byte = static_cast<char>(number);
  // Non-blocking: a full pipe already wakes the reader.
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

void setHandler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers, std::function<void(int)> onSignal)
    : signals_(numbers), onSignal_(std::move(onSignal)) {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
  for (const int number : signals_) {
    writeEndFor[number].store(fds_[1]);
    setHandler(number, writeSignalNumber);
  }
}

SignalPipe::~SignalPipe() {
  // The default handling comes back before the pipe goes.
  for (const int number : signals_) {
    setHandler(number, SIG_DFL);
    writeEndFor[number].store(-1);
  }
  notifier_.reset();
  for (const int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void SignalPipe::readSignals() {
  char bytes[16];
  ssize_t n;
  while ((n = ::read(fds_[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) onSignal_(bytes[i]);
  }
}

}  // namespace lumavex
