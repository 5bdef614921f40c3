// Control request cost: the time and the memory one control request costs the receiver, from the
// bytes of one receive to the reply sent (parse_plist and the dispatch, on a connected instance),
// for every request file given, beside an ordinary SETUP measured in the same run. Prints the
// ordinary SETUP, the most costly request in time and in memory, and how far each is above the
// ordinary one. The inputs are the control-request fuzz corpus: the hostile bodies checked in and
// what the fuzzer kept (build-fuzz/corpus/control_request).
//
// Usage: bench_control_request_cost ORDINARY_SETUP_FILE FILE_OR_FOLDER...
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_instance.h"

// Heap accounting for the whole process: every allocation goes through these wrappers around
// glibc's own allocator, which keep the live bytes and their peak. Only this program has them.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted(void* block) {
  if (!block) return block;
  int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(block))) +
                 static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return block;
}

void uncount(void* block) {
  if (block) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)));
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* block) {
  uncount(block);
  __libc_free(block);
}
void* realloc(void* block, size_t size) {
  uncount(block);
  void* moved = __libc_realloc(block, size);
  if (!moved && size) return counted(block);  // the old block stays
  return counted(moved);
}
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = counted(block);
  return 0;
}
}

namespace {

constexpr int kRuns = 15;  // per request; the median is kept

struct Cost {
  std::string name;
  double median_ms = 0;
  double peak_kib = 0;  // peak of live heap bytes above the level before the request
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Cost measure(air* instance, const std::string& name, const std::string& bytes) {
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Memory first: the peak of live heap bytes over one request, as it arrives.
  fuzz::take_replies(instance);
  int64_t before = g_live.load();
  g_peak.store(before);
  fuzz::serve_one_request(instance, data, bytes.size());
  Cost cost{name, 0, static_cast<double>(g_peak.load() - before) / 1024.0};
  fuzz::take_replies(instance);

  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    fuzz::serve_one_request(instance, data, bytes.size());
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    fuzz::take_replies(instance);
  }
  std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
  cost.median_ms = times[kRuns / 2];
  return cost;
}

void add_inputs(const std::string& path, std::vector<std::string>* files) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* folder = opendir(path.c_str());
  while (dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') files->push_back(path + "/" + entry->d_name);
  closedir(folder);
}

void print(const char* what, const Cost& cost, const Cost& ordinary) {
  std::printf("%-16s %9.3f ms  %+8.3f ms   %8.1f KiB  %+8.1f KiB   %s\n", what, cost.median_ms,
              cost.median_ms - ordinary.median_ms, cost.peak_kib, cost.peak_kib - ordinary.peak_kib,
              cost.name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ORDINARY_SETUP_FILE FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) add_inputs(argv[i], &files);
  air* instance = fuzz::control_instance();

  // The ordinary SETUP is measured between the others too, so that a drift of the machine shows.
  std::string ordinary_bytes = read_file(argv[1]);
  Cost ordinary = measure(instance, argv[1], ordinary_bytes);
  Cost slowest, largest;
  for (const std::string& file : files) {
    Cost cost = measure(instance, file, read_file(file));
    if (cost.median_ms > slowest.median_ms) slowest = cost;
    if (cost.peak_kib > largest.peak_kib) largest = cost;
  }
  Cost again = measure(instance, argv[1], ordinary_bytes);
  ordinary.median_ms = std::max(ordinary.median_ms, again.median_ms);
  ordinary.peak_kib = std::max(ordinary.peak_kib, again.peak_kib);

  std::printf("%zu requests, %d runs each (median time; peak heap of one request)\n", files.size(), kRuns);
  std::printf("%-16s %12s %12s %13s %13s\n", "", "time", "above", "memory", "above");
  print("ordinary SETUP", ordinary, ordinary);
  print("slowest request", slowest, ordinary);
  print("most memory", largest, ordinary);
  bool within = slowest.median_ms - ordinary.median_ms <= 10.0 && largest.peak_kib - ordinary.peak_kib <= 1024;
  std::printf("within 10 ms and 1 MiB of the ordinary SETUP: %s\n", within ? "yes" : "NO");
  return within ? 0 : 1;
}
