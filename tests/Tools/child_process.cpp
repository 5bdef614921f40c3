/*
 * Runs a program with its stdout and stderr on pipes, so that one thread can read stdout line by
 * line, collect stderr and wait for the exit, each against a steady-clock deadline. The
 * constructor forks and execs. pump is the one place that polls and reads both pipes: it appends
 * to the stdout buffer or the stderr text and closes a pipe at its end; read_line and wait both
 * drive it. Once the child is reaped its status is cached in status_, so later waits, signals and
 * the destructor treat the child as gone.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumavex::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  // A failed fork leaves pid_ at -1, which wait and signal treat as no child.
  pid_ = fork();
  if (pid_ == 0) {
    // In the child the write ends become fds 1 and 2. The dup2 copies do not carry O_CLOEXEC, so
    // they survive exec while the original descriptors close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv takes argv[0] as a path and does not search PATH.
    execv(args[0], args.data());
    // Reached only when exec fails; the message goes into the stderr pipe, where stderr_text shows
    // it.
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // The parent drops its write ends so that a read returns end of file once the child's copies
  // close.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
  // Kill only an unreaped child; once status_ is set the pid may already belong to another
  // process.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::pump(Clock::time_point deadline) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // poll ignores entries whose fd is -1; with both pipes closed there is nothing left to wait on.
  if (left <= 0 || (out_ < 0 && err_fd_ < 0)) return false;
  if (poll(fds, 2, int(left)) <= 0) return false;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (!fds[i].revents) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    int& fd = i == 0 ? out_ : err_fd_;
    // End of file or a read error closes that pipe, and the reference writes -1 into the member.
    if (n <= 0) {
      close(fd);
      fd = -1;
      continue;
    }
    (i == 0 ? out_buffer_ : err_).append(buffer, std::size_t(n));
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(Clock::time_point deadline) {
  for (;;) {
    const auto newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    // Buffered lines come out even after the pipe has closed; a last line with no newline is never
    // returned.
    if (out_ < 0 || !pump(deadline)) return std::nullopt;
  }
}

std::optional<int> ChildProcess::wait(Clock::time_point deadline) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // After reaping, drain what is left in 200 ms steps until both pipes reach end of file or go
      // quiet.
      while (pump(Clock::now() + std::chrono::milliseconds(200))) {
      }
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Output of a child that lives on keeps the pipes busy; when both are closed, wait on the
    // child alone in short steps until the deadline.
    if (!pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(50))) && out_ < 0 && err_fd_ < 0)
      usleep(10000);
  }
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !status_) kill(pid_, number);
}

// Runs the command through popen's shell and reads it to end of file; its exit status is dropped.
std::string shell_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool holdsSanitizerReport(const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "ERROR: ThreadSanitizer", "runtime error: "})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// The deadline is checked first, then any sanitizer report whatever the status, and only then the
// allowed list; an empty list always fails.
testing::AssertionResult endsWith(ChildProcess& child, std::initializer_list<int> allowed,
                                  ChildProcess::Clock::time_point deadline) {
  const std::optional<int> status = child.wait(deadline);
  if (!status) return testing::AssertionFailure() << "still running at the deadline:\n" << child.stderr_text();
  if (holdsSanitizerReport(child.stderr_text()))
    return testing::AssertionFailure() << "a sanitizer report (exit status " << *status << "):\n"
                                       << child.stderr_text();
  for (int expected : allowed)
    if (*status == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "exit status " << *status << ":\n" << child.stderr_text();
}

}  // namespace lumavex::test
