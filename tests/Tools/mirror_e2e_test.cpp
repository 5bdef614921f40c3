// End to end on loopback: the real receiver tool (lumavex-receiver --frames-md5) and the real
// sender (lumavex-mirror) as child processes, clips made with the ffmpeg CLI at test time, and
// the receiver's decoded pictures compared with ffmpeg's own decoding of the same clip. The X11
// source mirrors an Xvfb screen on which the test draws four coloured quadrants, and the movie
// lumavex-cli records of it must show them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "x11_canvas.h"
#include "xvfb_display.h"

using lumavex::test::ChildProcess;
using lumavex::test::Rgb;
using lumavex::test::X11Canvas;
using lumavex::test::XvfbDisplay;
using lumavex::test::deadline_in;
using lumavex::test::endsWith;
using lumavex::test::shell_output;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kReceiver = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-receiver/lumavex-receiver";
const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";
const std::string kCli = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-cli/lumavex-cli";

// What the X11 tests draw: top left, top right, bottom left, bottom right.
constexpr std::array<Rgb, 4> kQuadrants{{{230, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 230, 40}}};

struct Picture {
  int64_t pts_us;
  int width;
  int height;
  std::string md5;
};

struct Received {
  std::vector<Picture> pictures;
  long frames = -1;  // the receiver's closing "frames N" count
};

// The md5 column of `ffmpeg -f framemd5`, decoded to planar 4:2:0 as the receiver hands pictures
// out, or with `copy` of the packets as they are stored.
std::vector<std::string> ffmpeg_md5s(const fs::path& clip, bool copy = false) {
  std::vector<std::string> md5s;
  std::istringstream lines(shell_output("ffmpeg -v error -i '" + clip.string() + "' -map 0:v " +
                                        (copy ? "-c copy" : "-pix_fmt yuv420p") + " -f framemd5 -"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

class MirrorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kReceiver)) << kReceiver;
    ASSERT_TRUE(fs::exists(kSender)) << kSender;
    char pattern[] = "/tmp/lumavex-mirror-e2e-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path make_clip(const std::string& name, const std::string& size, int fps, int frames) {
    const fs::path path = dir_ / name;
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" +
                                std::to_string(fps) + " -frames:v " + std::to_string(frames) +
                                " -c:v libx264 -bf 0 -pix_fmt yuv420p '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  // Starts the receiver and waits for its "port N" line.
  // `pull` is how it takes the stream: --frames-md5 (decoded) or --access-units-md5 (as it is).
  std::unique_ptr<ChildProcess> start_receiver(const std::string& size, int fps,
                                               const std::string& name = "Lumavex",
                                               const std::string& pull = "--frames-md5") {
    auto receiver = std::make_unique<ChildProcess>(
        std::vector<std::string>{kReceiver, pull, "--name", name, "--size", size, "--fps", std::to_string(fps)});
    while (auto line = receiver->read_line(deadline_in(30s))) {
      if (line->rfind("port ", 0) == 0) {
        port_ = std::stoi(line->substr(5));
        return receiver;
      }
    }
    ADD_FAILURE() << "the receiver printed no port; stderr: " << receiver->stderr_text();
    return receiver;
  }

  // Reads the picture lines up to "frames N". The receiver ends its output when the sender has
  // gone; if it lingers, SIGTERM asks it to finish.
  Received collect(ChildProcess& receiver) {
    Received got;
    bool asked_to_stop = false;
    auto deadline = deadline_in(20s);
    for (;;) {
      auto line = receiver.read_line(deadline);
      if (!line) {
        if (asked_to_stop) break;
        receiver.signal(SIGTERM);
        asked_to_stop = true;
        deadline = deadline_in(30s);
        continue;
      }
      if (line->rfind("frames ", 0) == 0) {
        got.frames = std::stol(line->substr(7));
        break;
      }
      Picture p{};
      char md5[64] = {};
      if (std::sscanf(line->c_str(), "%ld %dx%d %63s", &p.pts_us, &p.width, &p.height, md5) == 4) {
        p.md5 = md5;
        got.pictures.push_back(p);
      }
    }
    return got;
  }

  struct SenderRun {
    int status = -1;
    std::string err;
  };
  SenderRun run_sender(std::vector<std::string> args) {
    args.insert(args.begin(), {kSender, "--to", "127.0.0.1:" + std::to_string(port_)});
    ChildProcess sender(args);
    const auto status = sender.wait(deadline_in(120s));
    return {status.value_or(-1), sender.stderr_text()};
  }

  fs::path dir_;
  int port_ = 0;
};

