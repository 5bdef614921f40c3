// The lumavex program itself: a second start hands its quick action to the running instance,
// and the installed tree (cmake --install) is complete and finds its resources.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "SingleInstance.h"
#include "private_bus.h"

using namespace lumavex;
using lumavex::testing::runOffMainThread;

namespace {

// Fixed at compile time from the build directory, so every test runs the freshly built program
// rather than anything found on the PATH or in an install prefix.
const QString kProgram = QStringLiteral(LUMAVEX_BINARY_DIR "/Lumavex/lumavex");

// Creates one QCoreApplication on the first call and keeps it for the whole run; each test calls
// it so event processing works whatever order the tests run in. The argument count and vector are
// static because the application refers to them for as long as it lives.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "program-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Polls the condition, processing this thread's events for up to 20 ms between checks, and returns
// false once the deadline has passed. The condition is tested before the deadline, so one that is
// already true succeeds at once.
bool waitFor(const std::function<bool()>& condition, int deadlineMs = 60000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Gives each child a private LUMAVEX_HOME, where the tests then look for instance.socket and
// data/analytics.jsonl, and the offscreen platform so it runs without a display. XDG_RUNTIME_DIR
// is dropped from the child's environment, and the tests expect the socket inside that home.
QProcessEnvironment environmentFor(const QString& home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LUMAVEX_HOME", home);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.remove("XDG_RUNTIME_DIR");
  return environment;
}

// Runs the program to its end (off the main thread, so this thread can serve a listener).
int runProgram(const QString& home, const QStringList& arguments, QString* output = nullptr) {
  // Stays -1 when the program does not finish within 60 seconds or ends by a crash, so callers can
  // tell those cases from any exit code.
  int status = -1;
  runOffMainThread([&] {
    QProcess process;
    process.setProcessEnvironment(environmentFor(home));
    process.start(kProgram, arguments);
    // On timeout the child is killed and reaped, and output is left untouched.
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return;
    }
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  });
  return status;
}

TEST(ProgramTest, ASecondStartHandsItsShortcutToTheFirst) {
  application();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The test itself plays the running instance: it claims the socket inside the temporary home, so
  // the program started with --shortcut must forward its action instead of becoming primary.
  SingleInstance first(home.filePath("instance.socket").toStdString());
  std::vector<std::string> received;
  ASSERT_EQ(first.start("", [&](const std::string& type) { received.push_back(type); }),
            SingleInstance::Role::Primary);
  // Exit status 0 means the second start handed over its action and quit.
  EXPECT_EQ(runProgram(home.path(), {"--shortcut", "updateAction"}), 0);
  // Waiting processes events on this thread, so a message the listener received reaches the
  // callback; exactly one forwarded type is then expected.
  ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"updateAction"});
}

