// RecordCommand: `lumavex-cli record NAME` and `lumavex-cli demo`. Arms the recording engine,
// prints "port N" once the receiver listens and how to start mirroring, shows the progress,
// pauses on SIGUSR1 and resumes on SIGUSR2 (and with the space bar on a terminal), stops on
// SIGINT/SIGTERM or when the sender ends mirroring, waits for the export, and prints
// the finished movie's duration and size and, as the last line, its absolute path.
// Runs on the main thread inside the QCoreApplication's event loop.
#pragma once

#include <string>

namespace lumavex {

struct RecordOptions {
  std::string name;
  // The demo starts lumavex-mirror with a test pattern by itself for this many seconds (0: no).
  int demoSeconds = 0;
  std::string mirrorProgram;  // the sender to start for the demo
};

// Returns the process exit status: 0 for a finished movie, 1 with one line on stderr otherwise.
int runRecordCommand(const RecordOptions& options);

// Finishes a recording that an earlier process left interrupted (killed, crashed, power cut)
// into its final movie, waiting for the export, and says so in one line on stderr. Nothing
// happens when there is none. Main thread, inside the QCoreApplication.
void recoverInterruptedRecording();

// Where lumavex-mirror is: $LUMAVEX_MIRROR, beside this program in the build tree, then PATH.
std::string findMirrorProgram();

}  // namespace lumavex
