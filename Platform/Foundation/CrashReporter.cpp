#include "CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "Paths.h"

constexpr lumavex::Log kLog{"crash"};

namespace lumavex::CrashReporter {

namespace {

// Filled by start(); the handler only reads it. A fixed buffer: the handler may not allocate.
char folderPath[4096];
std::atomic<bool> installed{false};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler runs on its own stack so that a stack overflow can still be reported.
alignas(16) char alternateStack[64 * 1024];

// Async-signal-safe helpers: no stdio, no allocation.
void append(char* buffer, size_t size, size_t* used, const char* text) {
  while (*text && *used + 1 < size) buffer[(*used)++] = *text++;
  buffer[*used] = '\0';
}

void appendNumber(char* buffer, size_t size, size_t* used, long long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  if (negative) append(buffer, size, used, "-");
  while (n > 0 && *used + 1 < size) buffer[(*used)++] = digits[--n];
  buffer[*used] = '\0';
}

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void handler(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);

  char path[4200];
  size_t used = 0;
  append(path, sizeof path, &used, folderPath);
  append(path, sizeof path, &used, "/crash-");
  appendNumber(path, sizeof path, &used, now.tv_sec);
  append(path, sizeof path, &used, "-");
  appendNumber(path, sizeof path, &used, getpid());
  append(path, sizeof path, &used, ".txt");

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char header[512];
    size_t length = 0;
    append(header, sizeof header, &length, "Lumavex crash\nsignal ");
    appendNumber(header, sizeof header, &length, signal);
    append(header, sizeof header, &length, " (");
    append(header, sizeof header, &length, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
    append(header, sizeof header, &length, ")\ncode ");
    appendNumber(header, sizeof header, &length, info ? info->si_code : 0);
    append(header, sizeof header, &length, "\ntime ");
    appendNumber(header, sizeof header, &length, now.tv_sec);
    append(header, sizeof header, &length, "\npid ");
    appendNumber(header, sizeof header, &length, getpid());
    append(header, sizeof header, &length, "\nstack:\n");
    writeAll(fd, header, length);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  static const char line[] = "crash: fatal signal; report written to the crashes folder\n";
  writeAll(STDERR_FILENO, line, sizeof line - 1);

  // Default action again, then re-raise: the process ends exactly as it would have.
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  errno = savedErrno;
  raise(signal);
}

}  // namespace

bool start(const std::string& folder) {
  const std::string target = folder.empty() ? dataDirectory() + "/crashes" : folder;
  if (!makeDirectories(target) || target.size() >= sizeof folderPath) {
    kLog("cannot use %s for crash reports", target.c_str());
    return false;
  }
  // Written before the handlers exist, or replaced while they do: a crash in between sees
  // either the old or the new folder, both usable.
  std::memcpy(folderPath, target.c_str(), target.size() + 1);
  if (installed.exchange(true)) return true;

  // backtrace() loads libgcc on first use, which allocates: do it now, not in the handler.
  void* warmUp[1];
  backtrace(warmUp, 1);

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  return true;
}

std::string reportFolder() { return installed ? std::string(folderPath) : std::string(); }

}  // namespace lumavex::CrashReporter
