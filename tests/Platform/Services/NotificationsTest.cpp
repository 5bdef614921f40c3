// Desktop notifications against a real notification server (dunst, on an Xvfb display) on a
// private session bus, and without any.
#include "Notifications.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "PushMessaging.h"
#include "child_process.h"
#include "private_bus.h"
#include "xvfb_display.h"

using namespace lumavex;
using lumavex::test::ChildProcess;
using lumavex::test::XvfbDisplay;
using lumavex::testing::coreTestApplication;
using lumavex::testing::PrivateBus;
namespace fs = std::filesystem;

namespace {

// dunst for one case: its own empty configuration, the test's bus and display.
class NotificationServer {
 public:
  // The child sees only the test's bus, display and folder, so it reads the folder's minimal
  // config and not the user's own.
  NotificationServer(const std::string& bus, const std::string& display, const fs::path& folder)
      : bus_(bus),
        dunst_({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "DISPLAY=" + display, "HOME=" + folder.string(),
                "XDG_CONFIG_HOME=" + folder.string(), "dunst", "-config", (folder / "dunstrc").string()}) {}
  // True once it owns the notification service name on the bus.
  bool waitUntilServing() {
    // Polls every 50 ms for up to 200 tries, about 10 seconds. It uses a separate named connection
    // that is dropped afterwards, so the name can be reused in the next case.
    QDBusConnection watching = QDBusConnection::connectToBus(QString::fromStdString(bus_), "dunst-watch");
    bool serving = false;
    for (int i = 0; i < 200 && !serving; ++i) {
      serving = watching.interface()->isServiceRegistered("org.freedesktop.Notifications");
      if (!serving) QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("dunst-watch");
    return serving;
  }
  // What dunstctl (the server's own control tool) says.
  std::string control(const std::string& arguments) const {
    // The bus address is single-quoted for the shell. Stderr is merged in, so a failing command
    // returns its error text rather than nothing.
    return lumavex::test::shell_output("DBUS_SESSION_BUS_ADDRESS='" + bus_ + "' dunstctl " + arguments + " 2>&1");
  }
  const std::string& errors() const { return dunst_.stderr_text(); }

 private:
  std::string bus_;
  ChildProcess dunst_;
};

TEST(NotificationsTest, TheDesktopsNotificationServerAnswersAndShows) {
  coreTestApplication();
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  const XvfbDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.error();
  // The process id keeps folders apart when several runs share the temp directory.
  const fs::path folder = fs::temp_directory_path() / ("lumavex-notify-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // A config with only an empty [global] section leaves every server setting at its default.
  std::ofstream(folder / "dunstrc") << "[global]\n";

  // Options 7 asks for everything. Without a server the request is still answered, once, with
  // false, and post returns 0.
  struct Case {
    const char* name;
    bool serverPresent;
    unsigned options;
    bool granted;
    bool shown;
  } cases[] = {
      {"no server", false, 7, false, false},
      {"server, all options", true, 7, true, true},
      {"server, badge only", true, NotificationOptionBadge, true, false},  // alerts not asked for: none shown
  };
  // The server lives in the loop body, so the previous case's process is destroyed before the next
  // case starts its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NotificationServer> server;
    if (c.serverPresent) {
      server = std::make_unique<NotificationServer>(bus.address(), display.name(), folder);
      ASSERT_TRUE(server->waitUntilServing()) << "dunst did not start: " << server->errors();
    }
    UserNotifications notifications(bus.address());
    int answers = 0;
    // Starts at the opposite of the expected answer, so a callback that never runs cannot pass the
    // check by chance.
    bool granted = !c.granted;
    notifications.requestAuthorization(c.options, [&](bool g) { granted = g; ++answers; });
    // A zero id means nothing was shown, which the check below compares against the case's shown
    // flag.
    const uint32_t id = notifications.post("Lumavex", "Recording finished");
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(id != 0, c.shown) << id;
    if (server) {
      EXPECT_EQ(server->control("count displayed"), c.shown ? "1\n" : "0\n");
      // Closed, the notification moves to the server's history, where its texts can be read.
      server->control("close-all");
      const std::string history = server->control("history");
      EXPECT_EQ(history.find("\"Recording finished\"") != std::string::npos, c.shown) << history;
      EXPECT_EQ(history.find("\"Lumavex\"") != std::string::npos, c.shown) << history;
    }
  }
  fs::remove_all(folder);
}

// Delivery before configure returns false and reaches no delegate. That is why the recorder ends
// with exactly one message.
TEST(PushMessagingTest, MessagesReachTheDelegateOnlyWhenConfigured) {
  struct Recorder : PushMessaging::Delegate {
    std::vector<RemoteMessage> messages;
    void applicationReceivedRemoteMessage(const RemoteMessage& m) override { messages.push_back(m); }
  } recorder;
  PushMessaging messaging;
  RemoteMessage message{{{"message_id", PropertyValue("1:23")}}};
  messaging.setRemoteMessageDelegate(&recorder);
  EXPECT_FALSE(messaging.deliver(message));
  messaging.configure();
  EXPECT_TRUE(messaging.deliver(message));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].appData.at("message_id"), PropertyValue("1:23"));
}

}  // namespace
