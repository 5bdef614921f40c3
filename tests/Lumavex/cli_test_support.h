// Test support for lumavex-cli run as a person runs it: where the programs are, running one to
// its end, reading its lines up to one of interest, and its own stderr lines. Test thread only.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "child_process.h"

namespace lumavex::test {

inline const std::string kCliProgram = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-cli/lumavex-cli";
inline const std::string kSenderProgram = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";

struct ProgramRun {
  int status = -1;
  std::vector<std::string> lines;  // stdout
  std::string err;
};

// Reads the child's stdout to its end and waits for it.
inline ProgramRun finishRun(ChildProcess& child, std::chrono::seconds deadline = std::chrono::seconds(120)) {
  ProgramRun run;
  const auto until = deadline_in(deadline);
  while (auto line = child.read_line(until)) run.lines.push_back(*line);
  run.status = child.wait(until).value_or(-1);
  run.err = child.stderr_text();
  return run;
}

// Runs the program to its end, collecting stdout's lines.
inline ProgramRun runToEnd(const std::vector<std::string>& argv,
                           std::chrono::seconds deadline = std::chrono::seconds(120)) {
  ChildProcess child(argv);
  return finishRun(child, deadline);
}

// Reads lines until one starts with `prefix`; that line. Every line read goes to `seen`.
inline std::optional<std::string> readUntil(ChildProcess& child, const std::string& prefix,
                                            std::vector<std::string>& seen) {
  const auto until = deadline_in(std::chrono::seconds(60));
  while (auto line = child.read_line(until)) {
    seen.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

// Lines of stderr that are the tool's own ("lumavex-cli: ...").
inline std::vector<std::string> ownErrorLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    if (line.rfind("lumavex-cli: ", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The RMS level (dB) of `movie`'s first sound track within a narrow band around `band` Hz, over
// [from, to) seconds, as FFmpeg decodes it; NAN when it cannot be measured.
inline double bandLevel(const std::string& movie, int band, double from, double to) {
  char filter[256];
  std::snprintf(filter, sizeof filter,
                "atrim=%.3f:%.3f,bandpass=f=%d:width_type=q:w=30,astats=measure_overall=RMS_level:measure_perchannel=none",
                from, to, band);
  const std::string out = shell_output("ffmpeg -nostdin -hide_banner -i '" + movie + "' -map 0:a:0 -af '" + filter +
                                       "' -f null - 2>&1 | grep 'RMS level dB' | tail -n 1");
  const size_t colon = out.rfind(':');
  if (colon == std::string::npos) return NAN;
  const std::string value = out.substr(colon + 1);
  return value.find("-inf") != std::string::npos ? -200.0 : std::atof(value.c_str());
}

// A fresh LUMAVEX_HOME with its documents folder, a generated tone as the microphone and a
// display size, as the CLI tests run lumavex-cli.
class CliHome : public TemporaryHome {
 protected:
  void SetUp() override {
    TemporaryHome::SetUp();
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 1);
    setenv("LUMAVEX_DISPLAY_SIZE", "640x360", 1);
    documents_ = home() + "/data/Documents";
    std::filesystem::create_directories(documents_);
  }
  void TearDown() override {
    unsetenv("LUMAVEX_AUDIO_INPUT");
    unsetenv("LUMAVEX_DISPLAY_SIZE");
    TemporaryHome::TearDown();
  }
  // `lumavex-cli defaults write KEY TYPE VALUE`, which must succeed.
  void defaults(const std::string& key, const std::string& type, const std::string& value) {
    ChildProcess write({kCliProgram, "defaults", "write", key, type, value});
    ASSERT_EQ(write.wait(deadline_in(std::chrono::seconds(60))), 0) << write.stderr_text();
  }
  std::string documents_;
};

}  // namespace lumavex::test
