/*
 * Fingerprint checks run over the fprintd D-Bus service, with blocking calls that each wait at
 * most kCallTimeoutMs. canEvaluate asks for the default reader and its enrolled fingers. evaluate
 * runs one verification at a time on a worker thread owned by the authenticator. That thread
 * claims the reader, starts verifying, waits in a local event loop for a finished VerifyStatus,
 * the deadline or cancel(), then stops and releases the reader. mutex_ guards worker_ and loop_,
 * which is the only way cancel() reaches the waiting thread.
 */
#include "Biometrics.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <cstdio>

#include "Log.h"

constexpr lumavex::Log kLog{"biometrics"};

namespace lumavex {

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
constexpr int kCallTimeoutMs = 5000;
// Each authenticator gets its own connection name, so two authenticators on private buses never
// share one connection.
std::atomic<int> instanceCounter{0};

QDBusMessage call(QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
  message.setArguments(arguments);
  return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// An error reply, or a call with no reply at all, counts as failed.
bool failed(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

// The default reader's object path, or "" when there is none (no daemon, no reader).
QString defaultDevice(QDBusConnection& bus) {
  if (!bus.isConnected()) return {};
  const QDBusMessage reply = call(bus, kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice"));
  if (failed(reply) || reply.arguments().isEmpty()) return {};
  return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

}  // namespace

// Receives the reader's VerifyStatus signals on the evaluating thread and ends its wait when
// the daemon says the verification is done.
class VerifyStatusReceiver : public QObject {
  Q_OBJECT
 public:
  explicit VerifyStatusReceiver(QEventLoop& loop) : loop_(loop) {}
  QString result;
  bool done = false;

 public slots:
  // result keeps the last status reported; only a status with finished set ends the wait.
  void verifyStatus(const QString& status, bool finished) {
    result = status;
    if (finished) {
      done = true;
      loop_.quit();
    }
  }

 private:
  QEventLoop& loop_;
};

const char* biometricErrorName(BiometricError error) {
  switch (error) {
    case BiometricError::None: return "none";
    case BiometricError::AuthenticationFailed: return "authentication failed";
    case BiometricError::UserCancel: return "cancelled";
    case BiometricError::NotAvailable: return "not available";
    case BiometricError::NotEnrolled: return "not enrolled";
  }
  return "unknown";
}

FprintdAuthenticator::FprintdAuthenticator(std::string busAddress, int verifyTimeoutMs)
    : busAddress_(std::move(busAddress)),
      verifyTimeoutMs_(verifyTimeoutMs),
      connectionName_("lumavex-fprint-" + std::to_string(instanceCounter.fetch_add(1))) {}

// cancel() makes a waiting worker reply UserCancel. The thread is moved out under the mutex and
// joined outside it, because run() locks mutex_ to clear loop_ after its wait.
FprintdAuthenticator::~FprintdAuthenticator() {
  cancel();
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
  // Only the named private-bus connection is dropped; the shared system bus stays open.
  if (!busAddress_.empty() && QCoreApplication::instance()) {
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
  }
}

bool FprintdAuthenticator::canEvaluate() {
  QDBusConnection bus = busAddress_.empty()
                            ? QDBusConnection::systemBus()
                            : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                            QString::fromStdString(connectionName_));
  const QString device = defaultDevice(bus);
  if (device.isEmpty()) return false;
  // "" names the user this process runs as.
  const QDBusMessage reply = call(bus, device, kDeviceInterface, QStringLiteral("ListEnrolledFingers"), {QString()});
  if (failed(reply) || reply.arguments().isEmpty()) return false;
  // Success requires a reader and a non-empty list of this user's fingers.
  return !reply.arguments().constFirst().toStringList().isEmpty();
}

void FprintdAuthenticator::evaluate(const std::string& reason, BiometricReply reply) {
  // Only the caller that flips busy_ from false goes on; a concurrent second call is refused on
  // its own thread.
  if (busy_.exchange(true)) {
    reply(false, BiometricError::UserCancel);
    return;
  }
  std::lock_guard lock(mutex_);
  if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
    // Called from the previous evaluation's own reply: that thread cannot join itself.
    busy_ = false;
    reply(false, BiometricError::UserCancel);
    return;
  }
  // The previous thread has already called finish and returns without taking mutex_, so this join
  // under the lock cannot wait on it.
  if (worker_.joinable()) worker_.join();  // the previous evaluation has replied and is ending
  // Reset so that a cancel() made while nothing ran does not stop the new evaluation.
  cancelled_ = false;
  // reason is copied into the thread, since the caller's string need not outlive this call.
  worker_ = std::thread([this, reason, reply = std::move(reply)]() mutable { run(std::move(reason), std::move(reply)); });
}

void FprintdAuthenticator::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // The quit is queued so that it runs on the worker's thread, inside its loop.exec().
  if (loop_) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
}

void FprintdAuthenticator::run(std::string reason, BiometricReply reply) {
  kLog("touch the fingerprint reader: %s", reason.c_str());
  QDBusConnection bus = busAddress_.empty()
                            ? QDBusConnection::systemBus()
                            : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                            QString::fromStdString(connectionName_));
  // busy_ is cleared before the reply, so the reply may start another evaluation.
  auto finish = [&](bool success, BiometricError error) {
    busy_ = false;
    reply(success, error);
  };

