// A desktop recorded with the one terminal command, `lumavex-cli record NAME --screen`, on an
// Xvfb display of the test's own, judged as its viewer would: a landscape desktop with a colour in
// each quadrant is decoded with FFmpeg's own rotation (as players apply it) and each corner must
// hold its colour, turned only by the orientation setting; the numbered test clip played on the
// desktop must come out in order; the live status line on a terminal is replaced in place. And
// "Allow Other Computers" decides where the next receiver listens.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_test_support.h"
#include "movie_check.h"
#include "test_pattern.h"
#include "x11_canvas.h"
#include "xvfb_display.h"

using lumavex::test::checkMovie;
using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using lumavex::test::ownErrorLines;
using lumavex::test::ProgramRun;
using lumavex::test::Rgb;
using lumavex::test::runToEnd;
using lumavex::test::shell_output;
using lumavex::test::X11Canvas;
using lumavex::test::XvfbDisplay;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string& kCli = lumavex::test::kCliProgram;

// Red, green, blue, yellow: top left, top right, bottom left, bottom right.
constexpr std::array<Rgb, 4> kQuadrants = {Rgb{220, 30, 30}, Rgb{30, 200, 40}, Rgb{40, 40, 220}, Rgb{230, 220, 30}};

class DesktopRecording : public lumavex::test::CliHome {
 protected:
  void SetUp() override {
    CliHome::SetUp();
    // The desktop is the test's own X server (never a Wayland session the test may run in).
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
  }
  void TearDown() override {
    unsetenv("DISPLAY");
    CliHome::TearDown();
  }
  void defaults(const std::string& key, const std::string& kind, const std::string& value) {
    const ProgramRun run = runToEnd({kCli, "defaults", "write", key, kind, value}, 60s);
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

// A program run on a pseudo-terminal, as from a terminal window: all it wrote, and its exit status.
struct TerminalRun {
  std::string output;
  int status = -1;
};

TerminalRun runOnTerminal(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  TerminalRun run;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = ChildProcess::Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended and the terminal has no writer left
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The last line that names a movie (the command's last line is the movie's path).
std::string moviePath(const std::string& output) {
  std::string last;
  std::smatch match;
  const std::regex path(R"((/[^\r\n]*\.mov))");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), path); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  return last;
}

// The colour at (x, y) of a 64x64 picture decoded from the movie with FFmpeg's own rotation.
struct Picture {
  std::string rgb;  // 64 x 64 x 3
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 3;
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};

Picture pictureAsPlayed(const std::string& movie) {
  // No -noautorotate: the track's rotation is applied, as players do. A still desktop is sent as
  // one picture: the first is the one to look at.
  return {shell_output("ffmpeg -v error -i '" + movie +
                       "' -frames:v 1 -vf scale=64:64:flags=area -pix_fmt rgb24 -f rawvideo -")};
}

void expectColour(const Rgb& seen, const Rgb& want, const std::string& where) {
  EXPECT_NEAR(seen.r, want.r, 30) << where;
  EXPECT_NEAR(seen.g, want.g, 30) << where;
  EXPECT_NEAR(seen.b, want.b, 30) << where;
}

// The local address ("0100007F" loopback, "00000000" every address) on which a TCP port of this
// machine listens, from /proc/net/tcp; "" when none does.
std::string listeningAddress(const std::string& port) {
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", std::stoi(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(local.find(':') + 1) == hexPort) return local.substr(0, local.find(':'));
  }
  return "";
}

}  // namespace

TEST_F(DesktopRecording, AllowOtherComputersOpensTheNextReceiverToTheNetwork) {
  unsetenv("LUMAVEX_RECEIVER_NETWORK");
  const struct {
    const char* allowed;
    const char* address;
  } cases[] = {{"false", "0100007F"}, {"true", "00000000"}, {"false", "0100007F"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("allow_other_computers ") + c.allowed);
    defaults("allow_other_computers", "-bool", c.allowed);
    ChildProcess cli({kCli, "record", "Open"});
    std::vector<std::string> seen;
    const std::optional<std::string> port = lumavex::test::readUntil(cli, "port ", seen);
    ASSERT_TRUE(port) << cli.stderr_text();
    EXPECT_EQ(listeningAddress(port->substr(5)), c.address);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(deadline_in(60s)), 1);
  }
}

TEST_F(DesktopRecording, ALandscapeDesktopPlaysUprightAndTurnsOnlyByTheOrientationSetting) {
  const XvfbDisplay x("640x360x24");
  ASSERT_FALSE(x.name().empty()) << x.error();
  const X11Canvas canvas(x.name(), kQuadrants);
  ASSERT_EQ(canvas.error(), "");
  setenv("DISPLAY", x.name().c_str(), 1);

  const struct {
    int orientation;
    int width, height;              // of the picture as played
    std::array<int, 4> quadrantAt;  // which quadrant's colour each corner holds: TL, TR, BL, BR
  } cases[] = {
      {0, 640, 360, {0, 1, 2, 3}},  // upright, as the desktop shows it
      {90, 360, 640, {2, 0, 3, 1}},  // a quarter turn clockwise: the left column is now on top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("video_orientation " + std::to_string(c.orientation));
    defaults("video_orientation", "-int", std::to_string(c.orientation));
    const std::string name = "Corners " + std::to_string(c.orientation);
    const ProgramRun run = runToEnd({kCli, "record", name, "--screen", "--seconds", "3"}, 180s);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    const std::string movie = run.lines.back();
    ASSERT_TRUE(fs::exists(movie)) << movie;

    // The whole display at its own size is stored as it stands; the rotation is the setting's.
    const std::string stored = shell_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                            "-of csv=p=0:s=x '" + movie + "'");
    EXPECT_EQ(stored.rfind("640x360", 0), 0u) << stored;
    const std::string played = shell_output("ffmpeg -v error -i '" + movie +
                                            "' -frames:v 1 -f image2pipe -vcodec ppm - 2>/dev/null | head -c 15 | sed -n 2p");
    EXPECT_EQ(played, std::to_string(c.width) + " " + std::to_string(c.height) + "\n");

    const Picture picture = pictureAsPlayed(movie);
    ASSERT_EQ(picture.rgb.size(), 64u * 64 * 3);
    const std::array<std::pair<int, int>, 4> corners = {{{8, 8}, {56, 8}, {8, 56}, {56, 56}}};
    const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
    for (size_t corner = 0; corner < 4; ++corner) {
      expectColour(picture.at(corners[corner].first, corners[corner].second),
                   kQuadrants[static_cast<size_t>(c.quadrantAt[corner])], names[corner]);
    }
  }
}

