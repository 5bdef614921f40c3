// Writes a pre-encoded clip of the sender's numbered test pattern (raw H.264, Annex B) for the
// benchmarks that send a clip with `lumavex-mirror --file`: its pictures carry their numbers, so
// the movie that comes out can be checked with lumavex-moviecheck.
//
// Usage: bench_numbered_clip OUT.h264 WxH FPS PICTURES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_pattern.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 5 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: bench_numbered_clip OUT.h264 WxH FPS PICTURES\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);  // no encoder summary
  std::string error;
  if (!lumavex::mirror::write_test_pattern(argv[1], {width, height, std::atoi(argv[3])}, std::atoi(argv[4]), error)) {
    std::fprintf(stderr, "bench_numbered_clip: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
