/*
 * Formats usage events as compact JSON lines and appends them to a file. logEvent stamps each
 * event with the current UTC time from utcNow and builds the line with analyticsLine. It then
 * opens, writes and closes the file under the instance mutex on every call.
 */
#include "Analytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Log.h"
#include "Paths.h"

constexpr lumavex::Log kLog{"analytics"};

namespace lumavex {

namespace {

// Builds a UTC timestamp with milliseconds. Example: 1234 ms past a whole second gives millis 1234
// % 1000 = 234, written as ".234Z", and 5 ms is zero-padded to ".005Z".
std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", buffer, static_cast<int>(millis));
  return full;
}

}  // namespace

std::string analyticsLine(const std::string& name, const AnalyticsAttributes& attributes, const std::string& time) {
  QJsonObject attributeObject;
  for (const auto& [key, value] : attributes) {
    attributeObject.insert(QString::fromStdString(key), QString::fromStdString(value));
  }
  QJsonObject event;
  event.insert("time", QString::fromStdString(time));
  event.insert("event", QString::fromStdString(name));
  event.insert("attributes", attributeObject);
  return QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString();
}

Analytics& Analytics::shared() {
  static Analytics analytics;
  return analytics;
}

Analytics::Analytics(std::string path) : path_(std::move(path)) {}

std::string Analytics::path() const { return path_.empty() ? dataDirectory() + "/analytics.jsonl" : path_; }

bool Analytics::logEvent(const std::string& name, const AnalyticsAttributes& attributes) {
  const std::string line = analyticsLine(name, attributes, utcNow()) + "\n";
  const std::string file = path();
  // The line is built and the path resolved before the lock is taken, so only the open, write and
  // close are serialised.
  std::lock_guard lock(mutex_);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    kLog("open(%s): %s", file.c_str(), std::strerror(errno));
    return false;
  }
  ssize_t n;
  // Retries only when a signal interrupts the write before anything is written. A short write is
  // reported as a failure rather than completed.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const bool ok = n == static_cast<ssize_t>(line.size());
  if (!ok) kLog("write(%s): %s", file.c_str(), n < 0 ? std::strerror(errno) : "short write");
  ::close(fd);
  return ok;
}

}  // namespace lumavex
