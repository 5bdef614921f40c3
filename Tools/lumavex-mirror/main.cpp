// lumavex-mirror: mirrors a video file, a test pattern or the desktop to a mirroring receiver.
#include <fcntl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "discovery.h"
#include "mirror_session.h"
#include "pipewire_stream.h"
#include "screen_capture.h"
#include "stop_signal.h"
#include "video_source.h"

using namespace lumavex::mirror;

namespace {

// Printed to stdout for --help, and to stderr before an unknown-option failure.
constexpr const char* kUsage =
    "usage: lumavex-mirror [--list] [--to HOST:PORT]\n"
    "                      (--file F [--file F2 ...] | --test-pattern | --screen | --x11 | --portal |\n"
    "                       --pipewire-stream FD:NODE)\n"
    "                      [--monitor NAME] [--size WxH] [--fps N] [--seconds S] [--as-fast-as-possible]\n"
    "                      [--linger S]\n"
    "  --list                 print the receivers found (_airplay._tcp): name, host, port\n"
    "  --to HOST:PORT         mirror to this receiver (default: the first one found)\n"
    "  --file F               send a video file (H.264 as it is, anything else re-encoded); repeat to\n"
    "                         send several in a row\n"
    "  --test-pattern         send a generated test pattern\n"
    "  --screen               send the desktop: the screen-cast portal on Wayland, else X11\n"
    "  --x11                  send the X11 screen ($DISPLAY), only when it changes\n"
    "  --portal               send a screen or window the screen-cast portal offers (PipeWire)\n"
    "  --pipewire-stream FD:NODE\n"
    "                         send the screen-cast stream NODE over the PipeWire connection FD, both\n"
    "                         from a portal session the program that started this one holds\n"
    "  --monitor NAME         with X11: only this RandR output (e.g. HDMI-1)\n"
    "  --size WxH, --fps N    encode at this size and rate (default: what the receiver announces)\n"
    "  --seconds S            stop after S seconds of video (default: end of input or SIGINT/SIGTERM)\n"
    "  --as-fast-as-possible  do not pace in real time\n"
    "  --linger S             heartbeats for S seconds after the last picture (default 1)\n";

// Prints the message with the program prefix and returns 1, so callers can return it as main's
// exit status.
int fail(const std::string& message) {
  std::fprintf(stderr, "lumavex-mirror: %s\n", message.c_str());
  return 1;
}

template <typename T>
bool parse_number(std::string_view text, T& value) {
  // Succeeds only if the whole text is a number that fits T: "30" parses, while "30fps" and "" do
  // not.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_size(std::string_view text, int& width, int& height) {
  // Splits at the first 'x': "1280x720" gives 1280 and 720. "1280x", "x720" and "1280X720" fail,
  // as does any side outside 2..8192.
  const auto x = text.find('x');
  return x != text.npos && parse_number(text.substr(0, x), width) &&
         parse_number(text.substr(x + 1), height) && width >= 2 && height >= 2 && width <= 8192 &&
         height <= 8192;
}

// "FD:NODE": an open descriptor this process inherited (kept from its own children) and a node.
bool parse_pipewire_stream(std::string_view text, int& fd, uint32_t& node) {
  const auto colon = text.find(':');
  // Descriptors 0 to 2 are refused, since they are the standard streams.
  if (colon == text.npos || !parse_number(text.substr(0, colon), fd) || fd < 3 ||
      !parse_number(text.substr(colon + 1), node))
    return false;
  // fcntl fails on a descriptor that is not open, which is how such an FD is rejected here.
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool parse_host_port(std::string_view text, std::string& host, uint16_t& port) {
  // Splits at the last colon, so a host with colons keeps them: "fe80::1:7000" gives host
  // "fe80::1" and port 7000. A leading colon would leave an empty host and is refused.
  const auto colon = text.rfind(':');
  if (colon == text.npos || colon == 0) return false;
  int value = 0;
  if (!parse_number(text.substr(colon + 1), value) || value < 1 || value > 65535) return false;
  host = std::string(text.substr(0, colon));
  port = uint16_t(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false, pattern = false;
  std::optional<ScreenRequest> screen;
  std::string monitor;
  int stream_fd = -1;  // with --pipewire-stream
  uint32_t stream_node = 0;
  std::vector<std::string> files;
  std::string host;
  uint16_t port = 0;
  int width = 0, height = 0, fps = 0;
  StreamOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as this option's value and moves i past it. Returns false when the
    // option is the last argument.
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    if (arg == "--list") {
      list = true;
    } else if (arg == "--test-pattern") {
      pattern = true;
    } else if (arg == "--screen" || arg == "--x11" || arg == "--portal") {
      // The three screen options and --pipewire-stream exclude each other, which is checked when
      // the second one appears.
      if (screen || stream_fd >= 0) return fail("choose one of --screen, --x11, --portal and --pipewire-stream");
      screen = arg == "--screen" ? ScreenRequest::automatic
               : arg == "--x11"  ? ScreenRequest::x11
                                 : ScreenRequest::portal;
    } else if (arg == "--pipewire-stream") {
      if (screen || stream_fd >= 0) return fail("choose one of --screen, --x11, --portal and --pipewire-stream");
      if (!value(v) || !parse_pipewire_stream(v, stream_fd, stream_node))
        return fail("--pipewire-stream wants FD:NODE with FD an open descriptor");
    } else if (arg == "--monitor") {
      if (!value(v) || v.empty()) return fail("--monitor wants an output name");
      monitor = v;
    } else if (arg == "--as-fast-as-possible") {
      options.real_time = false;
    } else if (arg == "--to") {
      if (!value(v) || !parse_host_port(v, host, port)) return fail("--to wants HOST:PORT");
    } else if (arg == "--file") {
      if (!value(v)) return fail("--file wants a path");
      // Each --file adds one source, and the sources are sent in command-line order.
      files.emplace_back(v);
    } else if (arg == "--size") {
      if (!value(v) || !parse_size(v, width, height)) return fail("--size wants WxH (2..8192)");
    } else if (arg == "--fps") {
      if (!value(v) || !parse_number(v, fps) || fps < 1 || fps > 240) return fail("--fps wants 1..240");
    } else if (arg == "--seconds") {
      if (!value(v) || !parse_number(v, options.seconds) || options.seconds <= 0)
        return fail("--seconds wants a positive number");
    } else if (arg == "--linger") {
      if (!value(v) || !parse_number(v, options.linger) || options.linger < 0)
        return fail("--linger wants a number of seconds");
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return fail("unknown option " + std::string(arg));
    }
  }
  // Limits FFmpeg's own logging to errors.
  av_log_set_level(AV_LOG_ERROR);

  if (list) {
    std::string error;
    // Listing waits up to 3 s for the daemon to report everything. It prints tab-separated name,
    // host, port and address, and exits before any source option is checked.
    auto found = browse_receivers(std::chrono::seconds(3), false, error);
    // browse_receivers sets error only when nothing was found, and possibly to an empty string, so
    // an empty list with no error exits 0 and prints nothing.
    if (!error.empty()) return fail(error);
    for (const auto& receiver : found)
      std::printf("%s\t%s\t%u\t%s\n", receiver.name.c_str(), receiver.host.c_str(),
                  unsigned(receiver.port), receiver.address.c_str());
    return 0;
  }
  const bool given_stream = stream_fd >= 0;
  // Exactly one source kind is allowed. Several --file options still count as one, while no source
  // or two kinds fail.
  if (int(pattern) + int(screen.has_value()) + int(given_stream) + int(!files.empty()) != 1)
    return fail("choose one source: --file, --test-pattern, --screen, --x11, --portal or --pipewire-stream");
  if (!monitor.empty() && !screen) return fail("--monitor goes with --screen or --x11");
  // The desktop is settled before the receiver is asked anything.
  std::optional<ScreenKind> screen_kind;
  if (screen) {
    std::string error;
    screen_kind = resolve_screen(*screen, monitor, error);
    if (!screen_kind) return fail(error);
  }

  // Without --to, the first receiver resolved within 5 s is used, addressed by its resolved IPv4
  // address rather than its host name.
  if (host.empty()) {
    std::string error;
    auto found = browse_receivers(std::chrono::seconds(5), true, error);
    if (found.empty()) return fail(error.empty() ? "no receiver found" : error);
    host = found.front().address;
    port = found.front().port;
    std::fprintf(stderr, "lumavex-mirror: mirroring to %s at %s:%u\n", found.front().name.c_str(),
                 host.c_str(), unsigned(port));
  }
  // Installed before any connection is opened; MirrorSession::stream waits on it to end the
  // stream.
  if (!StopSignal::install()) return fail("cannot install the signal handlers");

  std::string error;
  auto session = MirrorSession::connect(host, port, error);
  if (!session) return fail(error);

  // Zero fields mean the value was not given on the command line. --size always sets both, so
  // width alone tells whether the size was given.
  EncodeSettings settings{width, height, fps};
  // Only the unset values are taken from the display the receiver described in its /info reply.
  if (session->display()) {
    if (settings.width == 0) {
      settings.width = session->display()->width;
      settings.height = session->display()->height;
    }
    if (settings.fps == 0) settings.fps = session->display()->max_fps;
  }
  // Generated and captured sources need a size and a rate, while files can keep their own.
  if ((pattern || screen || given_stream) && (settings.width == 0 || settings.fps == 0))
    return fail("the receiver announced no display; give --size and --fps");

  std::vector<std::unique_ptr<VideoSource>> sources;
  if (pattern) sources.push_back(open_test_pattern(settings, error));
  if (screen_kind) sources.push_back(open_screen(*screen_kind, monitor, settings, error));
  if (given_stream) sources.push_back(open_pipewire_screen(stream_fd, stream_node, nullptr, settings, error));
  for (const auto& file : files) {
    // A file keeps its own size and rate unless asked otherwise; only re-encoding uses them.
    sources.push_back(open_file(file, EncodeSettings{width, height, fps}, error));
    // Opening stops at the first file that fails; the next loop reports its null entry with error.
    if (!sources.back()) break;
  }
  // A null source means its open failed, and error holds the message of the last failure.
  for (const auto& source : sources)
    if (!source) return fail(error);

  // Setup comes only after every source is open, so a bad source fails before the receiver starts
  // a session.
  if (!session->setup(SenderIdentity{}, error)) return fail(error);
  const StreamResult result = session->stream(sources, options);
  std::string teardown_error;
  // Teardown is attempted even after a stream error, and its error is reported only when the
  // stream itself had none.
  const bool torn_down = session->teardown(teardown_error);
  std::fprintf(stderr, "lumavex-mirror: sent %llu frames in %.2f s\n",
               static_cast<unsigned long long>(result.frames), result.seconds);
  if (result.frames > 0)
    std::fprintf(stderr, "lumavex-mirror: stream started at %.6f s on the monotonic clock\n", result.started);
  if (!result.error.empty()) return fail(result.error);
  if (!torn_down) return fail(teardown_error);
  return 0;
}
