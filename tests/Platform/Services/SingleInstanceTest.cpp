// One running instance per user: later starts hand their quick action to the first one. The
// listening instance runs on the test's main thread; the later starts run on worker threads.
#include "SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <fstream>

#include "private_bus.h"

using namespace lumavex;
using lumavex::testing::coreTestApplication;
using lumavex::testing::runOffMainThread;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    coreTestApplication();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("instance.socket").toStdString();
  }

  // Sends raw bytes to the listener from a worker thread; returns what it answered.
  std::string exchange(const QByteArray& request) {
    std::string answer;
    runOffMainThread([&] {
      QLocalSocket socket;
      socket.connectToServer(QString::fromStdString(path_));
      if (!socket.waitForConnected(10000)) return;
      socket.write(request);
      socket.waitForBytesWritten(10000);
      while (socket.waitForReadyRead(10000) || socket.bytesAvailable()) {
        answer += socket.readAll().toStdString();
        if (socket.state() != QLocalSocket::ConnectedState) break;
      }
    });
    return answer;
  }

  QTemporaryDir dir_;
  std::string path_;
};

TEST_F(SingleInstanceTest, LaterStartsHandTheirShortcutToTheFirst) {
  SingleInstance first(path_);
  std::vector<std::string> received;
  ASSERT_EQ(first.start("", [&](const std::string& type) { received.push_back(type); }),
            SingleInstance::Role::Primary);

  for (const std::string type : {"updateAction", "recordingListAction", "", "rm -rf ~"}) {
    SingleInstance::Role role = SingleInstance::Role::Failed;
    ASSERT_TRUE(runOffMainThread([&] {
      SingleInstance second(path_);
      role = second.start(type, [](const std::string&) { ADD_FAILURE() << "a forwarding start never listens"; });
    }));
    EXPECT_EQ(role, SingleInstance::Role::Forwarded) << type;
  }
  // The handler runs once the listener's loop has read the request, after the answer was sent.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (received.size() == 4) loop.quit(); });
  poll.start(5);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  // A malformed type only brings the first instance forward.
  EXPECT_EQ(received, (std::vector<std::string>{"updateAction", "recordingListAction", "", ""}));
}

TEST_F(SingleInstanceTest, MalformedRequestsAreRefused) {
  SingleInstance first(path_);
  int handled = 0;
  ASSERT_EQ(first.start("", [&](const std::string&) { ++handled; }), SingleInstance::Role::Primary);
  struct Case {
    QByteArray request;
    std::string answer;
  } cases[] = {
      {"shortcut settingsAction\n", "ok\n"},
      {"shortcut ../../etc/passwd\n", "refused\n"},
      {"open settingsAction\n", "refused\n"},
      {"shortcut " + QByteArray(65, 'a') + "\n", "refused\n"},
      {QByteArray(4096, 'x'), ""},  // no line end within the limit: dropped without an answer
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), c.answer) << c.request.left(40).toStdString();
  EXPECT_EQ(handled, 1);
  // The client half refuses to send a type the listener would refuse.
  EXPECT_FALSE(SingleInstance::forward(path_, "a b", 1000));
}

TEST_F(SingleInstanceTest, SocketLeftByADeadInstanceIsReplaced) {
  { std::ofstream(path_) << "stale"; }
  SingleInstance first(path_);
  ASSERT_EQ(first.start("", nullptr), SingleInstance::Role::Primary);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";
}

TEST(SingleInstancePath, FollowsTheEnvironment) {
  const QByteArray savedHome = qgetenv("LUMAVEX_HOME");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  setenv("LUMAVEX_HOME", "/tmp/lumavex-home-x", 1);
  EXPECT_EQ(SingleInstance::defaultSocketPath(), "/tmp/lumavex-home-x/instance.socket");
  unsetenv("LUMAVEX_HOME");
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(SingleInstance::defaultSocketPath(), "/run/user/1234/lumavex.socket");
  for (const auto& [name, value] : {std::pair{"LUMAVEX_HOME", savedHome}, std::pair{"XDG_RUNTIME_DIR", savedRuntime}}) {
    if (value.isNull()) qunsetenv(name); else qputenv(name, value);
  }
}

}  // namespace
