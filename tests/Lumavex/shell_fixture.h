// Test support for the application shell: one QApplication on the offscreen platform, the
// application's folders under a fresh LUMAVEX_HOME, the analytics log read back as events, and
// a window whose root is the storyboard's initial navigation controller.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Analytics.h"
#include "AppDelegate.h"
#include "Application.h"
#include "Dispatch.h"
#include "NavigationController.h"
#include "Paths.h"
#include "SettingsKeys.h"
#include "Storyboard.h"
#include "Theme.h"
#include "UserDefaults.h"
#include "Window.h"

namespace lumavex::testing {

struct Event {
  std::string name;
  std::map<std::string, std::string> attributes;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  out << event.name;
  for (const auto& [key, value] : event.attributes) out << " " << key << "=" << value;
  return out;
}

// The process's QApplication, made once, with LUMAVEX_HOME pointing at a folder of its own
// (set before anything reads the folders, so every store of the process lives there).
inline QApplication& application() {
  static QTemporaryDir* home = [] {
    auto* dir = new QTemporaryDir;
    qputenv("LUMAVEX_HOME", dir->path().toUtf8());
    return dir;
  }();
  (void)home;
  static int argc = 1;
  static char name[] = "lumavex-shell-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    return made;
  }();
  return *app;
}

// Runs the event loop until the condition holds (true) or a generous deadline passes (false).
inline bool waitFor(const std::function<bool()>& condition, int deadlineMs = 30000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets everything already queued on the main queue run: a marker queued now runs after it.
inline void drainMainQueue() {
  bool reached = false;
  MainQueue::async([&reached] { reached = true; });
  EXPECT_TRUE(waitFor([&] { return reached; }));
}

// The theme written and applied as a change in the settings does, every open screen from the
// root told of it.
inline void switchThemeOfOpenScreens(ViewController& root, const char* theme) {
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(theme), kThemeValueKey);
  applyApplicationTheme(QString::fromLatin1(theme));
  refreshThemeOfOpenScreens(root);
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const char* key : {kShowedWelcomeScreenKey, kThemeValueKey, kProtectSwitchKey}) defaults.removeObjectForKey(key);
    defaults.synchronize();
    QFile::remove(QString::fromStdString(dataDirectory() + "/analytics.jsonl"));
    registerShellViewControllers();  // the screens' classes, as the app registers them
    root_ = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::storyboardWithName(QStringLiteral("Main"))->instantiateInitialViewController());
    ASSERT_TRUE(root_) << "the storyboard's initial screen is a navigation controller";
    Application::sharedApplication().setRootViewController(root_);
    Application::sharedApplication().window().show();
  }
  void TearDown() override {
    drainMainQueue();
    Application::sharedApplication().setRootViewController(nullptr);
  }

  // The events logged since the test began, in order.
  static std::vector<Event> events() {
    std::vector<Event> result;
    QFile file(QString::fromStdString(dataDirectory() + "/analytics.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return result;
    while (!file.atEnd()) {
      const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
      Event event{line.value("event").toString().toStdString(), {}};
      const QJsonObject attributes = line.value("attributes").toObject();
      for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        event.attributes[it.key().toStdString()] = it.value().toString().toStdString();
      }
      result.push_back(event);
    }
    return result;
  }
  static std::vector<Event> eventsNamed(const std::string& name) {
    std::vector<Event> matching;
    for (auto& event : events()) {
      if (event.name == name) matching.push_back(event);
    }
    return matching;
  }

  static QString sceneOf(const std::shared_ptr<ViewController>& controller) {
    return controller ? controller->restorationIdentifier() : QStringLiteral("(none)");
  }
  static QString sceneOf(ViewController* controller) {
    return controller ? controller->restorationIdentifier() : QStringLiteral("(none)");
  }

  std::shared_ptr<NavigationController> root_;
};

}  // namespace lumavex::testing
