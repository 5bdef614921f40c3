// Desktop sound end to end: a sound server of the test's own (PipeWire with WirePlumber and its
// PulseAudio interface, on a private runtime folder and session bus) with a null output as the
// default; a 1 kHz tone played into that output while `lumavex-cli demo` records with a 440 Hz
// tone as its microphone. The finished movie's sound is judged as a listener would: the decoded
// track's level in a narrow band around each tone (FFmpeg's band-pass and astats), never the
// engine's own counters.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "cli_test_support.h"

using lumavex::test::bandLevel;
using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using lumavex::test::ProgramRun;
using lumavex::test::readUntil;
using lumavex::test::shell_output;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string& kCli = lumavex::test::kCliProgram;

// FFmpeg's sine source plays at 1/8 of full scale: an RMS level of 20 log10(0.125 / sqrt 2).
const double kToneLevel = 20 * std::log10(0.125 / std::sqrt(2.0));  // -21.1 dB
// A tone within a few dB of what was played; one that is absent stays below this.
constexpr double kTolerance = 3.0;
constexpr double kAbsent = -45.0;

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds of the movie's first sound track, and of its video; 0 when there is none.
double streamSeconds(const std::string& movie, const char* stream) {
  const std::string out = shell_output(std::string("ffprobe -v error -select_streams ") + stream +
                                       " -show_entries stream=duration -of csv=p=0 '" + movie + "'");
  return out.empty() ? 0 : std::atof(out.c_str());
}

class DesktopSound : public lumavex::test::CliHome {
 protected:
  void SetUp() override {
    CliHome::SetUp();
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "ffmpeg"})
      ASSERT_TRUE(have(program)) << program << " is not installed (scripts/install-deps.sh installs it)";
    char pattern[] = "/tmp/lumavex-sound-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    runtime_ = pattern;
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (runtime_ / "pulse").c_str(), 1);
    setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", "pulse:@DEFAULT_MONITOR@", 1);
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (runtime_ / "bus").string(), "--print-address=1"});
    const auto address = bus_->read_line(deadline_in(30s));
    ASSERT_TRUE(address) << bus_->stderr_text();
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    // PipeWire first, until its socket is there: the session manager and the PulseAudio
    // interface connect to it as they start.
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/pipewire"});
    const auto until = deadline_in(60s);
    while (!fs::exists(runtime_ / "pipewire-0")) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "PipeWire made no socket" << serverLog();
      std::this_thread::sleep_for(50ms);
    }
    wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/wireplumber"});
    pulse_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/pipewire-pulse"});
    // The server answers once its PulseAudio interface is up. Each question has a time-out of its
    // own, so that a server that accepts and never answers cannot hold the test past its deadline.
    while (std::system("timeout 10 pactl info >/dev/null 2>&1") != 0) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "the sound server did not start" << serverLog();
      std::this_thread::sleep_for(100ms);
    }
    // The PulseAudio interface answers before the server's own session manager is ready to make
    // a sink ("Not supported" until then): the null output is asked for until it is made.
    while (std::system("timeout 10 pactl load-module module-null-sink sink_name=lumavex_test_out >/dev/null 2>&1") != 0) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "the sound server made no null output" << serverLog();
      std::this_thread::sleep_for(100ms);
    }
    // Making it the default is answered "Not supported" too until the session manager is ready.
    while (std::system("timeout 10 pactl set-default-sink lumavex_test_out >/dev/null 2>&1") != 0) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "the null output was not made the default" << serverLog();
      std::this_thread::sleep_for(100ms);
    }
  }

  void TearDown() override {
    for (auto* child : {&player_, &pulse_, &wireplumber_, &pipewire_, &bus_}) {
      if (!*child) continue;
      (*child)->signal(SIGCONT);  // a server a test stopped takes its SIGTERM once it runs again
      (*child)->signal(SIGTERM);
      (*child)->wait(deadline_in(30s));
    }
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
    if (!runtime_.empty()) fs::remove_all(runtime_);
    unsetenv("LUMAVEX_DESKTOP_AUDIO_INPUT");
    CliHome::TearDown();
  }

  // For a failed start: the server's processes are ended and what each wrote to stderr is
  // returned, so the failure names its cause (their pipes are only read to the end by wait()).
  std::string serverLog() {
    std::string log;
    for (const auto& [name, child] : {std::pair{"pipewire", &pipewire_}, std::pair{"wireplumber", &wireplumber_},
                                      std::pair{"pipewire-pulse", &pulse_}}) {
      if (!*child) continue;
      (*child)->signal(SIGTERM);
      const auto status = (*child)->wait(deadline_in(10s));
      log += std::string("\n--- ") + name + (status ? " ended with " + std::to_string(*status) : " did not end") +
             ":\n" + (*child)->stderr_text();
    }
    return log;
  }

  // What the computer plays: a 1 kHz tone into the default output, in real time, until the end
  // of the test; returns once it is heard on the output's monitor.
  void playDesktopTone() {
    player_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", "600", "-f", "pulse", "-device", "default", "desktop-tone"});
    const auto until = deadline_in(60s);
    while (shell_output("pactl list short sink-inputs").empty()) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "the tone never reached the sound server";
      std::this_thread::sleep_for(100ms);
    }
  }

  void setDefault(const std::string& key, const char* value) {
    ASSERT_EQ(lumavex::test::runToEnd({kCli, "defaults", "write", key, "-bool", value}).status, 0);
  }

  // Sends `number` to each of the sound server's processes (not the player, nor the bus).
  void signalServer(int number) {
    for (auto* child : {&pulse_, &wireplumber_, &pipewire_})
      if (*child) (*child)->signal(number);
  }

  // Records a demo of `seconds` seconds; its finished movie (empty if none). `duringRecording`
  // runs once the recording has begun, given the running program.
  std::string recordDemo(int seconds, const std::function<void(ChildProcess&)>& duringRecording = {}) {
    ChildProcess cli({kCli, "demo", "--seconds", std::to_string(seconds)});
    std::vector<std::string> seen;
    if (duringRecording) {
      EXPECT_TRUE(readUntil(cli, "recording", seen)) << cli.stderr_text();
      duringRecording(cli);
    }
    run_ = lumavex::test::finishRun(cli);
    run_.lines.insert(run_.lines.begin(), seen.begin(), seen.end());
    EXPECT_EQ(run_.status, 0) << run_.err;
    if (run_.lines.empty() || !fs::exists(run_.lines.back())) {
      ADD_FAILURE() << "no movie; stderr:\n" << run_.err;
      return {};
    }
    return run_.lines.back();
  }

  // How many times the last run's stderr says `text`.
  int timesSaid(const std::string& text) const {
    int count = 0;
    for (size_t at = 0; (at = run_.err.find(text, at)) != std::string::npos; ++at) ++count;
    return count;
  }

  // How many stderr lines say the desktop's sound was not recorded.
  int desktopSoundFailureLines() const { return timesSaid("the desktop's sound was not recorded"); }

  static constexpr const char* kVariables[] = {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "DBUS_SESSION_BUS_ADDRESS",
                                               "LUMAVEX_AUDIO_INPUT"};
  fs::path runtime_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::unique_ptr<ChildProcess> bus_, pipewire_, wireplumber_, pulse_, player_;
  ProgramRun run_;
};

}  // namespace

