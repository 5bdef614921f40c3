// Pausing a recording, end to end: lumavex-cli with its own engine and receiver records the real
// sender's numbered test pattern, with a microphone that plays two short tones (a file, paced to
// the clock as a microphone is), and is paused with SIGUSR1 and resumed with SIGUSR2. The
// finished movies are read back as a viewer sees them: the time paused is left out, the numbered
// pictures jump once and are otherwise all there in order, and the sound has no gap and stays in
// step with the pictures, in the pass-through and in the decode-and-encode path.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MediaTestSupport.h"
#include "child_process.h"
#include "cli_test_support.h"
#include "movie_check.h"

using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const std::string& kCli = lumavex::test::kCliProgram;
const std::string& kSender = lumavex::test::kSenderProgram;
const std::string kMovieCheck = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-moviecheck/lumavex-moviecheck";
constexpr int kFps = 30;
constexpr double kFrame = 1.0 / kFps;
// The microphone's two tones begin this long after it started: one before the pause, one after.
constexpr double kFirstTone = 1.5;
constexpr double kSecondTone = 8.5;
constexpr const char* kPassThroughLine = "ScreenRecorder: recording the mirrored stream as it arrives";
constexpr const char* kDecodeLine = "ScreenRecorder: decoding and encoding the mirrored stream";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the test does to the running recording, in order.
struct Action {
  enum Kind { untilRecorded, pause, resume, hold, stop } kind;
  double value = 0;  // untilRecorded: the recorded second to reach; hold: seconds to wait
};

// The presentation time of every picture of the movie's video, in order.
std::vector<double> pictureTimes(const std::string& movie) {
  std::string out;
  lumavex::test::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                             "-of", "csv=p=0", movie},
                            &out);
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

// Every number lumavex-moviecheck reads, in presentation order.
std::vector<uint32_t> pictureNumbers(const std::string& movie) {
  std::string out;
  lumavex::test::runProgram({kMovieCheck, "--numbers", movie}, &out);
  std::vector<uint32_t> numbers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("numbers", 0) != 0) continue;
    std::istringstream values(line.substr(7));
    for (uint32_t n; values >> n;) numbers.push_back(n);
  }
  return numbers;
}

// The movie's sound as mono samples at `rate`.
std::vector<float> soundSamples(const std::string& movie, int rate) {
  std::string out;
  lumavex::test::runProgram({"ffmpeg", "-v", "error", "-i", movie, "-map", "0:a", "-ac", "1", "-ar",
                             std::to_string(rate), "-f", "f32le", "-"},
                            &out);
  std::vector<float> samples(out.size() / sizeof(float));
  std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
  return samples;
}

// Where each tone begins, in seconds: a loud sample after at least a quarter second of quiet.
std::vector<double> toneStarts(const std::vector<float>& samples, int rate) {
  std::vector<double> starts;
  size_t quietSince = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 0.05f) continue;
    if (i - quietSince >= static_cast<size_t>(rate / 4)) starts.push_back(static_cast<double>(i) / rate);
    quietSince = i + 1;
  }
  return starts;
}

