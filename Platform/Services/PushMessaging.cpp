/*
 * Keeps the shared facility and hands a message over only when configure() has run and a delegate
 * is set.
 */
#include "PushMessaging.h"

namespace lumavex {

PushMessaging& PushMessaging::shared() {
  static PushMessaging messaging;
  return messaging;
}

bool PushMessaging::deliver(const RemoteMessage& message) {
  if (!configured_ || !delegate_) return false;
  delegate_->applicationReceivedRemoteMessage(message);
  return true;
}

}  // namespace lumavex
