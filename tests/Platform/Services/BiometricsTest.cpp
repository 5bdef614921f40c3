// Fingerprint authentication against a stand-in fprintd served on a private bus by the test's
// main thread. The authenticator's blocking calls run on worker threads, as in the app.
#include "Biometrics.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <atomic>

#include "private_bus.h"

using namespace lumavex;
using lumavex::testing::PrivateBus;
using lumavex::testing::coreTestApplication;
using lumavex::testing::runOffMainThread;

namespace {

// The only device path the fake hands out; every method except GetDefaultDevice is answered only
// for exactly this path.
const QString kDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");

// The daemon as the authenticator sees it: a manager with zero or one reader, the user's enrolled
// fingers, and the verdicts the reader gives after VerifyStart (the last one with done = true).
class FakeFprintd : public QDBusVirtualObject {
 public:
  // False makes GetDefaultDevice fail with NoSuchDevice, so the authenticator finds no reader.
  bool hasReader = true;
  // When empty, both ListEnrolledFingers and VerifyStart fail with NoEnrolledPrints.
  QStringList fingers{QStringLiteral("right-index-finger")};
  // Sent in order as VerifyStatus signals after VerifyStart; only the last one carries done =
  // true.
  QStringList verdicts{QStringLiteral("verify-match")};
  std::function<void()> onVerifyStart;  // runs instead of sending verdicts
  // Every member name received, in arrival order; the tests compare Claim with Release counts and
  // check the last two calls.
  std::vector<std::string> calls;       // main thread only
  QDBusConnection* bus = nullptr;

  // Returning false reports a message as not handled; true means a reply or error has already been
  // sent on the connection.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    calls.push_back(member.toStdString());
    // Builds the error name from a fixed prefix, e.g. "NoSuchDevice" becomes
    // net.reactivated.Fprint.Error.NoSuchDevice, uses the bare name as the message, and returns
    // true so callers can return it directly.
    auto error = [&](const char* name) {
      connection.send(message.createErrorReply(QStringLiteral("net.reactivated.Fprint.Error.") + name, name));
      return true;
    };
    if (member == "GetDefaultDevice") {
      if (!hasReader) return error("NoSuchDevice");
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kDevicePath))));
      return true;
    }
    // GetDefaultDevice above is answered on any path in the registered subtree; everything from
    // here on requires the device path.
    if (message.path() != kDevicePath) return false;
    if (member == "ListEnrolledFingers") {
      if (fingers.isEmpty()) return error("NoEnrolledPrints");
      connection.send(message.createReply(fingers));
      return true;
    }
    if (member == "VerifyStart") {
      if (fingers.isEmpty()) return error("NoEnrolledPrints");
      // The method reply goes out before any verdict signal, so the authenticator sees VerifyStart
      // succeed before it sees a status.
      connection.send(message.createReply());
      // When set, this hook replaces the verdicts entirely; in the cancel test it calls cancel()
      // while the authenticator is waiting, and no VerifyStatus signal is sent.
      if (onVerifyStart) {
        onVerifyStart();
        return true;
      }
      for (int i = 0; i < verdicts.size(); ++i) {
        QDBusMessage status = QDBusMessage::createSignal(kDevicePath, QStringLiteral("net.reactivated.Fprint.Device"),
                                                         QStringLiteral("VerifyStatus"));
        // For {"verify-retry-scan", "verify-match"} this sends ("verify-retry-scan", false) and
        // then ("verify-match", true).
        status << verdicts[i] << (i == verdicts.size() - 1);
        connection.send(status);
      }
      return true;
    }
    // These need only a plain success reply; calls has already recorded them for the Claim/Release
    // checks.
    if (member == "Claim" || member == "Release" || member == "VerifyStop") {
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }
};

