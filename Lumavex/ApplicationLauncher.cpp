#include "ApplicationLauncher.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "AppDelegate.h"
#include "Log.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "Notifications.h"
#include "RecordingRecovery.h"
#include "RecordingShutdown.h"
#include "SingleInstance.h"
#include "SettingsKeys.h"
#include "Storyboard.h"
#include "Theme.h"
#include "UserDefaults.h"
#include "Window.h"

constexpr lumavex::Log kLog{"lumavex"};

namespace lumavex {

namespace {

ShortcutItem itemOfType(const QString& type) {
  for (const auto& item : quickActionItems()) {
    if (item.type == type) return item;
  }
  return ShortcutItem{type, {}, {}, {}};
}

void performShortcut(AppDelegate& delegate, const QString& type) {
  delegate.applicationPerformActionForShortcutItemCompletionHandler(Application::sharedApplication(),
                                                                   itemOfType(type), [](bool) {});
}

}  // namespace

void followThemeSetting(AppDelegate& delegate) {
  static bool following = false;
  if (following) return;
  following = true;
  // Posted on the main thread by the settings screens; the observer lives as long as the process.
  NotificationCenter::defaultCenter().addObserver(
      &delegate, kSettingsDidChangeNotification, nullptr, [&delegate](const Notification& notification) {
        const auto key = notification.userInfo.find("key");
        if (key == notification.userInfo.end() || key->second != PropertyValue(kThemeValueKey)) return;
        applyThemeNow(delegate);
      });
}

void applyThemeNow(AppDelegate& delegate) {
  const PropertyValue theme = UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey);
  applyApplicationTheme(theme.asString() ? QString::fromStdString(*theme.asString()) : QString());
  // The bars are themed as at launch, from a clean appearance.
  NavigationBar::appearance() = NavigationBarAppearance{};
  delegate.setStatusBarAppearance();
  if (auto root = Application::sharedApplication().rootViewController()) refreshThemeOfOpenScreens(*root);
}

int launchApplication(QApplication& app, const QString& shortcutType) {
  AppDelegate delegate;
  SingleInstance instance;
  const auto role = instance.start(shortcutType.toStdString(), [&delegate](const std::string& type) {
    Window& window = delegate.window();
    window.show();
    window.raise();
    window.activateWindow();
    if (!type.empty()) performShortcut(delegate, QString::fromStdString(type));
  });
  if (role == SingleInstance::Role::Forwarded) return 0;
  if (role == SingleInstance::Role::Failed) {
    kLog("running without forwarding to a single instance");
  }

  Application& application = Application::sharedApplication();
  auto storyboard = Storyboard::storyboardWithName(QStringLiteral("Main"));
  auto root = storyboard ? storyboard->instantiateInitialViewController() : nullptr;
  if (!root) {
    kLog("the storyboard \"Main\" has no initial screen");
    return 1;
  }

  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                   [&delegate, &application, previous = Qt::ApplicationActive](Qt::ApplicationState state) mutable {
                     if (state == Qt::ApplicationActive) {
                       if (previous != Qt::ApplicationInactive) delegate.applicationWillEnterForeground(application);
                       delegate.applicationDidBecomeActive(application);
                     } else if (state == Qt::ApplicationInactive) {
                       delegate.applicationWillResignActive(application);
                     } else {
                       delegate.applicationDidEnterBackground(application);
                     }
                     previous = state;
                   });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                   [&delegate, &application] { delegate.applicationWillTerminate(application); });

  LaunchOptions options;
  if (!shortcutType.isEmpty()) options.shortcutItem = itemOfType(shortcutType);
  delegate.applicationDidFinishLaunchingWithOptions(application, options);
  // A recording that an earlier run left interrupted is finished now; the user hears of it once.
  recoverInterruptedRecordingAtLaunch([](const std::string& title, const std::string& message) {
    UserNotifications::shared().post(title, message);
  });
  // The root enters the window after the launch has themed the bars, so its navigation bar
  // takes the theme as every later one does; the welcome flow is presented from the main
  // queue, by which time the root is in place. The palette follows the same setting.
  const PropertyValue theme = UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey);
  applyApplicationTheme(theme.asString() ? QString::fromStdString(*theme.asString()) : QString());
  application.setRootViewController(root);
  followThemeSetting(delegate);
  delegate.window().show();
  if (options.shortcutItem) {
    // Performed once the launch's own queued work (the welcome flow) has had its turn.
    QTimer::singleShot(0, &app, [&delegate, shortcutType] { performShortcut(delegate, shortcutType); });
  }
  const int status = app.exec();
  // Quitting while recording finishes and exports what was recorded.
  finishRecordingBeforeExit();
  return status;
}

}  // namespace lumavex
