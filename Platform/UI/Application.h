// Application: the application object of the kit. It owns the main window (which hosts the
// root view controller), opens URLs through the desktop's scheme handlers, keeps the shortcut
// items (quick actions), the badge and the idle timer, and answers the force-touch question.
// Main thread only; a QApplication must exist.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "ViewController.h"

namespace lumavex {

class Window;

struct ShortcutItem {
  QString type;
  QString localizedTitle;
  QString localizedSubtitle;  // empty: none
  QString iconTemplateImageName;
  bool operator==(const ShortcutItem&) const = default;
};

// How URLs are opened; the desktop's by default, a fake in tests.
class URLHandler {
 public:
  virtual ~URLHandler() = default;
  virtual bool canOpenURL(const QUrl& url) = 0;
  virtual bool openURL(const QUrl& url) = 0;
};

// The desktop's: a scheme can be opened when the desktop has a handler for it (the
// x-scheme-handler/<scheme> MIME association, or http/https/file with a browser or file
// manager present); opening goes through QDesktopServices.
class DesktopURLHandler : public URLHandler {
 public:
  bool canOpenURL(const QUrl& url) override;
  bool openURL(const QUrl& url) override;
};

// The kind of device the interface is laid out for. The desktop window is phone-shaped (a
// single column of screens), so it answers Phone.
enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

enum class StatusBarStyle { Default = 0, LightContent = 1 };

class Application {
 public:
  static Application& sharedApplication();

  Window& window();
  std::shared_ptr<ViewController> rootViewController() const;
  void setRootViewController(std::shared_ptr<ViewController> controller);

  bool canOpenURL(const QUrl& url);
  // Opens the URL (options are not used on the desktop); the completion, when given, gets
  // the result from the event loop. Without a completion, a URL that cannot be opened is
  // reported to the user in an alert naming what is missing (missingHandlerSentence).
  void openURL(const QUrl& url, std::function<void(bool)> completion = {});
  // The one sentence telling the user that nothing on the desktop can open this URL.
  static QString missingHandlerSentence(const QUrl& url);
  // An alert with one "OK" over whatever is topmost in the window (a failure the user must
  // hear of, when the screen that asked is already gone).
  void presentMessage(const QString& title, const QString& message);
  void setURLHandler(std::shared_ptr<URLHandler> handler);  // null: the desktop's

  const std::vector<ShortcutItem>& shortcutItems() const { return shortcutItems_; }
  void setShortcutItems(std::vector<ShortcutItem> items) { shortcutItems_ = std::move(items); }

  int64_t applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(int64_t number);
  bool isIdleTimerDisabled() const;
  void setIdleTimerDisabled(bool disabled);

  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }

  // Background tasks: identifiers handed out and ended; on the desktop the process keeps
  // running in the background anyway, so nothing expires.
  uint64_t beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
  void endBackgroundTask(uint64_t identifier);
  size_t backgroundTaskCount() const { return backgroundTasks_.size(); }

  UserInterfaceIdiom userInterfaceIdiom() const { return UserInterfaceIdiom::Phone; }

  // Available only when a pressure-sensitive pointing device is present (or a test says so).
  static ForceTouchCapability forceTouchCapability();
  static void setForceTouchCapabilityOverride(std::optional<ForceTouchCapability> capability);

 private:
  Application();
  std::unique_ptr<Window> window_;
  std::shared_ptr<URLHandler> urlHandler_;
  std::vector<ShortcutItem> shortcutItems_;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  bool statusBarHidden_ = false;
  uint64_t nextBackgroundTask_ = 1;
  std::map<uint64_t, std::function<void()>> backgroundTasks_;
};

}  // namespace lumavex
