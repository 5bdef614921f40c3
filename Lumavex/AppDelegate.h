// AppDelegate: brings the application up and owns the shell's screen switching. It starts crash
// reporting, analytics and push messaging, shows the welcome flow on first use, installs the
// quick actions, registers the settings defaults, themes the bars, asks for notification
// permission and prepares the fingerprint check. Its class methods are what the screens use to
// instantiate each other and to pass the protection gate. Main thread only, except the gate,
// which may be called from any thread when protection is off.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "Application.h"
#include "Notifications.h"
#include "PropertyValue.h"
#include "PushMessaging.h"

namespace lumavex {

class Authenticator;
class ViewController;
class NavigationController;

// Options the application was launched with: the quick action a start carried, if any.
struct LaunchOptions {
  std::optional<ShortcutItem> shortcutItem;
};

// The four quick actions, in the order they are installed.
const std::vector<ShortcutItem>& quickActionItems();
// Whether a quick action of this type exists, and every type there is (in their order).
bool isQuickActionType(const QString& type);
QStringList quickActionTypes();

class AppDelegate : public UserNotifications::Delegate, public PushMessaging::Delegate {
 public:
  AppDelegate();
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The application's main window (the kit's window, whose root is the storyboard's initial
  // navigation controller).
  Window& window();

  // Launch, in this order: badge 0, crash reporting, analytics and push messaging, the
  // initial screen, quick actions, settings defaults, bar theme, notifications, fingerprint
  // context. Returns true.
  bool applicationDidFinishLaunchingWithOptions(Application& application, const LaunchOptions& options);
  // First use (no "showedWelcomeScreen"): the welcome flow is presented from the root, on the
  // next turn of the main queue; "App Launched for First Time" is logged once it is up.
  void presentInitialViewController();
  void setStatusBarAppearance();
  void registerForNotifications();
  void registerSettingsValues();

  // Quick actions and protection.
  void initiateLocalAuthentication();
  void setForceTouchActions();
  bool handleShortcutItem(const ShortcutItem& shortcutItem);
  void applicationPerformActionForShortcutItemCompletionHandler(Application& application,
                                                                const ShortcutItem& shortcutItem,
                                                                const std::function<void(bool)>& completionHandler);

  // Remote notifications: nothing reaches a desktop application, and what would is only logged.
  void applicationReceivedRemoteMessage(const RemoteMessage& remoteMessage) override;
  void applicationDidReceiveRemoteNotification(Application& application, const PropertyDictionary& userInfo);
  // Calls the completion handler with 0 (new data) after logging.
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(Application& application,
                                                                    const PropertyDictionary& userInfo,
                                                                    const std::function<void(int)>& completionHandler);

  // Application state.
  void applicationWillResignActive(Application& application);
  void applicationDidEnterBackground(Application& application);
  void applicationWillEnterForeground(Application& application);
  void applicationDidBecomeActive(Application& application);
  void applicationWillTerminate(Application& application);

  // A new instance of the storyboard "Main"'s scene with that identifier on every call.
  static std::shared_ptr<ViewController> viewControllerWithIdentifier(const QString& identifier);
  // Whether a fingerprint check can be made now (a reader and an enrolled finger).
  static bool hasTouchID();
  // The protection gate: with "protect_switch" off the block runs at once on the caller's
  // thread; on, it runs on the main queue after a passing check; a failed or cancelled check,
  // or no fingerprint available, never runs it.
  static void authenticateWithFingerprintUsingReasonCompletionBlock(const QString& reason,
                                                                    std::function<void()> completionBlock);

  // Whether the desktop's launcher shows an application's actions (its quick actions): true
  // on a desktop session (XDG_CURRENT_DESKTOP set), false headless.
  static bool launcherShowsApplicationActions();

 private:
  // Whether the shared authentication context (the process-wide authenticator) has been made.
  static std::atomic<bool>& sharedContextMade();
};

// Registers the application's screen classes with the storyboard's class registry.
void registerShellViewControllers();

}  // namespace lumavex
