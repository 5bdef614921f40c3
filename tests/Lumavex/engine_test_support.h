// Test support for the recording engine in the test's own process: running the main event loop
// (where the merge and the export result run) until something holds, the engine's notifications
// as they arrived, and reading their user info. Test thread only, except where said.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NotificationCenter.h"
#include "QtApplication.h"
#include "ScreenRecorder.h"

namespace lumavex::test {

// Runs the main event loop until the predicate holds or the deadline passes; the predicate is
// looked at every 20 ms.
inline bool runUntil(const std::function<bool()>& done, int deadlineMs = 120000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(20);
  runMainLoop(loop, deadlineMs);
  return done();
}

// The engine's notifications, as they arrived (on whatever thread posted them).
class EngineEvents {
 public:
  EngineEvents() {
    for (const char* name : {kScreenRecorderDidStartRecordingNotification, kScreenRecorderSessionDidFailNotification,
                             kScreenRecorderMicrophoneDidFailNotification, kScreenRecorderExportDidFinishNotification,
                             kScreenRecorderDidBecomeIdleNotification}) {
      NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const Notification& n) {
        std::function<void()> action;
        {
          std::lock_guard lock(mutex_);
          received_.push_back(n);
          if (n.name == kScreenRecorderDidStartRecordingNotification) action = onStart;
        }
        if (action) action();
      });
    }
  }
  ~EngineEvents() { NotificationCenter::defaultCenter().removeObserver(this); }
  EngineEvents(const EngineEvents&) = delete;
  EngineEvents& operator=(const EngineEvents&) = delete;

  // The user info of every notification of that name, in order.
  std::vector<PropertyDictionary> all(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<PropertyDictionary> found;
    for (const auto& n : received_)
      if (n.name == name) found.push_back(n.userInfo);
    return found;
  }
  size_t count(const std::string& name) { return all(name).size(); }
  std::optional<PropertyDictionary> last(const std::string& name) {
    std::vector<PropertyDictionary> found = all(name);
    if (found.empty()) return std::nullopt;
    return found.back();
  }
  std::function<void()> onStart;  // run on the route-change thread when recording starts

 private:
  std::mutex mutex_;
  std::vector<Notification> received_;
};

inline std::string stringOf(const PropertyDictionary& info, const char* key) {
  const PropertyValue* value = findValue(info, key);
  return value && value->asString() ? *value->asString() : "";
}

inline double numberOf(const PropertyDictionary& info, const char* key) {
  const PropertyValue* value = findValue(info, key);
  return value ? value->doubleValue() : -1;
}

}  // namespace lumavex::test
