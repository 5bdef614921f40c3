// Desktop notifications against a stand-in notification server on a private session bus.
#include "Notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "PushMessaging.h"
#include "private_bus.h"

using namespace lumavex;
using lumavex::testing::coreTestApplication;
using lumavex::testing::PrivateBus;
using lumavex::testing::runOffMainThread;

namespace {

class FakeNotificationServer : public QDBusVirtualObject {
 public:
  QList<QVariant> lastNotify;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    lastNotify = message.arguments();
    connection.send(message.createReply(QVariant::fromValue<uint>(42)));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

TEST(NotificationsTest, TheDesktopAnswersTheAuthorisation) {
  coreTestApplication();
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  QDBusConnection serving = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-notify");
  FakeNotificationServer server;
  ASSERT_TRUE(serving.registerVirtualObject("/org/freedesktop/Notifications", &server));

  struct Case {
    const char* name;
    bool serverPresent;
    unsigned options;
    bool granted;
    uint32_t id;
  } cases[] = {
      {"no server", false, 7, false, 0},
      {"server, all options", true, 7, true, 42},
      {"server, badge only", true, NotificationOptionBadge, true, 0},  // alerts not asked for: none shown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.serverPresent) ASSERT_TRUE(serving.registerService("org.freedesktop.Notifications"));
    UserNotifications notifications(bus.address());
    int answers = 0;
    bool granted = !c.granted;
    uint32_t id = 1234;
    ASSERT_TRUE(runOffMainThread([&] {
      notifications.requestAuthorization(c.options, [&](bool g) { granted = g; ++answers; });
      id = notifications.post("Lumavex", "Recording finished");
    }));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(id, c.id);
    if (c.id) {
      ASSERT_EQ(server.lastNotify.size(), 8);
      EXPECT_EQ(server.lastNotify[3].toString(), "Lumavex");
      EXPECT_EQ(server.lastNotify[4].toString(), "Recording finished");
    }
    serving.unregisterService("org.freedesktop.Notifications");
  }
  QDBusConnection::disconnectFromBus("fake-notify");
}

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
  EXPECT_EQ(recorder.messages[0].appData.at("message_id").description(), "1:23");
}

}  // namespace
