// lumavex-cli as a person runs it: the real program with its own engine and receiver, and the
// real sender mirroring its numbered test pattern to the port it prints; the movies are judged by
// the pictures they hold (lumavex-moviecheck). Each test has its own LUMAVEX_HOME.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TemporaryHome.h"
#include "child_process.h"
#include "cli_test_support.h"
#include "movie_check.h"
#include "xvfb_display.h"

using lumavex::test::ChildProcess;
using lumavex::test::checkMovie;
using lumavex::test::holdsEveryPictureInOrder;
using lumavex::test::deadline_in;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using lumavex::test::ownErrorLines;
using lumavex::test::ProgramRun;
using lumavex::test::readUntil;
using lumavex::test::runToEnd;

const std::string& kCli = lumavex::test::kCliProgram;
const std::string& kSender = lumavex::test::kSenderProgram;

class LumavexCli : public lumavex::test::CliHome {};

}  // namespace

TEST_F(LumavexCli, RefusedNamesEndWithOneClearLine) {
  std::ofstream(documents_ + "/Taken.mov") << "x";
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"", "lumavex-cli: a recording needs a name"},
      {"Taken", "lumavex-cli: There already is a recording named \"Taken\"!"},
      {"../outside", "lumavex-cli: the name \"../outside\" would leave the documents folder; choose a plain name"},
      {"..", "lumavex-cli: the name \"..\" would leave the documents folder; choose a plain name"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runToEnd({kCli, "record", c.name}, 60s);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(ownErrorLines(run.err), std::vector<std::string>{c.message});
  }
  EXPECT_FALSE(fs::exists(home() + "/data/outside.mov"));
}

TEST_F(LumavexCli, RecordsAMirroringSessionUntilInterrupted) {
  ChildProcess cli({kCli, "record", "Clip"});
  std::vector<std::string> seen;
  const std::optional<std::string> portLine = readUntil(cli, "port ", seen);
  ASSERT_TRUE(portLine) << cli.stderr_text();
  ChildProcess sender({kSender, "--to", "127.0.0.1:" + portLine->substr(5), "--test-pattern"});
  ASSERT_TRUE(readUntil(cli, "recording 2 s", seen)) << cli.stderr_text();
  cli.signal(SIGINT);
  while (auto line = cli.read_line(deadline_in(120s))) seen.push_back(*line);
  ASSERT_EQ(cli.wait(deadline_in(60s)), 0) << cli.stderr_text();
  // The sender sees the receiver go and ends by itself, with its one line.
  EXPECT_TRUE(lumavex::test::endsWith(sender, {1}, deadline_in(30s)));

  const std::string movie = fs::canonical(documents_).string() + "/Clip.mov";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), movie);
  EXPECT_TRUE(fs::exists(movie));
  bool duration = false, size = false;
  for (const auto& line : seen) {
    duration |= line.rfind("duration ", 0) == 0;
    size |= line.rfind("size ", 0) == 0;
  }
  EXPECT_TRUE(duration && size);
  // Two seconds were announced before the interrupt: every picture in its turn, and at least
  // half of those seconds' pictures on a busy machine.
  const auto check = checkMovie(movie);
  EXPECT_TRUE(holdsEveryPictureInOrder(check));
  EXPECT_GE(check.count("distinct"), 30) << check.report;
  EXPECT_FALSE(fs::exists(documents_ + "/Clip-1.mov"));
  EXPECT_FALSE(fs::exists(documents_ + "/audio.wav"));
}

TEST_F(LumavexCli, InterruptedBeforeMirroringRecordsNothing) {
  ChildProcess cli({kCli, "record", "Never"});
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(cli, "port ", seen)) << cli.stderr_text();
  cli.signal(SIGTERM);
  EXPECT_EQ(cli.wait(deadline_in(60s)), 1);
  EXPECT_EQ(ownErrorLines(cli.stderr_text()),
            std::vector<std::string>{"lumavex-cli: stopped before mirroring began; nothing was recorded"});
  EXPECT_FALSE(fs::exists(documents_ + "/Never.mov"));
}

