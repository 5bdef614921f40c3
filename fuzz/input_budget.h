// The work budget of one fuzz input: the CPU time of the process (every thread the input sets to
// work, decoder threads included) and the peak of live heap bytes while the input is handled. libFuzzer's -timeout and -rss_limit_mb catch only inputs that
// hang or exhaust the machine; an input that costs far more than its kind should (a few hundred
// bytes of request taking a hundred milliseconds, or megabytes) is a finding too, so passing the
// budget aborts with the figures and libFuzzer keeps the input like a crash.
// One InputBudget per LLVMFuzzerTestOneInput call, on the fuzzing thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class InputBudget {
 public:
  // Limits of this input: CPU milliseconds of the process, and live heap bytes above the level at
  // the start (counted over every thread).
  InputBudget(const char* what, double cpu_ms, size_t heap_bytes);
  // Checks the budget and aborts (a finding) when it was passed.
  ~InputBudget();
  InputBudget(const InputBudget&) = delete;
  InputBudget& operator=(const InputBudget&) = delete;

 private:
  const char* what_;
  double cpu_ms_;
  size_t heap_bytes_;
  double start_cpu_ms_;
  int64_t start_live_;
};

// Live heap bytes now, and the highest level since the last reset (from the allocator's hooks).
int64_t live_heap_bytes();
int64_t peak_heap_bytes_since_reset();
void reset_peak_heap_bytes();

}  // namespace fuzz
