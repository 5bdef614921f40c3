// Analytics: named usage events with string attributes, appended as JSON lines to a local file
// (dataDirectory()/analytics.jsonl). Nothing is ever sent anywhere. Any thread.
//
// One line per event: {"time":"2026-12-13T09:13:11.123Z","event":NAME,"attributes":{...}}
// Each line is written with one append-mode write, so lines from several threads or processes
// never interleave.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace lumavex {

using AnalyticsAttributes = std::map<std::string, std::string>;

class Analytics {
 public:
  // Writes to the data folder current at each call (LUMAVEX_HOME may move it in tests).
  static Analytics& shared();

  // An empty path means "the data folder's analytics.jsonl at each call".
  explicit Analytics(std::string path = {});

  // False when the line could not be written (one diagnostic line on stderr).
  bool logEvent(const std::string& name, const AnalyticsAttributes& attributes = {});
  std::string path() const;

 private:
  const std::string path_;
  std::mutex mutex_;  // serialises this process's appends
};

// The JSON line for an event, without the trailing newline (exposed for the tests).
std::string analyticsLine(const std::string& name, const AnalyticsAttributes& attributes, const std::string& time);

}  // namespace lumavex