// A movie that cannot be started ends the session at once with its reason, and the program
// with it: it never waits for a recording that cannot happen, and a signal still ends it.
TEST_F(LumavexCli, AMovieThatCannotBeStartedEndsTheProgramWithItsReason) {
  const struct {
    const char* name;
    std::function<void(const std::string& documents)> prepare;
    const char* reason;
  } cases[] = {
      {"a directory where the intermediate movie goes",
       [](const std::string& documents) { fs::create_directories(documents + "/Blocked-1.mov"); },
       "lumavex-cli: the movie cannot be written: cannot create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(documents_);
    ChildProcess cli({kCli, "record", "Blocked"});
    std::vector<std::string> seen;
    const std::optional<std::string> portLine = readUntil(cli, "port ", seen);
    ASSERT_TRUE(portLine) << cli.stderr_text();
    // The sender is told the size and rate itself: the receiver's announcement may be unusable.
    ChildProcess sender({kSender, "--to", "127.0.0.1:" + portLine->substr(5), "--test-pattern", "--size", "640x360",
                         "--fps", "30", "--seconds", "30"});
    const ProgramRun run = finishRun(cli);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> own = ownErrorLines(run.err);
    ASSERT_EQ(own.size(), 1u) << run.err;
    EXPECT_EQ(own[0].rfind(c.reason, 0), 0u) << own[0];
    EXPECT_FALSE(fs::exists(documents_ + "/Blocked.mov"));
    // The receiver went with the session: the sender's connection ends long before its 30 s.
    EXPECT_TRUE(sender.wait(deadline_in(30s)).has_value());
  }
}

TEST_F(LumavexCli, DemoEndsWithTheFinishedMoviesPath) {
  const ProgramRun run = runToEnd({kCli, "demo", "--seconds", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().rfind(fs::canonical(documents_).string() + "/Demo ", 0), 0u) << run.lines.back();
  EXPECT_TRUE(fs::exists(run.lines.back()));
  // Two seconds of the pattern at 30 pictures a second (at least half of them on a busy machine).
  const auto check = checkMovie(run.lines.back());
  EXPECT_TRUE(holdsEveryPictureInOrder(check));
  EXPECT_GE(check.count("distinct"), 30) << check.report;
  // Its sound: the microphone's tone (440 Hz) and a generated desktop tone (1 kHz), mixed, each
  // at the level it was generated at (FFmpeg's sine: -21 dB RMS).
  for (int tone : {440, 1000}) EXPECT_NEAR(lumavex::test::bandLevel(run.lines.back(), tone, 0.3, 1.5), -21.1, 3.0) << tone;
}

TEST_F(LumavexCli, DefaultsChangeWhatTheAppReads) {
  EXPECT_EQ(runToEnd({kCli, "defaults", "read", "fps_value"}).lines, std::vector<std::string>{"30"});
  EXPECT_EQ(runToEnd({kCli, "defaults", "write", "fps_value", "-int", "24"}).status, 0);
  EXPECT_EQ(runToEnd({kCli, "defaults", "read", "fps_value"}).lines, std::vector<std::string>{"24"});
  EXPECT_EQ(runToEnd({kCli, "defaults", "delete", "fps_value"}).status, 0);
  EXPECT_EQ(runToEnd({kCli, "defaults", "read", "fps_value"}).lines, std::vector<std::string>{"30"});
  const ProgramRun refused = runToEnd({kCli, "defaults", "write", "fps_value", "-int", "fast"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(ownErrorLines(refused.err).size(), 1u);
}

// Without LUMAVEX_DISPLAY_SIZE the recording takes the shape of the X display being recorded:
// on a 1280x900 display the movie is 1280x900 scaled by the resolution setting (the whole
// display by default), not a built-in 16:9 size. A sender that ends normally sees the session closed in
// order and ends with status 0, and neither side prints an error.
TEST_F(LumavexCli, RecordsAtTheXDisplaysShapeAndEndsCleanlyWithTheSender) {
  lumavex::test::XvfbDisplay display("1280x900x24");
  ASSERT_FALSE(display.name().empty()) << display.error();
  unsetenv("LUMAVEX_DISPLAY_SIZE");
  setenv("DISPLAY", display.name().c_str(), 1);
  ChildProcess cli({kCli, "record", "Shape"});
  std::vector<std::string> seen;
  const std::optional<std::string> portLine = readUntil(cli, "port ", seen);
  ASSERT_TRUE(portLine) << cli.stderr_text();
  // The sender takes the size the receiver announces: the display's.
  ChildProcess sender({kSender, "--to", "127.0.0.1:" + portLine->substr(5), "--test-pattern", "--seconds", "3"});
  const ProgramRun sent = finishRun(sender, 120s);
  const ProgramRun recorded = finishRun(cli, 180s);
  unsetenv("DISPLAY");
  EXPECT_EQ(sent.status, 0) << sent.err;
  // The sender's own lines are its report (frames sent, when the stream began), no error.
  std::istringstream senderLines(sent.err);
  for (std::string line; std::getline(senderLines, line);) {
    if (line.rfind("lumavex-mirror: ", 0) != 0) continue;
    EXPECT_TRUE(line.rfind("lumavex-mirror: sent ", 0) == 0 || line.rfind("lumavex-mirror: stream started", 0) == 0)
        << line;
  }
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_TRUE(ownErrorLines(recorded.err).empty()) << recorded.err;

  const std::string movie = fs::canonical(documents_).string() + "/Shape.mov";
  ASSERT_TRUE(fs::exists(movie));
  // The child is started without a PATH search: ffprobe is found here.
  std::string ffprobe = "ffprobe";
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (fs::exists(std::string(dir) + "/ffprobe")) {
      ffprobe = std::string(dir) + "/ffprobe";
      break;
    }
  }
  const ProgramRun probe = runToEnd({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=width,height", "-of", "csv=p=0", movie});
  ASSERT_EQ(probe.status, 0) << probe.err;
  ASSERT_FALSE(probe.lines.empty());
  EXPECT_EQ(probe.lines.front().substr(0, probe.lines.front().find_last_not_of(',') + 1), "1280,900");
  EXPECT_GE(checkMovie(movie).count("distinct"), 30);
}