// The settings as they come, then each switch off: the movie's track holds exactly the sound
// that was switched on, each at the level it was played (the mix neither halves nor boosts).
TEST_F(DesktopSound, TheMovieHoldsWhatTheSwitchesAskForAtThePlayedLevels) {
  playDesktopTone();
  struct Case {
    const char* name;
    const char* microphone;  // audio_switch
    const char* desktop;     // desktop_audio_switch
    bool hear440, hear1000;
  };
  for (const Case& c : {Case{"both on (as they come)", nullptr, nullptr, true, true},
                        Case{"desktop sound off", "YES", "NO", true, false},
                        Case{"microphone off", "NO", "YES", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.microphone) setDefault("audio_switch", c.microphone);
    if (c.desktop) setDefault("desktop_audio_switch", c.desktop);
    const std::string movie = recordDemo(4);
    if (movie.empty()) continue;
    const double length = streamSeconds(movie, "a:0");
    EXPECT_NEAR(length, streamSeconds(movie, "v:0"), 0.2);
    EXPECT_GT(length, 3.5);
    EXPECT_EQ(desktopSoundFailureLines(), 0) << run_.err;
    // The whole recording: its first and its last second.
    for (const auto& [from, to] : {std::pair{0.3, 1.3}, std::pair{length - 1.3, length - 0.3}}) {
      SCOPED_TRACE("from " + std::to_string(from) + " s");
      const double at440 = bandLevel(movie, 440, from, to), at1000 = bandLevel(movie, 1000, from, to);
      for (const auto& [level, heard] : {std::pair{at440, c.hear440}, std::pair{at1000, c.hear1000}}) {
        if (heard) {
          EXPECT_NEAR(level, kToneLevel, kTolerance);
        } else {
          EXPECT_LT(level, kAbsent);
        }
      }
    }
  }
}

// No monitor to record, or the sound server killed while recording: one line, and the movie is
// finished with the microphone (and what was recorded of the desktop before it was lost).
TEST_F(DesktopSound, ALostOrAbsentMonitorLeavesTheMovieWithTheMicrophone) {
  playDesktopTone();
  // PipeWire links a stream whose source is missing to its default one, so a monitor that
  // cannot be had is one of a sound server that cannot be reached, or of a device that is not there.
  for (const auto& [name, input, server] :
       {std::tuple{"no sound server", "pulse:@DEFAULT_MONITOR@", (runtime_ / "no-server").string()},
        std::tuple{"no such device", "alsa:lumavex_no_such_device", std::string()}}) {
    SCOPED_TRACE(name);
    setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", input, 1);
    if (!server.empty()) setenv("PULSE_SERVER", ("unix:" + server).c_str(), 1);
    const std::string movie = recordDemo(3);
    unsetenv("PULSE_SERVER");
    if (movie.empty()) continue;
    EXPECT_EQ(desktopSoundFailureLines(), 1) << run_.err;
    const double length = streamSeconds(movie, "a:0");
    EXPECT_NEAR(length, streamSeconds(movie, "v:0"), 0.2);
    EXPECT_NEAR(bandLevel(movie, 440, 0.3, length - 0.3), kToneLevel, kTolerance);
    EXPECT_LT(bandLevel(movie, 1000, 0.3, length - 0.3), kAbsent);
  }
  {
    SCOPED_TRACE("sound server killed mid-recording");
    setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", "pulse:@DEFAULT_MONITOR@", 1);
    const std::string movie = recordDemo(5, [&](ChildProcess&) {
      // A second and a half of the desktop's sound, then the server is gone.
      std::this_thread::sleep_for(1500ms);
      pulse_->signal(SIGKILL);
      pipewire_->signal(SIGKILL);
    });
    ASSERT_FALSE(movie.empty());
    EXPECT_EQ(desktopSoundFailureLines(), 1) << run_.err;
    const double length = streamSeconds(movie, "a:0");
    EXPECT_NEAR(length, streamSeconds(movie, "v:0"), 0.2);
    EXPECT_GT(length, 4.5);
    EXPECT_NEAR(bandLevel(movie, 440, 0.3, length - 0.3), kToneLevel, kTolerance);
    EXPECT_NEAR(bandLevel(movie, 1000, 0.2, 0.9), kToneLevel, kTolerance);
    EXPECT_LT(bandLevel(movie, 1000, length - 1.3, length - 0.3), kAbsent);
  }
}

// The sound server hangs while recording (its processes stopped, so it keeps the connection and
// answers nothing): the recording still ends when asked, with one line, the sound that was not
// on that server throughout and the server's sound up to the hang. The stop comes within the
// time a silent input is waited for, and after it; the input on that server is the desktop's
// sound beside a generated microphone, or a microphone (on the output's monitor) alone.
TEST_F(DesktopSound, AHungSoundServerDoesNotHoldTheRecording) {
  playDesktopTone();
  struct Case {
    const char* name;
    std::chrono::milliseconds hung;
    bool microphoneOnServer;  // else the desktop's sound, with a 440 Hz microphone
  };
  for (const Case& c : {Case{"stopped while the input is waited for", 1500ms, false},
                        Case{"stopped after the input was given up", 4000ms, false},
                        Case{"the microphone on the server", 4000ms, true}}) {
    SCOPED_TRACE(c.name);
    if (c.microphoneOnServer) {
      setenv("LUMAVEX_AUDIO_INPUT", "pulse:@DEFAULT_MONITOR@", 1);
      setDefault("desktop_audio_switch", "NO");
    }
    const std::string movie = recordDemo(600, [&](ChildProcess& cli) {
      // A second and a half of the server's sound, then it hangs until the stop.
      std::this_thread::sleep_for(1500ms);
      signalServer(SIGSTOP);
      std::this_thread::sleep_for(c.hung);
      cli.signal(SIGINT);
    });
    signalServer(SIGCONT);
    if (movie.empty()) continue;
    EXPECT_EQ(desktopSoundFailureLines(), c.microphoneOnServer ? 0 : 1) << run_.err;
    EXPECT_EQ(timesSaid("AudioRecorder: pulse:@DEFAULT_MONITOR@ gave no sound"), c.microphoneOnServer ? 1 : 0)
        << run_.err;
    const double length = streamSeconds(movie, "a:0");
    EXPECT_NEAR(length, streamSeconds(movie, "v:0"), 0.2);
    EXPECT_GT(length, 1.5 + std::chrono::duration<double>(c.hung).count() - 0.5);
    if (c.microphoneOnServer) {
      EXPECT_LT(bandLevel(movie, 440, 0.3, length - 0.3), kAbsent);
    } else {
      EXPECT_NEAR(bandLevel(movie, 440, 0.3, length - 0.3), kToneLevel, kTolerance);
    }
    EXPECT_NEAR(bandLevel(movie, 1000, 0.2, 0.9), kToneLevel, kTolerance);
    EXPECT_LT(bandLevel(movie, 1000, length - 1.0, length - 0.3), kAbsent);
    // The server runs again before the next recording: it answers, and the tone still plays.
    const auto until = deadline_in(60s);
    while (std::system("timeout 10 pactl info >/dev/null 2>&1") != 0 ||
           shell_output("timeout 10 pactl list short sink-inputs").empty()) {
      ASSERT_LT(ChildProcess::Clock::now(), until) << "the sound server did not come back";
      std::this_thread::sleep_for(100ms);
    }
  }
}