TEST(ProgramTest, TheRunningAppPerformsAForwardedShortcut) {
  application();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess app;
  app.setProcessEnvironment(environmentFor(home.path()));
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // This child is the first instance; its stderr passes through so its failures show in the test
  // log.
  app.start(kProgram, {});
  ASSERT_TRUE(app.waitForStarted(30000));
  const QString socket = home.filePath("instance.socket");
  // Stops waiting when the socket appears or the child has exited, and the next check turns an
  // early exit into a failure instead of a long wait.
  ASSERT_TRUE(waitFor([&] { return QFileInfo(socket).exists() || app.state() == QProcess::NotRunning; }));
  ASSERT_EQ(app.state(), QProcess::Running);

  EXPECT_EQ(runProgram(home.path(), {"--shortcut", "recordingListAction"}), 0);
  const QString log = home.filePath("data/analytics.jsonl");
  // Re-reads the whole log on each poll. A missing file, or a line not yet fully written (which
  // parses to an empty object), just counts as not yet logged.
  auto logged = [&] {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return false;
    while (!file.atEnd()) {
      const QJsonObject event = QJsonDocument::fromJson(file.readLine()).object();
      if (event.value("event").toString() == "Activated 3D Touch Action" &&
          event.value("attributes").toObject().value("Action Name").toString() == "recordingListAction") {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(waitFor(logged)) << "the running instance performed the forwarded action";
  EXPECT_EQ(app.state(), QProcess::Running) << "forwarding leaves the first instance running";
  // Terminate first, and kill only if the child ignores that for 30 seconds, so no instance
  // outlives the test.
  app.terminate();
  if (!app.waitForFinished(30000)) app.kill();
}

TEST(ProgramTest, InstalledTreeIsCompleteAndFindsItsResources) {
  application();
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  QProcess install;
  // Installs the build tree into a fresh prefix, allowing up to four minutes; cmake's stderr is
  // printed if it fails.
  install.start("cmake", {"--install", LUMAVEX_BINARY_DIR, "--prefix", prefix.path()});
  ASSERT_TRUE(install.waitForFinished(240000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

  const QString desktop = prefix.filePath("share/applications/org.lumavex.Lumavex.desktop");
  const QString metainfo = prefix.filePath("share/metainfo/org.lumavex.Lumavex.metainfo.xml");
  // Both programs, the launcher entry, the metadata, the icon and the resource bundle must all be
  // present.
  for (const QString& file : {prefix.filePath("bin/lumavex"), prefix.filePath("bin/lumavex-receiver"), desktop, metainfo,
                              prefix.filePath("share/icons/hicolor/scalable/apps/org.lumavex.Lumavex.svg"),
                              prefix.filePath("share/lumavex/Info.plist"),
                              prefix.filePath("share/lumavex/Settings.bundle/Root.plist")}) {
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  }

  QFile entry(desktop);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  // The newlines on both sides make this match a whole Actions line, with the actions in exactly
  // this order.
  EXPECT_TRUE(text.contains("\nActions=recordingListAction;settingsAction;showInfoAction;updateAction;\n"));
  const QString exec = prefix.filePath("bin/lumavex");
  struct Action {
    const char* type;
    const char* title;
  } actions[] = {{"recordingListAction", "View Recordings"},
                 {"settingsAction", "Edit Settings"},
                 {"showInfoAction", "Show App Info"},
                 {"updateAction", "Check for Updates"}};
  for (const auto& action : actions) {
    // %1 appears twice, so for updateAction the group is the header [Desktop Action updateAction],
    // then Name=Check for Updates, then Exec=<prefix>/bin/lumavex --shortcut updateAction, using
    // the absolute installed path.
    const QString group = QStringLiteral("[Desktop Action %1]\nName=%2\nExec=%3 --shortcut %1\n")
                              .arg(action.type, action.title, exec);
    EXPECT_TRUE(text.contains(group)) << group.toStdString();
  }

  // If a validator is not installed, QProcess never starts it, waitForFinished returns false and
  // the assertion names the tool.
  for (const QStringList& check : {QStringList{"desktop-file-validate", desktop},
                                   QStringList{"appstreamcli", "validate", "--no-net", metainfo}}) {
    QProcess validator;
    validator.start(check.front(), check.mid(1));
    ASSERT_TRUE(validator.waitForFinished(60000)) << check.front().toStdString();
    EXPECT_EQ(validator.exitCode(), 0) << validator.readAllStandardOutput().toStdString()
                                       << validator.readAllStandardError().toStdString();
  }

  // The installed program's bundle is the installed share/lumavex, not the source tree.
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Without LUMAVEX_RESOURCES_DIR the program must locate its resources by itself.
  environment.remove("LUMAVEX_RESOURCES_DIR");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.start(exec, {"--resource-path"});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString used = QString::fromUtf8(program.readAllStandardOutput()).trimmed();
  // Comparing canonical paths resolves symbolic links in the temporary prefix; a printed path that
  // does not exist canonicalises to an empty string and fails.
  EXPECT_EQ(QFileInfo(used).canonicalFilePath(), QFileInfo(prefix.filePath("share/lumavex")).canonicalFilePath());
}

}  // namespace
