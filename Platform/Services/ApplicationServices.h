// ApplicationServices: the application-wide badge number and idle timer. Any thread (the engine
// sets them from the main queue).
//
// The badge is announced as the launcher count (com.canonical.Unity.LauncherEntry "Update" on the
// session bus, which docks that show counts listen to); the idle timer disabled means the screen
// is kept awake through IdleInhibitor.
#pragma once

#include <cstdint>
#include <mutex>

namespace lumavex {

class IdleInhibitor;

class ApplicationServices {
 public:
  static ApplicationServices& shared();

  explicit ApplicationServices(IdleInhibitor& inhibitor);

  void setApplicationIconBadgeNumber(int64_t number);
  int64_t applicationIconBadgeNumber() const;
  // Returns the inhibitor's status (0 on success).
  int setIdleTimerDisabled(bool disabled);
  bool isIdleTimerDisabled() const;

 private:
  IdleInhibitor& inhibitor_;
  mutable std::mutex mutex_;
  int64_t badge_ = 0;           // guarded by mutex_
  bool idleTimerDisabled_ = false;  // guarded by mutex_
};

}  // namespace lumavex