class BiometricsTest : public ::testing::Test {
 protected:
  // Registers the fake under the fprintd service name on its own named connection to the private
  // bus; SubPath lets the device path below /net/reactivated/Fprint reach the same object.
  void SetUp() override {
    coreTestApplication();
    // An empty address means the private dbus-daemon did not start, and nothing below could work.
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    serving_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("fake-fprintd"));
    ASSERT_TRUE(serving_.isConnected());
    ASSERT_TRUE(serving_.registerService(QStringLiteral("net.reactivated.Fprint")));
    ASSERT_TRUE(serving_.registerVirtualObject(QStringLiteral("/net/reactivated/Fprint"), &daemon_,
                                               QDBusConnection::SubPath));
  }
  // Undoes SetUp in reverse order, so the next test can register the object and reuse the
  // connection name "fake-fprintd".
  void TearDown() override {
    serving_.unregisterObject(QStringLiteral("/net/reactivated/Fprint"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fprintd"));
  }

  struct Outcome {
    bool canEvaluate = false;
    // Separates a completion that never arrived from one that arrived with success false.
    bool replied = false;
    bool success = false;
    BiometricError error = BiometricError::None;
  };

  // canEvaluate, then one evaluation; waits (serving the bus) until the reply has come.
  Outcome check(FprintdAuthenticator& authenticator) {
    Outcome outcome;
    // canEvaluate blocks on D-Bus calls that the fake answers on this main thread, so it has to
    // run off it or it would wait on itself.
    EXPECT_TRUE(runOffMainThread([&] { outcome.canEvaluate = authenticator.canEvaluate(); }));
    // Atomic because the completion may run on a worker thread while this thread reads the flag.
    std::atomic<bool> replied{false};
    QEventLoop loop;
    // Bounds the wait at 60 seconds; if no reply has come by then, outcome.replied stays false and
    // the test's ASSERT fails.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    authenticator.evaluate("Please authenticate to view your recordings.", [&](bool success, BiometricError error) {
      outcome.success = success;
      outcome.error = error;
      replied = true;
      // A queued quit is posted to the loop's thread, so it takes effect even if the completion
      // runs before loop.exec() has started.
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Skips the loop when the completion has already run; otherwise exec() serves the bus, which
    // is what lets the fake answer evaluate's calls.
    if (!replied) loop.exec();
    outcome.replied = replied;
    return outcome;
  }

  PrivateBus bus_;
  QDBusConnection serving_{QString()};
  FakeFprintd daemon_;
};

TEST_F(BiometricsTest, AvailabilityAndVerdicts) {
  struct Case {
    const char* name;
    bool hasReader;
    QStringList fingers;
    QStringList verdicts;
    bool canEvaluate;
    bool success;
    BiometricError error;
  } cases[] = {
      {"match", true, {"right-index-finger"}, {"verify-match"}, true, true, BiometricError::None},
      {"retry then match", true, {"left-thumb"}, {"verify-retry-scan", "verify-match"}, true, true,
       BiometricError::None},
      {"no match", true, {"right-index-finger"}, {"verify-no-match"}, true, false,
       BiometricError::AuthenticationFailed},
      {"reader gone", true, {"right-index-finger"}, {"verify-disconnected"}, true, false,
       BiometricError::NotAvailable},
      {"no finger enrolled", true, {}, {"verify-match"}, false, false, BiometricError::NotEnrolled},
      {"no reader", false, {"right-index-finger"}, {"verify-match"}, false, false, BiometricError::NotAvailable},
  };
  // Each case gets a fresh authenticator while the fake daemon and the bus persist, so the
  // daemon's settings and its call log are reset first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.hasReader = c.hasReader;
    daemon_.fingers = c.fingers;
    daemon_.verdicts = c.verdicts;
    daemon_.calls.clear();
    FprintdAuthenticator authenticator(bus_.address());
    const Outcome outcome = check(authenticator);
    EXPECT_EQ(outcome.canEvaluate, c.canEvaluate);
    ASSERT_TRUE(outcome.replied);
    EXPECT_EQ(outcome.success, c.success);
    EXPECT_EQ(outcome.error, c.error) << biometricErrorName(outcome.error);
    // A claimed reader is always released again.
    const auto claims = std::count(daemon_.calls.begin(), daemon_.calls.end(), "Claim");
    // Holds for every case: one that fails after claiming, such as "no match", claims once and
    // releases once, and a case that never claims gives zero on both sides.
    EXPECT_EQ(claims, std::count(daemon_.calls.begin(), daemon_.calls.end(), "Release"));
  }
}

TEST_F(BiometricsTest, CancelledWhileWaitingForAFinger) {
  FprintdAuthenticator authenticator(bus_.address());
  // cancel() runs inside the VerifyStart handler, that is, after VerifyStart has been answered and
  // while a verdict is awaited.
  daemon_.onVerifyStart = [&] { authenticator.cancel(); };
  const Outcome outcome = check(authenticator);
  ASSERT_TRUE(outcome.replied);
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, BiometricError::UserCancel);
  // The reply comes after the verification was stopped and the reader released.
  ASSERT_GE(daemon_.calls.size(), 2u);
  // Only the last two calls are compared, because the calls before them vary; the stop has to come
  // before the release.
  const std::vector<std::string> tail(daemon_.calls.end() - 2, daemon_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"VerifyStop", "Release"}));
}

TEST_F(BiometricsTest, NoDaemonOnTheBus) {
  // Only the service name is removed and the object stays registered, so the authenticator finds
  // no fprintd on the bus and must report NotAvailable.
  serving_.unregisterService(QStringLiteral("net.reactivated.Fprint"));
  FprintdAuthenticator authenticator(bus_.address());
  const Outcome outcome = check(authenticator);
  EXPECT_FALSE(outcome.canEvaluate);
  ASSERT_TRUE(outcome.replied);
  EXPECT_EQ(outcome.error, BiometricError::NotAvailable);
}

}  // namespace
