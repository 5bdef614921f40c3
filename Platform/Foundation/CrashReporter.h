// CrashReporter: when the process dies of a fatal signal, a short report (signal, time, the
// program's stack) is written to dataDirectory()/crashes/ and the signal is raised again with
// its default action, so that the exit status and any core dump stay as they were. Reports stay
// on this machine. start() once from the main thread at launch; the rest runs in the handler.
#pragma once

#include <string>

namespace lumavex {

namespace CrashReporter {
// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Reports go to folder
// (empty: dataDirectory()/crashes, created now). Calling it again changes only the folder.
// Returns false when the folder cannot be created.
bool start(const std::string& folder = {});
// The folder reports go to ("" before start).
std::string reportFolder();
}  // namespace CrashReporter

}  // namespace lumavex
