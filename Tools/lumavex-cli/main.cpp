// lumavex-cli: the headless front end. `record NAME` records a mirroring session into NAME.mov,
// `demo` records a few seconds of a test pattern mirrored by lumavex-mirror started here, and
// `defaults` reads and changes the settings.
#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DefaultsCommand.h"
#include "Formatters.h"
#include "RecordCommand.h"
#include "SettingsRegistration.h"
#include "UserDefaults.h"
#include "dnssd.h"

namespace {

constexpr const char* kUsage =
    "usage: lumavex-cli record NAME\n"
    "         (SIGUSR1 pauses the recording and SIGUSR2 resumes it; on a terminal the space bar\n"
    "          pauses and resumes; the time paused is left out of the movie)\n"
    "       lumavex-cli demo [--seconds N]\n"
    "       lumavex-cli defaults read [KEY]\n"
    "       lumavex-cli defaults write KEY -string|-bool|-float|-int VALUE\n"
    "       lumavex-cli defaults delete KEY\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dnssd_quiet_compatibility_warning();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];

  if (command == "demo") {
    // A demo needs no screen and no microphone: a size and a tone stand in unless given.
    setenv("LUMAVEX_DISPLAY_SIZE", "1280x720", 0);
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 0);
  }
  QCoreApplication app(argc, argv);
  lumavex::registerSettingsValues();
  // Whatever the command, a recording that an earlier run left interrupted is finished first.
  lumavex::recoverInterruptedRecording();

  if (command == "defaults") {
    const lumavex::CommandResult result = lumavex::runDefaultsCommand(
        lumavex::UserDefaults::standardUserDefaults(), std::vector<std::string>(args.begin() + 1, args.end()));
    std::fputs(result.out.c_str(), stdout);
    if (!result.err.empty()) std::fprintf(stderr, "lumavex-cli: %s\n", result.err.c_str());
    return result.exitCode;
  }
  if (command == "record") {
    if (args.size() != 2) return usage();
    lumavex::RecordOptions options;
    options.name = args[1];
    return lumavex::runRecordCommand(options);
  }
  if (command == "demo") {
    lumavex::RecordOptions options;
    options.demoSeconds = 4;
    if (args.size() == 3 && args[1] == "--seconds") {
      auto [end, ec] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), options.demoSeconds);
      if (ec != std::errc() || end != args[2].data() + args[2].size() || options.demoSeconds < 1 ||
          options.demoSeconds > 3600)
        return usage();
    } else if (args.size() != 1) {
      return usage();
    }
    options.mirrorProgram = lumavex::findMirrorProgram();
    if (options.mirrorProgram.empty()) {
      std::fprintf(stderr, "lumavex-cli: lumavex-mirror was not found (set LUMAVEX_MIRROR)\n");
      return 1;
    }
    options.name = "Demo " + lumavex::formatDate(std::chrono::system_clock::now(), "yyyy-MM-dd HH.mm.ss");
    return lumavex::runRecordCommand(options);
  }
  return usage();
}
