// A child process for end-to-end tests: started with its stdout and stderr on pipes, read line by
// line with deadlines, waited for with a deadline, killed and reaped on destruction. One thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumavex::test {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `argv[0]` with the arguments; false when fork or exec fails (see stderr lines).
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of stdout, waiting until `deadline`; nothing at the end of output or the deadline.
  std::optional<std::string> read_line(Clock::time_point deadline);
  // All of stderr read so far (it is read whenever stdout is waited for, and by wait()).
  const std::string& stderr_text() const { return err_; }

  // Waits for the exit until `deadline`, reading both pipes to the end meanwhile. The exit status
  // (128 + signal for a signal), or nothing at the deadline.
  std::optional<int> wait(Clock::time_point deadline);
  // Sends a signal to the process.
  void signal(int number);

 private:
  bool pump(Clock::time_point deadline);  // reads whatever arrives; false at the deadline or EOF
  pid_t pid_ = -1;
  int out_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_;
  std::optional<int> status_;
};

// Everything a shell command line writes to stdout (popen); empty when it cannot be run.
std::string shell_output(const std::string& command);

inline ChildProcess::Clock::time_point deadline_in(std::chrono::seconds s) { return ChildProcess::Clock::now() + s; }

// Whether a sanitizer reported a fault in the text a program wrote to stderr (a race, a bad
// access, a leak or undefined behaviour), whatever exit status the sanitizer left it with.
bool holdsSanitizerReport(const std::string& err);

// Waits for the child's end until `deadline`: it must have ended, with one of the `allowed` exit
// statuses, and without a sanitizer's report on stderr.
testing::AssertionResult endsWith(ChildProcess& child, std::initializer_list<int> allowed,
                                  ChildProcess::Clock::time_point deadline);

}  // namespace lumavex::test
