// lumavex-cli: the headless front end. `record NAME` records a mirroring session into NAME.mov
// (with --screen, this desktop mirrored by lumavex-mirror started here), `demo` records a few
// seconds of a test pattern mirrored by lumavex-mirror started here, and `defaults` reads and
// changes the settings. `--help`, `record --help` and `--version` answer on stdout.
#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Bundle.h"

#include "DefaultsCommand.h"
#include "Formatters.h"
#include "RecordCommand.h"
#include "SettingsRegistration.h"
#include "UserDefaults.h"
#include "dnssd.h"

namespace {

// Printed to stderr before exit status 2 for any wrong command line, and to stdout, followed by
// kHelp, for `--help`.
constexpr const char* kUsage =
    "usage: lumavex-cli record NAME [--screen [--seconds S]]\n"
    "         (SIGUSR1 pauses the recording and SIGUSR2 resumes it; on a terminal the space bar\n"
    "          pauses and resumes; the time paused is left out of the movie)\n"
    "       lumavex-cli demo [--seconds N]\n"
    "       lumavex-cli defaults read [KEY]\n"
    "       lumavex-cli defaults write KEY -string|-bool|-float|-int VALUE\n"
    "       lumavex-cli defaults delete KEY\n"
    "       lumavex-cli --help | --version | record --help\n";

constexpr const char* kHelp =
    "Lumavex records a screen mirrored into its own receiver and merges it with the microphone.\n"
    "\n"
    "Commands:\n"
    "  record NAME [--screen [--seconds S]]\n"
    "                 record into NAME.mov in the documents folder (see record --help)\n"
    "  demo [--seconds N]\n"
    "                 record N seconds (default 4) of a test pattern mirrored by lumavex-mirror;\n"
    "                 the last line is the finished movie's path\n"
    "  defaults read [KEY]\n"
    "  defaults write KEY -string|-bool|-float|-int VALUE\n"
    "  defaults delete KEY\n"
    "                 read and change the settings the app uses (delete: back to the default)\n"
    "\n"
    "Options:\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Environment: LUMAVEX_HOME (one folder for settings and recordings), LUMAVEX_AUDIO_INPUT (the\n"
    "microphone, e.g. pulse:default), LUMAVEX_DISPLAY_SIZE (WxH, where no screen can be asked),\n"
    "LUMAVEX_MIRROR (the lumavex-mirror program to start).\n";

constexpr const char* kRecordHelp =
    "usage: lumavex-cli record NAME [--screen [--seconds S]]\n"
    "\n"
    "Arms the receiver \"Lumavex\" and records what is mirrored to it into NAME.mov in the\n"
    "documents folder, with the microphone and the settings of the app (lumavex-cli defaults).\n"
    "The recording ends at Ctrl-C (SIGINT or SIGTERM) or when the sender ends mirroring; the movie\n"
    "is then exported and its path printed as the last line.\n"
    "\n"
    "Options:\n"
    "  --screen       record this desktop: lumavex-mirror is started on it at the movie's size\n"
    "                 and frame rate, so the stream is recorded as it arrives\n"
    "  --seconds S    with --screen, stop after S seconds (1 to 86400)\n"
    "  --help         this text\n"
    "\n"
    "Without --screen it prints \"port N\" and waits for any sender, e.g.\n"
    "  lumavex-mirror --to 127.0.0.1:N --screen\n"
    "\n"
    "On a terminal one status line (time recorded, pictures in the movie, size on disk, then the\n"
    "export's progress) is replaced in place; otherwise it is printed as plain lines.\n"
    "\n"
    "Exit status: 0 for a finished movie; 1 with one line naming the cause when no movie was\n"
    "finished (a refused name, no mirroring, a failed export); 2 for a wrong command line.\n";

// Returns 2 so that callers can return its value directly as the exit status of a wrong command
// line.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// One line naming what is wrong with the command line, then the usage.
int usageError(const std::string& problem) {
  std::fprintf(stderr, "lumavex-cli: %s\n", problem.c_str());
  return usage();
}

// A whole number of seconds from first to last, or nothing.
std::optional<int> parseSeconds(const std::string& text, int first, int last) {
  // std::from_chars skips no spaces and takes no leading plus, and the whole text must be used:
  // "12s" stops at 's' and gives nothing. A value too large for int also gives nothing, and both
  // bounds are inclusive.
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < first || value > last) return std::nullopt;
  return value;
}

