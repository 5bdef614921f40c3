/*
 * Implements the benchmark helpers. runQuiet spawns a program found on PATH, sends its standard
 * output to /dev/null and waits for it. timeIt and measure time a job on the steady clock, and
 * measure adds the CPU seconds of this process and of its waited-for children. waitForCompletion
 * blocks on a condition variable until an asynchronous job calls its completion. ScratchDir makes
 * a unique temporary folder and removes it, with everything in it, when it is destroyed.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace lumavex::bench {

int runQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks args[0] up on PATH; a nonzero rc means no child was started, so -1 is
  // returned without waiting.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double timeIt(const std::string& what, const std::function<bool()>& job) {
  auto start = std::chrono::steady_clock::now();
  bool ok = job();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "bench: %s failed\n", what.c_str());
    std::exit(1);
  }
  return s;
}

namespace {
double cpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  // RUSAGE_CHILDREN counts only children already waited for, so runQuiet's waitpid is what makes a
  // spawned program's time show up here.
  getrusage(RUSAGE_CHILDREN, &children);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}
}  // namespace

void waitForCompletion(const std::function<void(std::function<void()>)>& start) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // done is set under the lock and tested by the wait's predicate, so a completion that runs
  // before the wait begins is not missed.
  start([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

Timing measure(const std::string& what, const std::function<bool()>& job) {
  double cpu0 = cpuSeconds();
  Timing t;
  t.wall = timeIt(what, job);
  t.cpu = cpuSeconds() - cpu0;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle value: {1, 2, 3, 4} gives index 2, which is 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumavex-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the six X characters in buf with a unique name and creates the folder.
  dir_ = ::mkdtemp(buf.data());
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace lumavex::bench
