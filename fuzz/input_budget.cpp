#include "input_budget.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fuzz {

namespace {

// Signed: blocks allocated before the hooks were installed are freed without having been counted,
// so the level may drift below zero; it is only ever compared with itself.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void on_malloc(const volatile void*, size_t size) {
  int64_t live = g_live.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* pointer) {
  // Only blocks the allocator knows (a null or foreign pointer reports 0).
  size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
  g_live.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
}

const bool g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

}  // namespace

int64_t live_heap_bytes() { return g_live.load(); }
int64_t peak_heap_bytes_since_reset() { return g_peak.load(); }
void reset_peak_heap_bytes() { g_peak.store(g_live.load()); }

InputBudget::InputBudget(const char* what, double cpu_ms, size_t heap_bytes)
    : what_(what), cpu_ms_(cpu_ms), heap_bytes_(heap_bytes) {
  (void)g_hooks_installed;
  reset_peak_heap_bytes();
  start_live_ = live_heap_bytes();
  start_cpu_ms_ = process_cpu_ms();
}

InputBudget::~InputBudget() {
  double cpu = process_cpu_ms() - start_cpu_ms_;
  int64_t peak = peak_heap_bytes_since_reset();
  size_t heap = peak > start_live_ ? static_cast<size_t>(peak - start_live_) : 0;
  if (cpu > cpu_ms_ || heap > heap_bytes_) {
    std::fprintf(stderr, "==budget== %s: %.1f ms of CPU (budget %.1f), %zu heap bytes above the start (budget %zu)\n",
                 what_, cpu, cpu_ms_, heap, heap_bytes_);
    std::abort();
  }
}

}  // namespace fuzz
