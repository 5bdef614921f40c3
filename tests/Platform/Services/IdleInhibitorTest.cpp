// Idle inhibition against a private session bus on which the test serves a stand-in
// org.freedesktop.ScreenSaver. The inhibitor runs on a worker thread while the main thread's
// event loop serves the bus.
#include "IdleInhibitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "ApplicationServices.h"
#include "private_bus.h"

using namespace lumavex;
using lumavex::testing::coreTestApplication;
using lumavex::testing::PrivateBus;

namespace {

// The stand-in screen saver: hands out cookies, remembers what was asked.
class FakeScreenSaver : public QDBusVirtualObject {
 public:
  // When set, every ScreenSaver call gets an AccessDenied error before its member is looked at, so
  // nothing is added to calls.
  bool refuse = false;
  std::vector<std::string> calls;  // main thread only

  // Returning false for other interfaces or unknown members leaves the message unhandled here. A
  // handled message gets exactly one reply, sent on the connection it arrived on.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.ScreenSaver") return false;
    if (refuse) {
      connection.send(message.createErrorReply(QDBusError::AccessDenied, "not now"));
      return true;
    }
    if (message.member() == "Inhibit") {
      calls.push_back("Inhibit " + message.arguments().value(0).toString().toStdString());
      // Every Inhibit gets the same cookie, 4711, which is why the test expects the release to
      // come as "UnInhibit 4711".
      connection.send(message.createReply(QVariant::fromValue<uint>(4711)));
      return true;
    }
    if (message.member() == "UnInhibit") {
      calls.push_back("UnInhibit " + std::to_string(message.arguments().value(0).toUInt()));
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }
};

// Runs work on a worker thread while the main loop serves the bus; returns when work is done.
void serveWhile(const std::function<void()>& work) {
  // The worker posts quit as a queued call, so it runs on the loop's own thread rather than
  // touching the loop from the worker.
  QEventLoop loop;
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Caps the wait at 60 seconds so a hung worker cannot keep the loop running. join still waits
  // for the worker after that.
  QTimer deadline;
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(60000);
  loop.exec();
  worker.join();
}

class IdleInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    coreTestApplication();
    // An empty address means no daemon came up, and every later bus call would fail.
    ASSERT_FALSE(bus_.address().empty()) << "a private dbus-daemon could not be started";
    service_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "fake-screensaver");
    ASSERT_TRUE(service_.isConnected());
  }
  void TearDown() override { QDBusConnection::disconnectFromBus("fake-screensaver"); }

  void serveScreenSaver() {
    ASSERT_TRUE(service_.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(service_.registerVirtualObject("/org/freedesktop/ScreenSaver", &screenSaver_));
  }

  PrivateBus bus_;
  // Starts as a default connection with an empty name. SetUp replaces it with the one named
  // "fake-screensaver", which TearDown disconnects by that name.
  QDBusConnection service_{QString()};
  FakeScreenSaver screenSaver_;
};

}  // namespace

// Two holders share one inhibition: the idle-timer holder taken through ApplicationServices and
// the explicit "video-power-savings" holder. Only the first take sends Inhibit and only the last
// release sends UnInhibit, so exactly two calls reach the bus.
TEST_F(IdleInhibitorTest, FirstHolderInhibitsAndLastReleases) {
  serveScreenSaver();
  IdleInhibitor inhibitor(bus_.address(), bus_.address());
  ApplicationServices app(inhibitor);
  std::vector<std::pair<std::string, size_t>> steps;  // backend and calls seen after each step
  std::vector<int> statuses;
  serveWhile([&] {
    statuses.push_back(app.setIdleTimerDisabled(true));
    statuses.push_back(inhibitor.setInhibited("video-power-savings", true));
    // The video holder still holds after this release, so inhibition stays on with the screensaver
    // backend.
    statuses.push_back(app.setIdleTimerDisabled(false));
    EXPECT_TRUE(inhibitor.isInhibited());
    EXPECT_EQ(inhibitor.backend(), "screensaver");
    statuses.push_back(inhibitor.setInhibited("video-power-savings", false));
    EXPECT_FALSE(inhibitor.isInhibited());
    EXPECT_EQ(inhibitor.backend(), "");
  });
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(screenSaver_.calls, (std::vector<std::string>{"Inhibit Lumavex", "UnInhibit 4711"}));
  EXPECT_FALSE(app.isIdleTimerDisabled());
}

// With no service on the bus, taking an inhibition returns 0 and picks no backend. With the
// service refusing, it returns -1 and also picks none.
TEST_F(IdleInhibitorTest, RefusalIsReportedAndNoServiceIsNothingToDo) {
  IdleInhibitor nothingThere(bus_.address(), bus_.address());
  int withoutService = -99;
  serveWhile([&] { withoutService = nothingThere.setInhibited("idle-timer", true); });
  EXPECT_EQ(withoutService, 0);
  EXPECT_EQ(nothingThere.backend(), "");

  serveScreenSaver();
  screenSaver_.refuse = true;
  IdleInhibitor refused(bus_.address(), bus_.address());
  int status = 0;
  serveWhile([&] { status = refused.setInhibited("idle-timer", true); });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(refused.backend(), "");
}

TEST(ApplicationServicesTest, BadgeNumberIsKept) {
  // Empty bus addresses are enough here because only the badge number is exercised.
  IdleInhibitor inhibitor("", "");
  ApplicationServices app(inhibitor);
  for (int64_t badge : {1, 0, 7}) {
    app.setApplicationIconBadgeNumber(badge);
    EXPECT_EQ(app.applicationIconBadgeNumber(), badge);
  }
}