TEST_F(DesktopRecording, OneCommandRecordsTheNumberedClipWithALiveStatusLine) {
  const XvfbDisplay x("640x360x24");
  ASSERT_FALSE(x.name().empty()) << x.error();
  setenv("DISPLAY", x.name().c_str(), 1);
  // The numbered test clip, played full screen on the desktop.
  const std::string clip = home() + "/numbered.h264";
  std::string error;
  ASSERT_TRUE(lumavex::mirror::write_test_pattern(clip, {640, 360, 30}, 30 * 30, error)) << error;
  ChildProcess player({"/usr/bin/env", "SDL_AUDIODRIVER=dummy", "ffplay", "-v", "error", "-an", "-noborder", "-left",
                       "0", "-top", "0", "-x", "640", "-y", "360", "-window_title", "numbered", "-framerate", "30",
                       "-f", "h264", clip});
  // Its window is up once xdotool finds it on the display.
  std::string found;
  const auto deadline = deadline_in(60s);
  while (found.find_first_of("0123456789") == std::string::npos && ChildProcess::Clock::now() < deadline) {
    found = shell_output("xdotool search --name numbered 2>&1");
    if (player.wait(ChildProcess::Clock::now() + 100ms)) break;  // the player ended: no window will come
  }
  ASSERT_NE(found.find_first_of("0123456789"), std::string::npos) << found << player.stderr_text();

  const TerminalRun run = runOnTerminal({kCli, "record", "Desk", "--screen", "--seconds", "5"}, 180s);
  ASSERT_EQ(run.status, 0) << run.output;

  // The status line is replaced in place: every status text is drawn over the last one (carriage
  // return, erase), never on a line of its own, and it moves from recording to exporting.
  const std::regex status(R"(([^\n]{0,8})(recording \d+ s|exporting \d+ %): \d+ pictures)");
  int drawn = 0;
  bool exporting = false;
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), status); it != std::sregex_iterator();
       ++it) {
    ++drawn;
    EXPECT_NE((*it)[1].str().find("\r\033[K"), std::string::npos) << "a status on a line of its own: " << it->str();
    exporting |= (*it)[2].str().rfind("exporting", 0) == 0;
  }
  EXPECT_GE(drawn, 5) << run.output;
  EXPECT_TRUE(exporting) << run.output;
  EXPECT_NE(run.output.find("recording 4 s: "), std::string::npos) << run.output;

  const std::string movie = moviePath(run.output);
  ASSERT_TRUE(fs::exists(movie)) << run.output;
  const auto check = checkMovie(movie);
  // About five seconds of numbered pictures in their order. The player on a busy machine skips
  // pictures the screen then never shows, so gaps are allowed; of the 30 a second it plays, at
  // least half reach the movie.
  EXPECT_NEAR(check.seconds("duration"), 5.0, 1.0) << check.report;
  EXPECT_EQ(check.count("numbered"), check.count("pictures")) << check.report;
  EXPECT_EQ(check.count("out_of_order"), 0) << check.report;
  EXPECT_GE(check.count("distinct"), 75) << check.report;
}

TEST_F(DesktopRecording, WrongCommandsEndWithOneLineNamingTheCause) {
  std::ofstream(documents_ + "/Taken.mov") << "x";
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string message;
  } cases[] = {
      {{kCli, "record", "Taken", "--screen", "--seconds", "5"},
       1,
       "lumavex-cli: There already is a recording named \"Taken\"!"},
      {{kCli, "record", "Fine", "--screen", "--seconds", "0"},
       2,
       "lumavex-cli: record: --seconds takes a whole number from 1 to 86400, not \"0\""},
      {{kCli, "record", "Fine", "--seconds", "5"}, 2, "lumavex-cli: record: --seconds is for --screen recordings"},
      {{kCli, "record", "Fine", "--loud"}, 2, "lumavex-cli: record: unknown option --loud"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runToEnd(c.argv, 60s);
    EXPECT_EQ(run.status, c.status) << c.argv[2];
    EXPECT_EQ(ownErrorLines(run.err), std::vector<std::string>{c.message});
  }
  EXPECT_FALSE(fs::exists(documents_ + "/Fine.mov"));
  // The help and the version answer on stdout and succeed.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{kCli, "--help"}, {kCli, "record", "--help"}, {kCli, "--version"}}) {
    const ProgramRun run = runToEnd(argv, 60s);
    EXPECT_EQ(run.status, 0) << argv.back();
    EXPECT_FALSE(run.lines.empty());
  }
  EXPECT_EQ(runToEnd({kCli, "--version"}, 60s).lines, std::vector<std::string>{"lumavex-cli 1.0.0"});
  bool screenDescribed = false;
  for (const auto& line : runToEnd({kCli, "record", "--help"}, 60s).lines)
    screenDescribed |= line.find("--screen") != std::string::npos;
  EXPECT_TRUE(screenDescribed);
}