  const QString device = defaultDevice(bus);
  if (device.isEmpty()) return finish(false, BiometricError::NotAvailable);
  if (failed(call(bus, device, kDeviceInterface, QStringLiteral("Claim"), {QString()}))) {
    return finish(false, BiometricError::NotAvailable);
  }

  QEventLoop loop;
  VerifyStatusReceiver receiver(loop);
  // Connected before VerifyStart so that no status sent right after the start is missed.
  bus.connect(kService, device, kDeviceInterface, QStringLiteral("VerifyStatus"), &receiver,
              SLOT(verifyStatus(QString, bool)));
  BiometricError error = BiometricError::None;
  const QDBusMessage started = call(bus, device, kDeviceInterface, QStringLiteral("VerifyStart"), {QStringLiteral("any")});
  if (failed(started)) {
    // For example, an error named "...NoEnrolledPrints" maps to NotEnrolled, and any other start
    // failure maps to NotAvailable.
    error = started.errorName().endsWith(QStringLiteral("NoEnrolledPrints")) ? BiometricError::NotEnrolled
                                                                              : BiometricError::NotAvailable;
  } else {
    {
      std::lock_guard lock(mutex_);
      loop_ = &loop;
      // This catches a cancel() that arrived after evaluate() but before loop_ was published.
      if (cancelled_) QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // If the deadline fires, the loop quits with receiver.done still false, and the result becomes
    // UserCancel.
    deadline.start(verifyTimeoutMs_);
    loop.exec();
    {
      std::lock_guard lock(mutex_);
      // Cleared before the loop leaves scope, so cancel() never posts to a destroyed loop.
      loop_ = nullptr;
    }
    call(bus, device, kDeviceInterface, QStringLiteral("VerifyStop"));
    // A cancel or a deadline ends the wait without a final status.
    if (!receiver.done) {
      error = BiometricError::UserCancel;
    } else if (receiver.result != QStringLiteral("verify-match")) {
      // "verify-no-match", "verify-disconnected", "verify-unknown-error" and the like.
      error = receiver.result == QStringLiteral("verify-disconnected") ? BiometricError::NotAvailable
                                                                       : BiometricError::AuthenticationFailed;
    }
  }
  // Disconnected before receiver is destroyed at the end of this scope.
  bus.disconnect(kService, device, kDeviceInterface, QStringLiteral("VerifyStatus"), &receiver,
                 SLOT(verifyStatus(QString, bool)));
  // Release follows every successful Claim, including when VerifyStart failed.
  call(bus, device, kDeviceInterface, QStringLiteral("Release"));
  finish(error == BiometricError::None, error);
}

namespace Biometrics {

namespace {
std::unique_ptr<Authenticator>& slot() {
  static std::unique_ptr<Authenticator> authenticator;
  return authenticator;
}
}  // namespace

Authenticator& shared() {
  auto& authenticator = slot();
  // Created on first use with the defaults: the system bus and a 60-second verification.
  if (!authenticator) authenticator = std::make_unique<FprintdAuthenticator>();
  return *authenticator;
}

// Destroying the previous authenticator cancels and joins its running evaluation, if it is an
// FprintdAuthenticator.
void setShared(std::unique_ptr<Authenticator> authenticator) { slot() = std::move(authenticator); }

}  // namespace Biometrics

}  // namespace lumavex

#include "Biometrics.moc"
