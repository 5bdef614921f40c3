// RecordCommand: `lumavex-cli record NAME [--screen [--seconds S]]` and `lumavex-cli demo`. Arms
// the recording engine, prints "port N" once the receiver listens and how to start mirroring (or,
// with --screen, starts lumavex-mirror on this desktop at the movie's size and rate), shows one
// live status line (see StatusLine), pauses on SIGUSR1 and resumes on SIGUSR2 (and with the space
// bar on a terminal), stops on SIGINT/SIGTERM, after the seconds or when the sender
// ends mirroring, waits for the export, and prints the finished movie's duration and size and, as
// the last line, its absolute path.
// Runs on the main thread inside the QCoreApplication's event loop.
#pragma once

#include <cstdint>
#include <string>

namespace lumavex {

struct RecordOptions {
  std::string name;
  // The demo starts lumavex-mirror with a test pattern by itself for this many seconds (0: no).
  int demoSeconds = 0;
  // Mirror this desktop: lumavex-mirror --screen is started at the movie's size and rate.
  bool screen = false;
  int screenSeconds = 0;      // with screen: stop after this many seconds (0: at Ctrl-C)
  std::string mirrorProgram;  // the sender to start for the demo or the screen
  // With screen on a Wayland desktop: the portal's stream (SharedScreen) the sender captures,
  // a PipeWire connection and its node; -1 where the sender finds the screen itself.
  int sharedScreenRemote = -1;
  uint32_t sharedScreenNode = 0;
};

// Returns the process exit status: 0 for a finished movie, 1 with one line on stderr otherwise.
int runRecordCommand(const RecordOptions& options);

// Finishes a recording that an earlier process left interrupted (killed, crashed, power cut)
// into its final movie, waiting for the export, and says so in one line on stderr. Nothing
// happens when there is none. Main thread, inside the QCoreApplication.
void recoverInterruptedRecording();

// Where lumavex-mirror is: $LUMAVEX_MIRROR, else the sender beside this program
// (mirrorSenderProgram, the lookup the app uses too).
std::string findMirrorProgram();

}  // namespace lumavex
