// Where Lumavex keeps its files: the configuration folder (user defaults), the data folder
// (analytics log, crash reports) and the documents folder (recordings). Any thread.
//
//   LUMAVEX_HOME set:  $LUMAVEX_HOME/config, $LUMAVEX_HOME/data, $LUMAVEX_HOME/data/Documents
//   otherwise:         $XDG_CONFIG_HOME/lumavex (~/.config/lumavex),
//                      $XDG_DATA_HOME/lumavex (~/.local/share/lumavex), <data>/Documents
// The environment is read on every call, so tests can move the folders between cases.
#pragma once

#include <string>

namespace lumavex {

// The folders, created (mode 0700) when missing. The paths have no trailing slash.
std::string configDirectory();
std::string dataDirectory();
std::string documentsDirectory();

// Creates a folder and its parents; true when it exists afterwards.
bool makeDirectories(const std::string& path, unsigned mode = 0700);

}  // namespace lumavex
