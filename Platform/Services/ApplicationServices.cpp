/*
 * Keeps the badge number and the idle-timer flag under one mutex and passes each change outward. A
 * badge change is broadcast as a launcher-entry Update signal on the session bus. The idle-timer
 * flag goes to IdleInhibitor under the name "idle-timer". Both outside calls run after the mutex
 * is released.
 */
#include "ApplicationServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "IdleInhibitor.h"

namespace lumavex {

namespace {

void announceBadge(int64_t number) {
  // Without an application object or a connected session bus, the number is stored in badge_ but
  // never shown.
  if (!QCoreApplication::instance()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;  // no desktop session: no launcher to show it
  QDBusMessage signal = QDBusMessage::createSignal("/org/lumavex/Lumavex/launcher",
                                                   "com.canonical.Unity.LauncherEntry", "Update");
  QVariantMap properties;
  properties.insert("count", QVariant::fromValue<qint64>(number));
  // A count of 0 hides the badge; any other number shows it.
  properties.insert("count-visible", number != 0);
  signal << QStringLiteral("application://lumavex.desktop") << properties;
  bus.send(signal);
}

}  // namespace

ApplicationServices& ApplicationServices::shared() {
  static ApplicationServices services(IdleInhibitor::shared());
  return services;
}

ApplicationServices::ApplicationServices(IdleInhibitor& inhibitor) : inhibitor_(inhibitor) {}

void ApplicationServices::setApplicationIconBadgeNumber(int64_t number) {
  {
    std::lock_guard lock(mutex_);
    // Setting the number it already holds sends no second signal.
    if (badge_ == number) return;
    badge_ = number;
  }
  announceBadge(number);
}

int64_t ApplicationServices::applicationIconBadgeNumber() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

int ApplicationServices::setIdleTimerDisabled(bool disabled) {
  {
    std::lock_guard lock(mutex_);
    idleTimerDisabled_ = disabled;
  }
  // The flag keeps the requested value whatever status the inhibitor returns.
  return inhibitor_.setInhibited("idle-timer", disabled);
}

bool ApplicationServices::isIdleTimerDisabled() const {
  std::lock_guard lock(mutex_);
  return idleTimerDisabled_;
}

}  // namespace lumavex
