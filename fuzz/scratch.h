// What the fuzz targets share besides the work budget: a failed expectation about the code under
// test (kept by libFuzzer like a crash), and a folder of the process's own for the files an input
// is written to. Fuzzing thread only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// An expectation of the target does not hold: the input is a finding.
[[noreturn]] inline void oracle_failure(const char* what) {
  std::fprintf(stderr, "==oracle== %s\n", what);
  std::abort();
}

// "/dev/shm/lumavex-NAME-fuzz-PID" (memory-backed where the machine has it, else TMPDIR or /tmp),
// created on first use: every input writes its files there.
inline std::string scratch_folder(const char* name) {
  std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  folder += std::string("/lumavex-") + name + "-fuzz-" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

}  // namespace fuzz
