// PushMessaging: the application's remote-message facility. No push service reaches a desktop
// application, so nothing arrives through it; it keeps the delegate and the registration so the
// application is wired as it would be, and deliver() hands a message to the delegate the way a
// service would. Main thread.
#pragma once

#include <string>

#include "PropertyValue.h"

namespace lumavex {

// The key under which a remote message carries its identifier.
inline constexpr const char* kRemoteMessageIDKey = "message_id";

// One remote message: the application data it carries.
struct RemoteMessage {
  PropertyDictionary appData;
};

class PushMessaging {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void applicationReceivedRemoteMessage(const RemoteMessage& message) = 0;
  };

  static PushMessaging& shared();

  void configure() { configured_ = true; }
  bool isConfigured() const { return configured_; }
  void setRemoteMessageDelegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* remoteMessageDelegate() const { return delegate_; }
  void registerForRemoteNotifications() { registered_ = true; }
  bool isRegisteredForRemoteNotifications() const { return registered_; }

  // Hands the message to the delegate; false when there is none or the facility is not configured.
  bool deliver(const RemoteMessage& message);

 private:
  Delegate* delegate_ = nullptr;
  bool configured_ = false;
  bool registered_ = false;
};

}  // namespace lumavex