// Frames a multi-threaded decoder may still hold when the stream ends (2 decoder threads on
// these machines hold one; allow one more).
constexpr std::size_t kHeldBack = 2;

long sent_frames(const std::string& err) {
  const auto at = err.find("sent ");
  return at == std::string::npos ? -1 : std::stol(err.substr(at + 5));
}

}  // namespace

TEST_F(MirrorEndToEnd, EveryPictureArrivesAsFfmpegDecodesIt) {
  const fs::path clip = make_clip("clip.mp4", "320x240", 30, 60);
  auto receiver = start_receiver("320x240", 30);
  ASSERT_NE(port_, 0);
  const auto sender = run_sender({"--file", clip.string()});
  EXPECT_EQ(sender.status, 0) << sender.err;
  EXPECT_EQ(sent_frames(sender.err), 60) << sender.err;
  const Received got = collect(*receiver);

  const auto expected = ffmpeg_md5s(clip);
  ASSERT_EQ(expected.size(), 60u);
  ASSERT_LE(got.pictures.size(), expected.size());
  ASSERT_GE(got.pictures.size() + kHeldBack, expected.size()) << receiver->stderr_text();
  EXPECT_EQ(got.frames, long(got.pictures.size()));
  for (std::size_t i = 0; i < got.pictures.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.pictures[i].md5, expected[i]);
    EXPECT_EQ(got.pictures[i].width, 320);
    EXPECT_EQ(got.pictures[i].height, 240);
    // Picture times survive the trip through the header timestamps to the microsecond
    // (the clip's times are i/30 s rounded to the microsecond).
    EXPECT_NEAR(double(got.pictures[i].pts_us), double(i) * 1e6 / 30, 1.0);
  }
}

TEST_F(MirrorEndToEnd, OddSizeFromTheReceiversAnnouncement) {
  // No --size: the sender takes 321x241 at 10 fps from GET /info.
  auto receiver = start_receiver("321x241", 10);
  ASSERT_NE(port_, 0);
  const auto sender = run_sender({"--test-pattern", "--seconds", "2"});
  EXPECT_EQ(sender.status, 0) << sender.err;
  EXPECT_EQ(sent_frames(sender.err), 20) << sender.err;
  const Received got = collect(*receiver);
  ASSERT_GE(got.pictures.size() + kHeldBack, 20u) << receiver->stderr_text();
  for (const auto& p : got.pictures) {
    EXPECT_EQ(p.width, 321);
    EXPECT_EQ(p.height, 241);
  }
  ASSERT_GE(got.pictures.size(), 2u);
  EXPECT_NE(got.pictures[0].md5, got.pictures[1].md5) << "the pattern moves";
}

TEST_F(MirrorEndToEnd, NewSizeMidStream) {
  const fs::path first = make_clip("first.mp4", "320x240", 30, 20);
  const fs::path second = make_clip("second.mp4", "256x144", 30, 20);
  auto receiver = start_receiver("320x240", 30);
  ASSERT_NE(port_, 0);
  const auto sender = run_sender({"--file", first.string(), "--file", second.string()});
  EXPECT_EQ(sender.status, 0) << sender.err;
  EXPECT_EQ(sent_frames(sender.err), 40) << sender.err;
  const Received got = collect(*receiver);

  std::vector<std::string> expected = ffmpeg_md5s(first);
  const auto tail = ffmpeg_md5s(second);
  expected.insert(expected.end(), tail.begin(), tail.end());
  // The decoder of the first configuration may keep its last pictures when the second replaces it.
  std::size_t small = 0, large = 0;
  for (const auto& p : got.pictures) {
    if (p.width == 320 && p.height == 240) {
      EXPECT_EQ(small, 0u) << "no picture of the old size after the new one";
      ++large;
    } else if (p.width == 256 && p.height == 144) {
      ++small;
    } else {
      ADD_FAILURE() << "unexpected size " << p.width << "x" << p.height;
    }
  }
  EXPECT_GE(large + kHeldBack, 20u);
  EXPECT_GE(small + kHeldBack, 20u);
  for (std::size_t i = 0; i < got.pictures.size(); ++i) {
    // Each picture is one of the clips' pictures, in order.
    const auto found = std::find(expected.begin(), expected.end(), got.pictures[i].md5);
    ASSERT_NE(found, expected.end()) << i;
    if (i > 0) {
      const auto previous = std::find(expected.begin(), expected.end(), got.pictures[i - 1].md5);
      EXPECT_LT(previous, found) << i;
    }
  }
  // Times go on across the change: the second clip starts one frame after the first ended.
  if (!got.pictures.empty() && got.pictures.back().width == 256)
    EXPECT_GT(got.pictures.back().pts_us, 20 * 1000000 / 30);
}

