/*
 * Counts named holders of one screen-idle inhibition: the first hold makes a single D-Bus Inhibit
 * call and the last release undoes it. setInhibited, isInhibited, backend and the destructor take
 * mutex_ and then call inhibitLocked or releaseLocked, which expect that lock to be held.
 * inhibitLocked tries the session bus's ScreenSaver service first, then login1 on the system bus,
 * and records the result in a Held. releaseLocked undoes that according to its backend. Private
 * bus addresses are reached through connections named after the per-instance connectionName_, so
 * two inhibitors never share one.
 */
#include "IdleInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <cstdio>

#include "Log.h"

constexpr lumavex::Log kLog{"idle"};

namespace lumavex {

namespace {

constexpr int kCallTimeoutMs = 3000;
// Gives each inhibitor a distinct connection name: the first gets "lumavex-idle-0", the next
// "lumavex-idle-1".
std::atomic<int> instanceCounter{0};

// The standard bus, or a private one by address under a connection name of this inhibitor
// (connecting again under the same name reuses the connection).
QDBusConnection connect(const std::string& address, const QString& name, QDBusConnection::BusType type) {
  // An empty address selects the standard bus, which this inhibitor never disconnects.
  if (address.empty()) return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                                  : QDBusConnection::systemBus();
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

bool serviceExists(QDBusConnection& bus, const QString& service) {
  if (!bus.isConnected() || !bus.interface()) return false;
  // A failed registration query yields a default-constructed reply value, false, so the backend is
  // skipped.
  return bus.interface()->isServiceRegistered(service).value();
}

}  // namespace

struct IdleInhibitor::Held {
  std::string backend;
  // A connection needs a name to be constructed; this empty-named one stays unconnected until a
  // real bus is assigned.
  QDBusConnection bus{QString()};
  uint cookie = 0;               // ScreenSaver
  QDBusUnixFileDescriptor lock;  // login1: inhibition lasts while this descriptor is open
};

IdleInhibitor& IdleInhibitor::shared() {
  static IdleInhibitor inhibitor;
  return inhibitor;
}

IdleInhibitor::IdleInhibitor(std::string sessionBusAddress, std::string systemBusAddress)
    : sessionBusAddress_(std::move(sessionBusAddress)),
      systemBusAddress_(std::move(systemBusAddress)),
      connectionName_("lumavex-idle-" + std::to_string(instanceCounter.fetch_add(1))) {}

IdleInhibitor::~IdleInhibitor() {
  std::lock_guard lock(mutex_);
  releaseLocked();
  // Only private connections opened under connectionName_ are disconnected, and Qt's D-Bus calls
  // need an application object.
  if (QCoreApplication::instance()) {
    if (!sessionBusAddress_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_ + "-session"));
    if (!systemBusAddress_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_ + "-system"));
  }
}

int IdleInhibitor::setInhibited(const std::string& holder, bool inhibited, const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (inhibited) {
    holders_.insert(holder);
    // Later holders do not call the bus again. When an earlier inhibit failed or found nothing,
    // held_ is still null, so the next holder tries again. The holder stays counted even when this
    // returns -1.
    return held_ ? 0 : inhibitLocked(reason);
  }
  holders_.erase(holder);
  // Erasing an unknown holder changes nothing; the release happens only when no holder remains.
  if (holders_.empty()) releaseLocked();
  return 0;
}

// This reports holders, not whether a backend actually holds an inhibition.
bool IdleInhibitor::isInhibited() const {
  std::lock_guard lock(mutex_);
  return !holders_.empty();
}

std::string IdleInhibitor::backend() const {
  std::lock_guard lock(mutex_);
  return held_ ? held_->backend : std::string();
}

int IdleInhibitor::inhibitLocked(const std::string& reason) {
  // held_ stays null here, so a later holder retries once an application exists.
  if (!QCoreApplication::instance()) {
    // Qt's D-Bus needs an application object; without one there is no desktop session either.
    return 0;
  }
  const QString why = QString::fromStdString(reason);

  QDBusConnection session = connect(sessionBusAddress_, QString::fromStdString(connectionName_ + "-session"),
                                       QDBusConnection::SessionBus);
  if (serviceExists(session, "org.freedesktop.ScreenSaver")) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "Inhibit");
    // Inhibit takes the application name and the reason and answers with a cookie.
    call << QStringLiteral("Lumavex") << why;
    const QDBusMessage reply = session.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      kLog("ScreenSaver.Inhibit failed: %s", qPrintable(reply.errorMessage()));
      return -1;
    }
    held_ = std::make_unique<Held>();
    held_->backend = "screensaver";
    held_->bus = session;
    // UnInhibit needs this cookie.
    held_->cookie = reply.arguments().first().toUInt();
    return 0;
  }

  QDBusConnection system = connect(systemBusAddress_, QString::fromStdString(connectionName_ + "-system"),
                                      QDBusConnection::SystemBus);
  if (serviceExists(system, "org.freedesktop.login1")) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    // login1's Inhibit takes what, who, why and mode, and answers with a file descriptor.
    call << QStringLiteral("idle") << QStringLiteral("Lumavex") << why << QStringLiteral("block");
    const QDBusMessage reply = system.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      kLog("login1.Inhibit failed: %s", qPrintable(reply.errorMessage()));
      return -1;
    }
    held_ = std::make_unique<Held>();
    held_->backend = "login1";
    held_->bus = system;
    // Keeping the descriptor in Held keeps it open; held_.reset() closes it.
    held_->lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    return 0;
  }
  // held_ stays null, so backend() answers "".
  return 0;  // no screen saver and no login manager: nothing will idle the screen
}

void IdleInhibitor::releaseLocked() {
  if (!held_) return;
  if (held_->backend == "screensaver") {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "UnInhibit");
    call << held_->cookie;
    const QDBusMessage reply = held_->bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A refused UnInhibit is only logged; held_ is still cleared so the state does not stick.
    if (reply.type() != QDBusMessage::ReplyMessage) {
      kLog("ScreenSaver.UnInhibit failed: %s", qPrintable(reply.errorMessage()));
    }
  }
  held_.reset();  // for login1, closing the descriptor ends the inhibition
}

}  // namespace lumavex