// The longest stretch of samples, in seconds, that is silent although a tone should sound: the
// tones here last half a second, so a gap inside one shows as a run of zeros within it.
double longestSilenceWithin(const std::vector<float>& samples, int rate, double from, double to) {
  size_t longest = 0, run = 0;
  for (size_t i = static_cast<size_t>(from * rate); i < std::min(samples.size(), static_cast<size_t>(to * rate)); ++i) {
    run = samples[i] == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / rate;
}

class PausedRecording : public lumavex::test::CliHome {
 protected:
  void SetUp() override {
    CliHome::SetUp();
    // Silence with a 1 kHz tone of half a second at each of the two times.
    tones_ = home() + "/tones.wav";
    std::string err;
    char expression[200];
    std::snprintf(expression, sizeof expression,
                  "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*(between(t,%.2f,%.2f)+between(t,%.2f,%.2f))':s=44100",
                  kFirstTone, kFirstTone + 0.5, kSecondTone, kSecondTone + 0.5);
    ASSERT_EQ(lumavex::test::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expression, "-t", "40",
                                         "-c:a", "pcm_f32le", tones_},
                                        nullptr, &err),
              0)
        << err;
    setenv("LUMAVEX_AUDIO_INPUT", ("file:" + tones_).c_str(), 1);
    defaults("fps_value", "-int", std::to_string(kFps));
  }

  struct Recording {
    int status = -1;
    std::string movie;  // the last line: the finished movie's path
    std::string out, err;
    double wallSeconds = 0;    // from the start of recording to the stop, as the test saw them
    double pausedSeconds = 0;  // of that, paused
  };

  // Records `name` from the sender's test pattern, doing `actions` to the recording once it runs.
  Recording record(const std::string& name, const std::vector<Action>& actions) {
    Recording result;
    ChildProcess cli({kCli, "record", name});
    const auto until = deadline_in(180s);
    std::vector<std::string> seen;
    const std::optional<std::string> port = lumavex::test::readUntil(cli, "port ", seen);
    for (const std::string& line : seen) result.out += line + "\n";
    if (!port) {
      ADD_FAILURE() << "no port: " << cli.stderr_text();
      return result;
    }
    ChildProcess sender({kSender, "--to", "127.0.0.1:" + port->substr(5), "--test-pattern"});
    auto nextLine = [&]() -> std::optional<std::string> {
      std::optional<std::string> line = cli.read_line(until);
      if (line) result.out += *line + "\n";
      return line;
    };
    // Recording has begun when the CLI says so.
    for (std::optional<std::string> line; (line = nextLine());)
      if (line->rfind("recording \"", 0) == 0) break;
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> pausedAt;
    Clock::time_point stoppedAt = start;
    for (const Action& action : actions) {
      switch (action.kind) {
        case Action::untilRecorded:
          for (std::optional<std::string> line; (line = nextLine());) {
            int second = -1;
            if (std::sscanf(line->c_str(), "recording %d s:", &second) == 1 && second >= action.value &&
                line->find("(paused)") == std::string::npos)
              break;
          }
          break;
        case Action::pause:
          cli.signal(SIGUSR1);
          if (!pausedAt) pausedAt = Clock::now();
          break;
        case Action::resume:
          cli.signal(SIGUSR2);
          if (pausedAt) result.pausedSeconds += seconds(Clock::now() - *pausedAt);
          pausedAt.reset();
          break;
        case Action::hold: std::this_thread::sleep_for(std::chrono::duration<double>(action.value)); break;
        case Action::stop:
          cli.signal(SIGINT);
          stoppedAt = Clock::now();
          if (pausedAt) result.pausedSeconds += seconds(stoppedAt - *pausedAt);
          break;
      }
    }
    result.wallSeconds = seconds(stoppedAt - start);
    while (nextLine()) {
    }
    result.status = cli.wait(deadline_in(60s)).value_or(-1);
    sender.signal(SIGTERM);
    sender.wait(deadline_in(30s));
    result.err = cli.stderr_text();
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) result.movie = line;
    return result;
  }

  std::string tones_;
};

}  // namespace

