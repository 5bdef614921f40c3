// Notifications: desktop notifications through org.freedesktop.Notifications on the session bus,
// and the permission to show them. On a desktop the permission is the desktop's answer: granted
// when a session bus is reachable and a notification server is on it. One thread at a time (the
// application's main thread); the calls block briefly on the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumavex {

// What the application asks to be allowed to use (combinable, 7 = all three).
enum NotificationOption : unsigned {
  NotificationOptionBadge = 1,
  NotificationOptionSound = 2,
  NotificationOptionAlert = 4,
};

class UserNotifications {
 public:
  // The application's delegate for notification events; the desktop sends none that the
  // application handles, so it is only kept.
  class Delegate {
   public:
    virtual ~Delegate() = default;
  };

  static UserNotifications& shared();

  // busAddress: empty means the session bus (tests pass a private bus's address).
  explicit UserNotifications(std::string busAddress = {});
  ~UserNotifications();
  UserNotifications(const UserNotifications&) = delete;
  UserNotifications& operator=(const UserNotifications&) = delete;

  void setDelegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* delegate() const { return delegate_; }

  // Asks the desktop; completion(granted) runs before this returns. Asking again asks again.
  void requestAuthorization(unsigned options, const std::function<void(bool granted)>& completion);
  bool isAuthorized() const { return authorized_; }

  // Shows a notification when authorised; returns the server's id, 0 when nothing was shown.
  uint32_t post(const std::string& summary, const std::string& body);

 private:
  const std::string busAddress_;
  const std::string connectionName_;
  Delegate* delegate_ = nullptr;
  bool authorized_ = false;
  unsigned options_ = 0;
};

}  // namespace lumavex
