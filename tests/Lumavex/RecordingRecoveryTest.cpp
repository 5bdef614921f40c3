// A recording outlives the process that made it, and only one process records at a time:
// lumavex-cli as a person runs it, killed with SIGKILL mid-recording, started again, and started
// twice at once. The real sender mirrors its numbered test pattern to it, and the movies are read
// back picture by picture; each test has its own LUMAVEX_HOME.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MediaTestSupport.h"
#include "TemporaryHome.h"
#include "child_process.h"
#include "cli_test_support.h"
#include "movie_check.h"

using lumavex::test::checkMovie;
using lumavex::test::ChildProcess;
using lumavex::test::endsWith;
using lumavex::test::holdsEveryPictureInOrder;
using lumavex::test::deadline_in;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using lumavex::test::finishRun;
using lumavex::test::ProgramRun;

const std::string& kCli = lumavex::test::kCliProgram;
const std::string& kSender = lumavex::test::kSenderProgram;

// Reads stdout lines until one starts with `prefix`.
std::optional<std::string> readUntil(ChildProcess& child, const std::string& prefix) {
  std::vector<std::string> seen;
  return lumavex::test::readUntil(child, prefix, seen);
}

std::vector<std::string> ownLines(const std::string& err) { return lumavex::test::ownErrorLines(err); }

class RecordingRecovery : public lumavex::test::CliHome {
 protected:
  // lumavex-cli recording NAME with the real sender mirroring to it; returns once it records.
  struct Recording {
    std::unique_ptr<ChildProcess> cli;
    std::unique_ptr<ChildProcess> sender;
    std::chrono::steady_clock::time_point started;
  };
  Recording startRecording(const std::string& name, const std::vector<std::string>& senderExtra = {}) {
    Recording r;
    r.cli = std::make_unique<ChildProcess>(std::vector<std::string>{kCli, "record", name});
    const auto port = readUntil(*r.cli, "port ");
    EXPECT_TRUE(port) << r.cli->stderr_text();
    if (!port) return r;
    std::vector<std::string> argv{kSender, "--to", "127.0.0.1:" + port->substr(5), "--test-pattern"};
    argv.insert(argv.end(), senderExtra.begin(), senderExtra.end());
    r.sender = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(readUntil(*r.cli, "recording \"" + name + "\"")) << r.cli->stderr_text();
    r.started = std::chrono::steady_clock::now();
    return r;
  }
};

}  // namespace

TEST_F(RecordingRecovery, AKilledRecordingIsFinishedAtTheNextStartAndToldOnce) {
  // The desktop's sound is recorded too (a 1 kHz tone as what the computer plays).
  setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", "lavfi:sine=frequency=1000:sample_rate=44100", 1);
  Recording recording = startRecording("Killed");
  unsetenv("LUMAVEX_DESKTOP_AUDIO_INPUT");
  ASSERT_TRUE(recording.sender);
  ASSERT_TRUE(readUntil(*recording.cli, "recording 4 s"));
  recording.cli->signal(SIGKILL);
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - recording.started).count();
  ASSERT_EQ(recording.cli->wait(deadline_in(30s)), 128 + SIGKILL);
  // Its receiver went with the recording: the sender ends with its one line.
  EXPECT_TRUE(endsWith(*recording.sender, {1}, deadline_in(30s)));
  ASSERT_TRUE(fs::exists(documents_ + "/Killed-1.mov"));

  // Any later start finds it: here one that only reads a setting.
  ChildProcess next({kCli, "defaults", "read", "fps_value"});
  const ProgramRun first = finishRun(next);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.lines, std::vector<std::string>{"30"});
  const std::string movie = fs::canonical(documents_).string() + "/Killed.mov";
  EXPECT_EQ(ownLines(first.err),
            std::vector<std::string>{"lumavex-cli: the interrupted recording \"Killed\" was recovered: " + movie});
  // Its length is what was recorded before the kill, to within the last fragment (one second).
  EXPECT_NEAR(lumavex::test::probeStream(movie, "v")["duration"].toString().toDouble(), recorded, 1.0);
  EXPECT_NEAR(lumavex::test::probeStream(movie, "a")["duration"].toString().toDouble(), recorded, 1.0);
  // Both sounds, mixed, each at its level (FFmpeg's sine: 1/8 of full scale, -21 dB RMS).
  EXPECT_NEAR(lumavex::test::bandLevel(movie, 440, 0.3, recorded - 1.3), -21.1, 3.0);
  EXPECT_NEAR(lumavex::test::bandLevel(movie, 1000, 0.3, recorded - 1.3), -21.1, 3.0);
  // The pictures of those seconds, from the first on, in order: at least two seconds' worth at
  // 30 a second, whatever the last fragment and a slow sender took.
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(movie), {.firstAtMost = 0, .lastAtLeast = 60}));
  EXPECT_FALSE(fs::exists(documents_ + "/Killed-1.mov"));
  EXPECT_FALSE(fs::exists(documents_ + "/audio.wav"));
  EXPECT_FALSE(fs::exists(documents_ + "/desktop-audio.wav"));

  ChildProcess again({kCli, "defaults", "read", "fps_value"});
  const ProgramRun second = finishRun(again);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(ownLines(second.err).empty()) << second.err;
}

