/*
 * Wraps org.freedesktop.Notifications. requestAuthorization checks whether the server is
 * registered or activatable and records the grant and the options. post sends Notify only when
 * both the grant and the Alert option are recorded. Each call fetches its connection again through
 * busFor; for a private address the per-instance name lets connectToBus reuse one connection,
 * which the destructor disconnects.
 */
#include "Notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <atomic>
#include <cstdio>

#include "Log.h"

constexpr lumavex::Log kLog{"notifications"};

namespace lumavex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 3000;
// Numbers instances so each one's private connection has its own name.
std::atomic<int> instanceCounter{0};

}  // namespace

UserNotifications& UserNotifications::shared() {
  static UserNotifications notifications;
  return notifications;
}

UserNotifications::UserNotifications(std::string busAddress)
    : busAddress_(std::move(busAddress)),
      connectionName_("lumavex-notifications-" + std::to_string(instanceCounter.fetch_add(1))) {}

UserNotifications::~UserNotifications() {
  if (!busAddress_.empty() && QCoreApplication::instance()) {
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
  }
}

static QDBusConnection busFor(const std::string& address, const std::string& name) {
  // The session bus is shared and is never disconnected by this class.
  if (address.empty()) return QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromStdString(name));
}

void UserNotifications::requestAuthorization(unsigned options, const std::function<void(bool)>& completion) {
  QDBusConnection bus = busFor(busAddress_, connectionName_);
  bool granted = false;
  if (bus.isConnected() && bus.interface()) {
    // A server may be started on demand by the bus, so an activatable name counts as present.
    const auto registered = bus.interface()->isServiceRegistered(kService);
    granted = registered.isValid() && registered.value();
    if (!granted) {
      const auto activatable = bus.interface()->activatableServiceNames();
      granted = activatable.isValid() && activatable.value().contains(kService);
    }
  }
  authorized_ = granted;
  // Options are dropped to 0 on refusal, so a later post shows nothing even if the options asked
  // for it.
  options_ = granted ? options : 0;
  if (!granted) kLog("no notification server on the session bus");
  if (completion) completion(granted);
}

uint32_t UserNotifications::post(const std::string& summary, const std::string& body) {
  // For example, options 3 (badge and sound) granted still returns 0, because the Alert bit 4 is
  // missing.
  if (!authorized_ || !(options_ & NotificationOptionAlert)) return 0;
  QDBusConnection bus = busFor(busAddress_, connectionName_);
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  // When Sound was not asked for, the server is hinted to stay silent.
  if (!(options_ & NotificationOptionSound)) hints.insert(QStringLiteral("suppress-sound"), true);
  // Notify arguments: app name, replaces id 0 for a new notification, app icon, summary, body, no
  // actions, hints, and an expiry of -1 for the server's default.
  message.setArguments({QStringLiteral("Lumavex"), uint(0), QStringLiteral("org.lumavex.Lumavex"),
                        QString::fromStdString(summary), QString::fromStdString(body), QStringList(), hints,
                        int(-1)});
  const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    kLog("Notify failed: %s", qPrintable(reply.errorMessage()));
    return 0;
  }
  // This is the server's id for the notification.
  return reply.arguments().constFirst().toUInt();
}

}  // namespace lumavex
