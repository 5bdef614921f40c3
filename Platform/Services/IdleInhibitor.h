// IdleInhibitor: keeps the desktop from blanking or idling the screen while any holder asks it
// to (the app's idle timer, the device's video power savings). Any thread.
//
// The first holder inhibits, the last one to let go releases. Inhibition goes through
// org.freedesktop.ScreenSaver on the session bus, else org.freedesktop.login1 ("idle", "block")
// on the system bus. With neither (a server, a container) there is nothing to keep awake: the
// calls succeed and do nothing.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace lumavex {

class IdleInhibitor {
 public:
  static IdleInhibitor& shared();

  // sessionBusAddress / systemBusAddress: empty means the usual buses (tests pass private ones).
  explicit IdleInhibitor(std::string sessionBusAddress = {}, std::string systemBusAddress = {});
  ~IdleInhibitor();  // releases a held inhibition
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // Status 0 on success (including "nothing to inhibit"); -1 when a bus service refused.
  int setInhibited(const std::string& holder, bool inhibited, const std::string& reason = "Recording the screen");
  bool isInhibited() const;
  // "screensaver", "login1" or "" (none held / nothing available).
  std::string backend() const;

 private:
  struct Held;
  int inhibitLocked(const std::string& reason);
  void releaseLocked();

  const std::string sessionBusAddress_;
  const std::string systemBusAddress_;
  const std::string connectionName_;  // names this inhibitor's private bus connections
  mutable std::mutex mutex_;
  std::set<std::string> holders_;  // guarded by mutex_
  std::unique_ptr<Held> held_;     // guarded by mutex_
};

}  // namespace lumavex
