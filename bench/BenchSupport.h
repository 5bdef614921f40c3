// Helpers for the side-by-side benchmarks: run a program (no shell), time a job, take medians,
// and a scratch folder. Single-threaded use from a benchmark's main().
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumavex::bench {

// Exit status of argv[0] run with the arguments; its output goes to /dev/null.
int runQuiet(const std::vector<std::string>& argv);
// Seconds `job` took; aborts the benchmark (exit 1) when it returns false.
double timeIt(const std::string& what, const std::function<bool()>& job);
double median(std::vector<double> values);
// Starts an asynchronous job with `start`, handing it the completion to call (on any thread),
// and returns once it has been called.
void waitForCompletion(const std::function<void(std::function<void()>)>& start);

// Wall and CPU (user + system) seconds of one job; CPU counts this process's threads and the
// children it waited for, so a job run in-process and one run as a program compare alike on a
// machine shared with other work.
struct Timing {
  double wall = 0;
  double cpu = 0;
};
Timing measure(const std::string& what, const std::function<bool()>& job);

class ScratchDir {
 public:
  ScratchDir();  // under $TMPDIR or /tmp
  ~ScratchDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace lumavex::bench