// Killed while paused: the next start finishes it like any other, and it holds what was recorded
// before the pause, its pictures up to the pause itself (the writer sends out what it holds when
// paused, not only up to the last key frame), and no sound of the pause.
TEST_F(RecordingRecovery, ARecordingKilledWhilePausedIsRecovered) {
  Recording recording = startRecording("Paused");
  ASSERT_TRUE(recording.sender);
  ASSERT_TRUE(readUntil(*recording.cli, "recording 3 s"));
  recording.cli->signal(SIGUSR1);
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - recording.started).count();
  ASSERT_TRUE(readUntil(*recording.cli, "paused"));
  std::this_thread::sleep_for(2s);  // paused: mirroring goes on, nothing is recorded
  recording.cli->signal(SIGKILL);
  ASSERT_EQ(recording.cli->wait(deadline_in(30s)), 128 + SIGKILL);
  EXPECT_TRUE(recording.sender->wait(deadline_in(30s)).has_value());

  ChildProcess next({kCli, "defaults", "read", "fps_value"});
  const ProgramRun first = finishRun(next);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string movie = fs::canonical(documents_).string() + "/Paused.mov";
  EXPECT_EQ(ownLines(first.err),
            std::vector<std::string>{"lumavex-cli: the interrupted recording \"Paused\" was recovered: " + movie});
  EXPECT_NEAR(lumavex::test::probeStream(movie, "a")["duration"].toString().toDouble(), recorded, 0.3);
  const lumavex::test::MovieCheck check = lumavex::test::checkMovie(movie);
  EXPECT_TRUE(lumavex::test::holdsEveryPictureInOrder(check));
  EXPECT_GE(check.count("last") - check.count("first"), static_cast<int64_t>((recorded - 0.4) * 30)) << check.report;
  EXPECT_FALSE(fs::exists(documents_ + "/Paused-1.mov"));
}

TEST_F(RecordingRecovery, ARecordingInAnotherProcessIsNeitherRecoveredNorJoined) {
  Recording recording = startRecording("First");
  ASSERT_TRUE(recording.sender);

  ChildProcess second({kCli, "record", "Second"});
  const ProgramRun refused = finishRun(second);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(ownLines(refused.err), std::vector<std::string>{
                                       "lumavex-cli: another Lumavex program is recording; only one recording can "
                                       "run at a time"});
  EXPECT_FALSE(fs::exists(documents_ + "/First.mov"));  // the running recording was left alone

  // SIGTERM finishes the first one as a stop would.
  ASSERT_TRUE(readUntil(*recording.cli, "recording 2 s"));
  recording.cli->signal(SIGTERM);
  const ProgramRun first = finishRun(*recording.cli);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_FALSE(first.lines.empty());
  EXPECT_EQ(first.lines.back(), fs::canonical(documents_).string() + "/First.mov");
  EXPECT_GT(lumavex::test::probeDuration(first.lines.back()), 1.5);
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(first.lines.back()), {.firstAtMost = 0, .lastAtLeast = 30}));
  EXPECT_TRUE(endsWith(*recording.sender, {1}, deadline_in(30s)));
  EXPECT_FALSE(fs::exists(documents_ + "/Second.mov"));
}

TEST_F(RecordingRecovery, AMicrophoneThatCannotRecordStillFinishesTheMovie) {
  ChildProcess write({kCli, "defaults", "write", "samplerate_value", "-int", "1"});
  ASSERT_EQ(finishRun(write).status, 0);
  Recording recording = startRecording("Stuck", {"--seconds", "3"});
  ASSERT_TRUE(recording.sender);
  const ProgramRun finished = finishRun(*recording.cli);
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(ownLines(finished.err),
            std::vector<std::string>{
                "lumavex-cli: the microphone cannot be recorded: unsupported sample rate; the movie will have no sound"});
  const std::string movie = fs::canonical(documents_).string() + "/Stuck.mov";
  EXPECT_EQ(finished.lines.back(), movie);
  EXPECT_TRUE(lumavex::test::probeStream(movie, "a").isEmpty());
  EXPECT_GT(lumavex::test::probeDuration(movie), 2.0);
  // Every picture the sender sent, bar what the decoder held at the end.
  EXPECT_TRUE(endsWith(*recording.sender, {0, 1}, deadline_in(30s)));
  EXPECT_TRUE(holdsEveryPictureInOrder(
      checkMovie(movie), {.firstAtMost = 0, .lastAtLeast = lumavex::test::lastPictureKept(recording.sender->stderr_text())}));
  EXPECT_FALSE(fs::exists(documents_ + "/Stuck-1.mov"));
}

TEST_F(RecordingRecovery, AvahisCompatibilityWarningIsNotShown) {
  // ctest sets Avahi's switch for every test; a user's shell does not.
  unsetenv("AVAHI_COMPAT_NOWARN");
  ChildProcess cli({kCli, "record", "Quiet"});
  const auto port = readUntil(cli, "port ");
  setenv("AVAHI_COMPAT_NOWARN", "1", 1);
  ASSERT_TRUE(port) << cli.stderr_text();
  cli.signal(SIGTERM);
  const ProgramRun finished = finishRun(cli);
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err.find("WARNING"), std::string::npos) << finished.err;
}
