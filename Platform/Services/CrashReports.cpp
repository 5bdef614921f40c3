/*
 * Finds report files left by earlier runs, logs each one once, and renames it so that later
 * launches skip it.
 */
#include "CrashReports.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "Log.h"

constexpr lumavex::Log kLog{"crash"};

namespace lumavex {

std::vector<std::string> reportPendingCrashes(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Needs the "crash-" prefix, the ".txt" suffix and at least one character between them:
      // "crash-1.txt" (11 characters) matches, "crash-.txt" (10) does not.
      if (name.rfind("crash-", 0) == 0 && name.size() > 10 && name.compare(name.size() - 4, 4, ".txt") == 0) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  // Byte order, so "crash-10.txt" sorts before "crash-9.txt".
  std::sort(names.begin(), names.end());
  std::vector<std::string> announced;
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    // Marked first: a report that cannot be marked is not announced again and again.
    if (std::rename(path.c_str(), (path + ".reported").c_str()) != 0) {
      kLog("cannot mark %s as reported", path.c_str());
      continue;
    }
    kLog("a previous run ended with a fatal signal; report: %s.reported", path.c_str());
    announced.push_back(path);
  }
  return announced;
}

}  // namespace lumavex