// `record` words after the command: NAME and its options, or the exit status of a wrong line.
std::variant<lumavex::RecordOptions, int> parseRecord(const std::vector<std::string>& words) {
  // Gives an int when the program should exit at once: 0 after the record help, 2 after a usage
  // error.
  lumavex::RecordOptions options;
  bool named = false, seconds = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words before it are still checked in order, so "record --bogus --help" exits 2, while
    // "record --help --bogus" prints the help and exits 0.
    if (word == "--help" || word == "-h") {
      std::fputs(kRecordHelp, stdout);
      return 0;
    }
    if (word == "--screen") {
      options.screen = true;
    } else if (word == "--seconds") {
      // `--seconds` as the last word has no value to read.
      if (i + 1 == words.size()) return usageError("record: --seconds needs a number of seconds");
      // The pre-increment consumes the value, so "--seconds 30" does not leave "30" to be taken as
      // the name.
      const std::optional<int> value = parseSeconds(words[++i], 1, 86400);
      if (!value) return usageError("record: --seconds takes a whole number from 1 to 86400, not \"" + words[i] + "\"");
      options.screenSeconds = *value;
      seconds = true;
    } else if (word.size() > 1 && word[0] == '-' && word != "-") {
      return usageError("record: unknown option " + word);
    } else if (!named) {
      options.name = word;
      named = true;
    } else {
      return usageError("record: one name only (\"" + options.name + "\" and \"" + word + "\")");
    }
  }
  if (!named) return usageError("record: a recording needs a name");
  // Checked after the loop, so the order of the options does not matter: "--seconds 5 --screen" is
  // accepted.
  if (seconds && !options.screen) return usageError("record: --seconds is for --screen recordings");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  dnssd_quiet_compatibility_warning();
  // The program's own name is left out, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    const std::string version = lumavex::Bundle::mainBundle().shortVersionString();
    std::printf("lumavex-cli %s\n", version.empty() ? "(unknown version)" : version.c_str());
    return 0;
  }
  // The record command's own words are checked before anything is set up.
  std::optional<lumavex::RecordOptions> recordOptions;
  // Parsing happens before QCoreApplication exists and before recovery runs, so a wrong `record`
  // line exits 2 with nothing set up.
  if (command == "record") {
    std::variant<lumavex::RecordOptions, int> parsed = parseRecord({args.begin() + 1, args.end()});
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    recordOptions = std::get<lumavex::RecordOptions>(parsed);
  }

  if (command == "demo") {
    // A demo needs no screen, no microphone and no sound server: a size and two tones stand in
    // unless given (440 Hz as the microphone, 1 kHz as what the computer plays).
    setenv("LUMAVEX_DISPLAY_SIZE", "1280x720", 0);
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 0);
    setenv("LUMAVEX_DESKTOP_AUDIO_INPUT", "lavfi:sine=frequency=1000:sample_rate=44100", 0);
  }
  // Only help, version and a wrong `record` line return before this. Every other command,
  // including an unknown one, builds the application and runs the recovery below first.
  QCoreApplication app(argc, argv);
  lumavex::registerSettingsValues();
  // Whatever the command, a recording that an earlier run left interrupted is finished first.
  lumavex::recoverInterruptedRecording();

  if (command == "defaults") {
    // The command's output is printed even when it fails, and an error gets the program's prefix.
    const lumavex::CommandResult result = lumavex::runDefaultsCommand(
        lumavex::UserDefaults::standardUserDefaults(), std::vector<std::string>(args.begin() + 1, args.end()));
    std::fputs(result.out.c_str(), stdout);
    if (!result.err.empty()) std::fprintf(stderr, "lumavex-cli: %s\n", result.err.c_str());
    return result.exitCode;
  }
  if (command == "record") {
    lumavex::RecordOptions options = *recordOptions;
    if (options.screen) {
      // Only `--screen` starts a sender here. Without it the recording waits for any sender, so no
      // mirror program is needed.
      options.mirrorProgram = lumavex::findMirrorProgram();
      if (options.mirrorProgram.empty()) {
        std::fprintf(stderr, "lumavex-cli: lumavex-mirror was not found (set LUMAVEX_MIRROR)\n");
        return 1;
      }
    }
    return lumavex::runRecordCommand(options);
  }
  if (command == "demo") {
    lumavex::RecordOptions options;
    options.demoSeconds = 4;
    // Only "demo" or "demo --seconds N", with N from 1 to 3600, is accepted. "demo 5" or "demo
    // --seconds" exits 2 with the usage alone and no problem line.
    if (args.size() == 3 && args[1] == "--seconds") {
      const std::optional<int> seconds = parseSeconds(args[2], 1, 3600);
      if (!seconds) return usage();
      options.demoSeconds = *seconds;
    } else if (args.size() != 1) {
      return usage();
    }
    options.mirrorProgram = lumavex::findMirrorProgram();
    if (options.mirrorProgram.empty()) {
      std::fprintf(stderr, "lumavex-cli: lumavex-mirror was not found (set LUMAVEX_MIRROR)\n");
      return 1;
    }
    // The name comes from the time to the second, so demos started in different seconds get
    // different movies.
    options.name = "Demo " + lumavex::formatDate(std::chrono::system_clock::now(), "yyyy-MM-dd HH.mm.ss");
    return lumavex::runRecordCommand(options);
  }
  // Reached only after the application was built and an interrupted recording was recovered.
  return usageError("unknown command \"" + command + "\"");
}
