// lumavex-receiver: runs one mirroring receiver until SIGINT or SIGTERM.
//   lumavex-receiver [--name NAME] [--size WxH] [--fps N] [--hwaddr XX:XX:XX:XX:XX:XX]
//                    [--frames-md5 | --access-units-md5]
// Prints "port N" once the control port listens, so scripts and tests can connect to it.
// With --frames-md5 it also pulls frames as the recording engine does and prints, for every
// decoded picture, "<pts_us> <width>x<height> <md5>" (md5 over the tightly packed Y, Cb and Cr
// planes, as ffmpeg's framemd5 hashes yuv420p), then "frames N" when it ends: on SIGINT/SIGTERM,
// or once the control connection has ended and no more pictures come.
// With --access-units-md5 it pulls the stream undecoded, as a recording that keeps it as it is
// does, and prints "config <md5>" for every codec configuration that comes into force and
// "<pts_us> <bytes> <md5>" for every access unit (md5 over the unit's bytes), then "units N".
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "LibraryHandles.h"
#include "air.h"
#include "dnssd.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace {

struct Options {
  std::string name = "Lumavex";
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t fps = 60;
  uint8_t hwaddr[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
  bool frames_md5 = false;
  bool access_units_md5 = false;
};

int usage() {
  std::fprintf(stderr,
               "usage: lumavex-receiver [--name NAME] [--size WxH] [--fps N] [--hwaddr XX:XX:XX:XX:XX:XX] "
               "[--frames-md5 | --access-units-md5]\n");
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
    if (flag == "--frames-md5") {
      options->frames_md5 = true;
      continue;
    }
    if (flag == "--access-units-md5") {
      options->access_units_md5 = true;
      continue;
    }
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
  return !(options->frames_md5 && options->access_units_md5);
}

std::string hex_digest(AVMD5* md5) {
  uint8_t digest[16];
  av_md5_final(md5, digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string bytes_md5(const uint8_t* data, size_t size) {
  lumavex::Md5Ptr md5(av_md5_alloc());
  av_md5_init(md5.get());
  av_md5_update(md5.get(), data, size);
  return hex_digest(md5.get());
}

// md5 of a 4:2:0 picture's planes, each row cut to its meaningful width.
std::string picture_md5(const AVFrame* frame) {
  lumavex::Md5Ptr md5(av_md5_alloc());
  av_md5_init(md5.get());
  for (int plane = 0; plane < 3; ++plane) {
    int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
    int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
    for (int row = 0; row < height; ++row) {
      av_md5_update(md5.get(), frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                    static_cast<size_t>(width));
    }
  }
  return hex_digest(md5.get());
}

// The host's pull loop until a stop signal, or a -1 after the control connection had ended
// (nothing more comes). `pull_one` makes one pull and prints what it gave: its result, and
// whether it printed an item (a picture or an access unit). Returns the number of items.
template <typename PullOne>
int pull_loop(air* receiver, const sigset_t* stop_signals, PullOne pull_one) {
  int items = 0;
  const timespec no_wait{0, 0};
  const timespec idle{0, 10'000'000};
  for (;;) {
    if (sigtimedwait(stop_signals, nullptr, &no_wait) > 0) break;
    // Read before the pull: a -1 after the control connection had ended means nothing more comes.
    bool was_running = air_running(receiver) == 1;
    bool printed = false;
    int result = pull_one(&printed);
    std::fflush(stdout);
    if (printed) ++items;
    if (result == -1) {
      if (!was_running) break;
      // No mirroring stream yet: look again shortly, or stop on a signal.
      if (sigtimedwait(stop_signals, nullptr, &idle) > 0) break;
    }
  }
  return items;
}

// Decoded: a new empty frame for every call, released as the receiver asks (the picture buffer
// with av_freep, then the frame).
int pull_frames(air* receiver, const sigset_t* stop_signals) {
  return pull_loop(receiver, stop_signals, [receiver](bool* printed) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return -1;
    int result = air_next_frame(receiver, frame);
    if (result == 0 && frame->width > 0 && frame->height > 0) {
      std::printf("%lld %dx%d %s\n", static_cast<long long>(frame->pts), frame->width, frame->height,
                  picture_md5(frame).c_str());
      *printed = true;
    }
    av_freep(&frame->data[0]);
    av_frame_free(&frame);
    return result;
  });
}

// Undecoded: a new empty packet for every call.
int pull_access_units(air* receiver, const sigset_t* stop_signals) {
  return pull_loop(receiver, stop_signals, [receiver](bool* printed) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return -1;
    int result = air_next_access_unit(receiver, packet);
    if (result == 0 && packet->size > 0) {
      std::printf("%lld %d %s\n", static_cast<long long>(packet->pts), packet->size,
                  bytes_md5(packet->data, static_cast<size_t>(packet->size)).c_str());
      *printed = true;
    } else if (result == 0) {
      size_t size = 0;
      const uint8_t* configuration = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
      std::printf("config %s\n", bytes_md5(configuration, configuration ? size : 0).c_str());
    }
    av_packet_free(&packet);
    return result;
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_arguments(argc, argv, &options)) return usage();
  if (options.name.size() > static_cast<size_t>(AIR_NAME_MAX)) {
    std::fprintf(stderr, "lumavex-receiver: the name is longer than %d bytes\n", AIR_NAME_MAX);
    return 2;
  }

  dnssd_quiet_compatibility_warning();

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
    if (options.frames_md5) {
      int pictures = pull_frames(receiver, &stop_signals);
      std::printf("frames %d\n", pictures);
      std::fflush(stdout);
    } else if (options.access_units_md5) {
      int units = pull_access_units(receiver, &stop_signals);
      std::printf("units %d\n", units);
      std::fflush(stdout);
    } else {
      sigwait(&stop_signals, &signal_number);
    }
  }

  air_destroy(&receiver);
  return 0;
}