// Pulled undecoded, every access unit is the clip's packet byte for byte, in order and on time,
// each configuration announced before its units: the stream a recording keeps as it is.
TEST_F(MirrorEndToEnd, AccessUnitsArriveAsTheClipStoresThem) {
  const fs::path first = make_clip("first.mp4", "320x240", 30, 30);
  const fs::path second = make_clip("second.mp4", "256x144", 30, 15);
  auto receiver = start_receiver("320x240", 30, "Lumavex", "--access-units-md5");
  ASSERT_NE(port_, 0);
  const auto sender = run_sender({"--file", first.string(), "--file", second.string()});
  EXPECT_EQ(sender.status, 0) << sender.err;

  std::vector<std::string> lines;
  long units = -1;
  for (auto deadline = deadline_in(30s);;) {
    auto line = receiver->read_line(deadline);
    if (!line) {
      receiver->signal(SIGTERM);
      deadline = deadline_in(30s);
      if (!(line = receiver->read_line(deadline))) break;
    }
    if (line->rfind("units ", 0) == 0) {
      units = std::stol(line->substr(6));
      break;
    }
    lines.push_back(*line);
  }
  const std::vector<std::string> expected[] = {ffmpeg_md5s(first, true), ffmpeg_md5s(second, true)};
  ASSERT_EQ(expected[0].size(), 30u);
  ASSERT_EQ(expected[1].size(), 15u);
  // Each configuration, then its clip's units in order. The second configuration drops what of
  // the first clip was still queued (a busy machine may leave the last units of the first clip
  // unpulled when it comes, as for decoded pictures); the second clip arrives whole.
  std::vector<std::vector<std::string>> clips;
  std::vector<std::string> configurations;
  for (const std::string& line : lines) {
    if (line.rfind("config ", 0) == 0) {
      configurations.push_back(line);
      clips.emplace_back();
      continue;
    }
    ASSERT_FALSE(clips.empty()) << "a unit before any configuration: " << line;
    long long pts = -1;
    int size = 0;
    char md5[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %d %63s", &pts, &size, md5), 3) << line;
    const std::size_t index = clips.size() == 1 ? clips[0].size() : 30 + clips[1].size();
    // The second clip goes on from the first's end: the two roundings to the microsecond add up.
    EXPECT_NEAR(double(pts), double(index) * 1e6 / 30, 2.0) << line;
    clips.back().push_back(md5);
  }
  ASSERT_EQ(clips.size(), 2u) << receiver->stderr_text();
  EXPECT_NE(configurations[0], configurations[1]) << "the second clip's configuration";
  ASSERT_GE(clips[0].size() + kHeldBack, 30u);
  EXPECT_TRUE(std::equal(clips[0].begin(), clips[0].end(), expected[0].begin())) << "the first clip, in order";
  EXPECT_EQ(clips[1], expected[1]);
  EXPECT_EQ(units, long(clips[0].size() + clips[1].size()));
}

TEST_F(MirrorEndToEnd, StopsCleanlyOnSigint) {
  auto receiver = start_receiver("160x120", 30);
  ASSERT_NE(port_, 0);
  ChildProcess sender({kSender, "--to", "127.0.0.1:" + std::to_string(port_), "--test-pattern"});
  // Wait for pictures to arrive, then interrupt the sender.
  int seen = 0;
  while (seen < 5) {
    auto line = receiver->read_line(deadline_in(60s));
    ASSERT_TRUE(line) << receiver->stderr_text();
    if (line->find("160x120") != std::string::npos) ++seen;
  }
  sender.signal(SIGINT);
  EXPECT_EQ(sender.wait(deadline_in(60s)), std::optional<int>(0)) << sender.stderr_text();
  EXPECT_GE(sent_frames(sender.stderr_text()), 5) << sender.stderr_text();
}

TEST_F(MirrorEndToEnd, NothingListening) {
  // A port that was bound and released: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  port_ = ntohs(addr.sin_port);
  const auto sender = run_sender({"--test-pattern", "--seconds", "1"});
  EXPECT_EQ(sender.status, 1);
  EXPECT_EQ(sender.err, "lumavex-mirror: cannot connect to 127.0.0.1:" + std::to_string(port_) +
                            ": Connection refused\n");
}

TEST_F(MirrorEndToEnd, ListsTheAdvertisedReceiver) {
  const std::string name = "Lumavex-e2e-" + std::to_string(getpid());
  auto receiver = start_receiver("64x64", 30, name);
  ASSERT_NE(port_, 0);
  // The advertisement takes about a second to be established; browse until it shows.
  const auto deadline = deadline_in(30s);
  std::string listed;
  while (ChildProcess::Clock::now() < deadline) {
    ChildProcess list({kSender, "--list"});
    ASSERT_EQ(list.wait(deadline_in(30s)), std::optional<int>(0)) << list.stderr_text();
    listed.clear();
    while (auto line = list.read_line(deadline_in(5s))) listed += *line + "\n";
    if (listed.find(name + "\t") != std::string::npos) break;
  }
  const auto at = listed.find(name + "\t");
  ASSERT_NE(at, std::string::npos) << listed;
  const std::string line = listed.substr(at, listed.find('\n', at) - at);
  std::istringstream fields(line);
  std::string listed_name, host, port;
  std::getline(fields, listed_name, '\t');
  std::getline(fields, host, '\t');
  std::getline(fields, port, '\t');
  EXPECT_EQ(listed_name, name);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(port, std::to_string(port_));
}

TEST_F(MirrorEndToEnd, MirrorsAnX11Screen) {
  const XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.error();
  const X11Canvas canvas(x.name(), kQuadrants);
  ASSERT_EQ(canvas.error(), "");
  auto receiver = start_receiver("320x240", 10);
  ASSERT_NE(port_, 0);
  ChildProcess sender({"/usr/bin/env", "DISPLAY=" + x.name(), kSender, "--to",
                       "127.0.0.1:" + std::to_string(port_), "--x11", "--seconds", "2"});
  EXPECT_EQ(sender.wait(deadline_in(120s)), std::optional<int>(0)) << sender.stderr_text();
  // Nothing moves on the screen: one picture (mirror_screen_test covers changes).
  EXPECT_EQ(sent_frames(sender.stderr_text()), 1) << sender.stderr_text();
  const Received got = collect(*receiver);
  ASSERT_LE(got.pictures.size(), 1u) << receiver->stderr_text();
  for (const auto& p : got.pictures) {
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
  }
}

TEST_F(MirrorEndToEnd, TheRecordedX11ScreenShowsWhatWasDrawn) {
  const XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.error();
  const X11Canvas canvas(x.name(), kQuadrants);
  ASSERT_EQ(canvas.error(), "");
  // lumavex-cli records what it receives into a movie (its own folder, a tone as microphone).
  const std::string home = (dir_ / "home").string();
  ChildProcess cli({"/usr/bin/env", "LUMAVEX_HOME=" + home, "LUMAVEX_DISPLAY_SIZE=640x480",
                    "LUMAVEX_AUDIO_INPUT=lavfi:sine=frequency=440:sample_rate=44100", kCli, "record", "Screen"});
  std::optional<std::string> line;
  while ((line = cli.read_line(deadline_in(60s))) && line->rfind("port ", 0) != 0) {}
  ASSERT_TRUE(line) << cli.stderr_text();
  ChildProcess sender({"/usr/bin/env", "DISPLAY=" + x.name(), kSender, "--to", "127.0.0.1:" + line->substr(5),
                       "--x11", "--seconds", "3"});
  // The mirroring is torn down last and answered before the recorder's receiver goes: the
  // sender ends with status 0.
  EXPECT_TRUE(endsWith(sender, {0}, deadline_in(120s)));
  // The recording ends with the mirroring; the last line is the movie's path.
  std::string movie;
  while ((line = cli.read_line(deadline_in(120s)))) movie = *line;
  ASSERT_EQ(cli.wait(deadline_in(60s)), std::optional<int>(0)) << cli.stderr_text();
  ASSERT_TRUE(fs::exists(movie)) << movie;

  // FFmpeg reads the movie's first picture as a player shows it (the track's rotation applied), at
  // 64x48; the middle of each quadrant must show its colour, so a movie turned sideways fails. (A
  // still screen kept as it arrives is one picture, shown for the whole movie: there is no later
  // one to seek to.)
  const std::string rgb = shell_output("ffmpeg -v error -i '" + movie +
                              "' -frames:v 1 -vf scale=64:48:flags=area -pix_fmt rgb24 -f rawvideo -");
  ASSERT_EQ(rgb.size(), 64u * 48 * 3);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE("quadrant " + std::to_string(q));
    const std::size_t at = (std::size_t(q / 2 ? 36 : 12) * 64 + (q % 2 ? 48 : 16)) * 3;
    const Rgb want = kQuadrants[std::size_t(q)];
    EXPECT_NEAR(uint8_t(rgb[at]), want.r, 24);
    EXPECT_NEAR(uint8_t(rgb[at + 1]), want.g, 24);
    EXPECT_NEAR(uint8_t(rgb[at + 2]), want.b, 24);
  }
}
