// lumavex-receiver: runs one mirroring receiver until SIGINT or SIGTERM.
//   lumavex-receiver [--name NAME] [--size WxH] [--fps N] [--hwaddr XX:XX:XX:XX:XX:XX]
// Prints "port N" once the control port listens, so scripts and tests can connect to it.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "air.h"

namespace {

struct Options {
  std::string name = "Lumavex";
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t fps = 60;
  uint8_t hwaddr[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
};

int usage() {
  std::fprintf(stderr,
               "usage: lumavex-receiver [--name NAME] [--size WxH] [--fps N] [--hwaddr XX:XX:XX:XX:XX:XX]\n");
  return 2;
}

bool parse_size(const char* text, int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool parse_hwaddr(const char* text, uint8_t out[6]) {
  unsigned bytes[6];
  char tail = 0;
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                  &bytes[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

bool parse_arguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (flag == "--name" && value) {
      options->name = value;
    } else if (flag == "--size" && value) {
      if (!parse_size(value, &options->width, &options->height)) return false;
    } else if (flag == "--fps" && value) {
      char* end = nullptr;
      long fps = std::strtol(value, &end, 10);
      if (*end || fps <= 0 || fps > 1000) return false;
      options->fps = static_cast<int32_t>(fps);
    } else if (flag == "--hwaddr" && value) {
      if (!parse_hwaddr(value, options->hwaddr)) return false;
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_arguments(argc, argv, &options)) return usage();
  if (options.name.size() > static_cast<size_t>(AIR_NAME_MAX)) {
    std::fprintf(stderr, "lumavex-receiver: the name is longer than %d bytes\n", AIR_NAME_MAX);
    return 2;
  }

  // Blocked in every thread (the receiver's inherit the mask); taken synchronously below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  air* receiver = air_create(options.hwaddr, options.name.c_str(), options.width, options.height, options.fps);
  if (!receiver) {
    std::fprintf(stderr, "lumavex-receiver: could not create the receiver\n");
    return 1;
  }

  // The control thread binds on its own; report the port as soon as it listens. A stop signal
  // that comes first ends the wait too.
  timespec step{0, 5'000'000};
  int signal_number = -1;
  uint16_t port = 0;
  while ((port = air_control_port(receiver)) == 0) {
    signal_number = sigtimedwait(&stop_signals, nullptr, &step);
    if (signal_number > 0) break;
  }
  if (port != 0) {
    std::printf("port %u\n", port);
    std::fflush(stdout);
    sigwait(&stop_signals, &signal_number);
  }

  air_destroy(&receiver);
  return 0;
}
