// CrashReports: the launch-time half of crash reporting. The signal handlers (CrashReporter)
// leave one report file per crash; at the next launch each new report is announced once, on the
// console log, and marked as reported so later launches stay quiet. Main thread, at launch.
#pragma once

#include <string>
#include <vector>

namespace lumavex {

// Announces every "crash-*.txt" in folder that has not been announced yet (one line each on
// stderr) and renames it to "<name>.reported". Returns the paths announced, oldest name first.
std::vector<std::string> reportPendingCrashes(const std::string& folder);

}  // namespace lumavex