// Recorded for about three seconds, paused for three, then recorded again until about six seconds
// are in the movie: the movie is the recorded time long (three seconds shorter than the wall
// time), its pictures jump once by the pause's worth of numbers (in pass-through up to a second
// more: it resumes at the sender's next key frame), and the sound is there without a gap,
// the second tone arriving with the picture that was on screen when it sounded.
TEST_F(PausedRecording, APauseIsLeftOutAndPicturesAndSoundStayInStep) {
  const struct {
    const char* name;
    const char* resolution;  // resolution_key: "4" keeps the display's size, "2" halves it
    const char* modeLine;
    double extraJump;  // seconds of numbers beyond the pause that may be missing
    bool tonesOnTheDesktop;  // the tones are the desktop's sound, the microphone is silent
  } cases[] = {
      {"PassThrough", "4", kPassThroughLine, 1.0, false},
      {"Decoded", "2", kDecodeLine, 0.2, false},
      {"DesktopSound", "4", kPassThroughLine, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults("resolution_key", "-string", c.resolution);
    // The desktop's sound pauses with the microphone: with the tones played by the desktop, they
    // must keep the same places in the movie.
    if (c.tonesOnTheDesktop) {
      setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", ("file:" + tones_).c_str(), 1);
      setenv("LUMAVEX_AUDIO_INPUT", "lavfi:anullsrc=r=44100:cl=mono", 1);
    }
    const Recording run = record(c.name, {{Action::untilRecorded, 3},
                                          {Action::pause},
                                          {Action::hold, 3.0},
                                          {Action::resume},
                                          {Action::untilRecorded, 7},
                                          {Action::stop}});
    if (c.tonesOnTheDesktop) {
      unsetenv("LUMAVEX_DESKTOP_AUDIO_INPUT");
      setenv("LUMAVEX_AUDIO_INPUT", ("file:" + tones_).c_str(), 1);
    }
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(run.movie)) << run.out;
    EXPECT_NE(run.err.find(c.modeLine), std::string::npos) << run.err;
    if (c.tonesOnTheDesktop)
      EXPECT_EQ(run.err.find("the desktop's sound was not recorded"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\npaused\n"), std::string::npos) << run.out;
    // The live status line, one plain line per change here: "paused 3 s: ...".
    EXPECT_NE(run.out.find("\npaused "), std::string::npos) << "the progress says it is paused: " << run.out;
    EXPECT_NE(run.out.find("\nresumed\n"), std::string::npos) << run.out;

    // The movie holds the recorded time: the wall time less the pause.
    const double movieSeconds = lumavex::test::probeDuration(run.movie);
    EXPECT_NEAR(run.pausedSeconds, 3.0, 0.3);
    EXPECT_NEAR(movieSeconds, run.wallSeconds - run.pausedSeconds, 0.35)
        << "wall " << run.wallSeconds << " s, paused " << run.pausedSeconds << " s";
    // The length rule: the video lasts as long as the sound.
    const QJsonObject video = lumavex::test::probeStream(run.movie, "v");
    const QJsonObject audio = lumavex::test::probeStream(run.movie, "a");
    EXPECT_NEAR(video["duration"].toString().toDouble(), audio["duration"].toString().toDouble(), kFrame);

    // Every picture is numbered and in order; the numbers jump once, by the pause.
    const lumavex::test::MovieCheck check = lumavex::test::checkMovie(run.movie);
    EXPECT_EQ(check.count("out_of_order"), 0) << check.report;
    EXPECT_EQ(check.count("numbered"), check.count("pictures")) << check.report;
    const std::string missing = check.fields.count("missing") ? check.fields.at("missing") : "";
    unsigned from = 0, to = 0;
    ASSERT_EQ(std::sscanf(missing.c_str(), "%*d %u-%u", &from, &to), 2) << check.report;
    EXPECT_EQ(missing.find(','), std::string::npos) << "one jump only: " << check.report;
    const double jump = (to - from + 1) * kFrame;
    EXPECT_GE(jump, run.pausedSeconds - 4 * kFrame) << check.report;
    EXPECT_LE(jump, run.pausedSeconds + c.extraJump + 4 * kFrame) << check.report;

    // The sound: both tones, the second one the recorded time after the first (no gap, nothing
    // doubled), whole, and each with the picture that was on screen when it sounded: the
    // pictures between the two tones' are the seven seconds' worth that the sender sent.
    constexpr int kRate = 8000;
    const std::vector<float> samples = soundSamples(run.movie, kRate);
    const std::vector<double> tones = toneStarts(samples, kRate);
    ASSERT_EQ(tones.size(), 2u) << "tones at the recorded times";
    EXPECT_NEAR(tones[1] - tones[0], kSecondTone - kFirstTone - run.pausedSeconds, 0.1);
    EXPECT_LT(longestSilenceWithin(samples, kRate, tones[1] + 0.01, tones[1] + 0.45), 0.005);
    const std::vector<double> times = pictureTimes(run.movie);
    const std::vector<uint32_t> numbers = pictureNumbers(run.movie);
    ASSERT_EQ(times.size(), numbers.size());
    auto shownAt = [&](double t) {
      const auto after = std::upper_bound(times.begin(), times.end(), t + 1e-6);
      return numbers[std::max<ptrdiff_t>(0, after - times.begin() - 1)];
    };
    const double between = static_cast<double>(shownAt(tones[1])) - shownAt(tones[0]);
    std::fprintf(stderr,
                 "%s: wall %.2f s, paused %.2f s, movie %.2f s; numbers %u-%u missing; tones at %.3f s and %.3f s "
                 "with pictures %u and %u (%.0f apart, %.0f expected)\n",
                 c.name, run.wallSeconds, run.pausedSeconds, movieSeconds, from, to, tones[0], tones[1],
                 shownAt(tones[0]), shownAt(tones[1]), between, (kSecondTone - kFirstTone) * kFps);
    EXPECT_NEAR(between, (kSecondTone - kFirstTone) * kFps, 2.0)
        << "pictures " << shownAt(tones[0]) << " and " << shownAt(tones[1]) << " with the tones at " << tones[0]
        << " s and " << tones[1] << " s";
  }
}

// Pausing at awkward moments: a stop right after a pause, two pauses, a stop while paused. Each
// finishes a movie that plays, without a decoding error, whose pictures are in order and whose
// length is the recorded time.
TEST_F(PausedRecording, EveryOrderOfPauseResumeAndStopFinishesAPlayableMovie) {
  const struct {
    const char* name;
    const char* resolution;
    std::vector<Action> actions;
  } cases[] = {
      {"PauseThenStop", "4", {{Action::untilRecorded, 2}, {Action::pause}, {Action::stop}}},
      {"TwoPauses",
       "2",
       {{Action::untilRecorded, 1},
        {Action::pause},
        {Action::hold, 1.5},
        {Action::resume},
        {Action::untilRecorded, 3},
        {Action::pause},
        {Action::pause},  // a second pause while paused changes nothing
        {Action::hold, 1.5},
        {Action::resume},
        {Action::resume},  // nor does a second resume
        {Action::untilRecorded, 5},
        {Action::stop}}},
      {"StopWhilePaused", "4", {{Action::untilRecorded, 3}, {Action::pause}, {Action::hold, 2.0}, {Action::stop}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults("resolution_key", "-string", c.resolution);
    const Recording run = record(c.name, c.actions);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(run.movie)) << run.out;
    // Decoding every picture and every sound frame, as a player does, reports nothing.
    std::string out, err;
    EXPECT_EQ(lumavex::test::runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                         "stream=nb_read_frames", run.movie},
                                        &out, &err),
              0);
    EXPECT_EQ(err, "");
    const lumavex::test::MovieCheck check = lumavex::test::checkMovie(run.movie);
    EXPECT_EQ(check.count("out_of_order"), 0) << check.report;
    EXPECT_GE(check.count("distinct"), kFps) << check.report;
    EXPECT_NEAR(lumavex::test::probeDuration(run.movie), run.wallSeconds - run.pausedSeconds, 0.35)
        << "wall " << run.wallSeconds << " s, paused " << run.pausedSeconds << " s";
    EXPECT_FALSE(fs::exists(documents_ + "/" + c.name + "-1.mov"));
  }
}

// On a terminal the space bar pauses and resumes: lumavex-cli on a pseudo-terminal of the test's
// own, the sender mirroring to it, a space typed twice.
TEST_F(PausedRecording, TheSpaceBarPausesAndResumesOnATerminal) {
  int terminal = -1;
  const pid_t cli = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(cli, 0);
  if (cli == 0) {
    execl(kCli.c_str(), kCli.c_str(), "record", "Keys", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // Reads what the terminal shows until it holds `text` (after `from`); false at the deadline.
  auto until = [&](const std::string& text, size_t from = 0) {
    const auto deadline = Clock::now() + 60s;
    while (seen.find(text, from) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char bytes[4096];
      const ssize_t n = read(terminal, bytes, sizeof bytes);
      if (n <= 0) return false;
      seen.append(bytes, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(until("port ")) << seen;
  ASSERT_TRUE(until("\r\n", seen.find("port "))) << seen;
  const size_t at = seen.find("port ") + 5;
  ChildProcess sender({kSender, "--to", "127.0.0.1:" + seen.substr(at, seen.find('\r', at) - at), "--test-pattern"});
  EXPECT_TRUE(until("recording 1 s: ")) << seen;
  ASSERT_EQ(write(terminal, " ", 1), 1);
  EXPECT_TRUE(until("paused\r\n")) << seen;
  // The live status line, rewritten in place: "paused 1 s: ..." (the line said above has no space).
  EXPECT_TRUE(until("paused ")) << seen;
  const size_t pausedAt = seen.size();
  ASSERT_EQ(write(terminal, " ", 1), 1);
  EXPECT_TRUE(until("resumed\r\n", pausedAt)) << seen;
  // An echoed space would begin a line; the one line that does is the example sender command.
  size_t linesWithASpace = 0;
  for (size_t i = seen.find("\n "); i != std::string::npos; i = seen.find("\n ", i + 1)) ++linesWithASpace;
  EXPECT_EQ(linesWithASpace, 1u) << "the space is not echoed: " << seen;
  kill(cli, SIGINT);
  EXPECT_TRUE(until("Keys.mov")) << seen;
  int status = 0;
  waitpid(cli, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  sender.signal(SIGTERM);
  sender.wait(deadline_in(30s));
}
