/*
 * Application delegate for the desktop shell. Its constructor registers the screen classes; launch
 * reports pending crashes, sets up analytics and push messaging, queues the first-run welcome,
 * publishes launcher actions, registers settings values, styles the bars, asks for notifications
 * and makes the shared authenticator. Remote payloads are only logged. Quick actions open
 * recordings, settings, info or updates; the first two pass through the fingerprint gate, which
 * runs the opening block on the main queue after a successful check, and all of them wait until
 * nothing is presented over the root navigation controller.
 */
#include "AppDelegate.h"

#include <QDateTime>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "APViewController.h"
#include "Analytics.h"
#include "Biometrics.h"
#include "CrashReporter.h"
#include "CrashReports.h"
#include "Dispatch.h"
#include "HMTableViewController.h"
#include "InfoViewController.h"
#include "Log.h"
#include "NavigationController.h"
#include "RecordViewController.h"
#include "RecordingsViewController.h"
#include "SettingsKeys.h"
#include "SettingsRegistration.h"
#include "SettingsViewController.h"
#include "Storyboard.h"
#include "TermsConditionsViewController.h"
#include "UpdateViewController.h"
#include "UserDefaults.h"
#include "WelcomeViewController.h"
#include "Window.h"

constexpr lumavex::Log kLog{"AppDelegate"};

namespace lumavex {

namespace {

// The shortcut types published in quickActionItems and matched again in handleShortcutItem.
const QString kRecordingListAction = QStringLiteral("recordingListAction");
const QString kSettingsAction = QStringLiteral("settingsAction");
const QString kShowInfoAction = QStringLiteral("showInfoAction");
const QString kUpdateAction = QStringLiteral("updateAction");

// Null when the root is not a navigation controller; every user checks before acting.
std::shared_ptr<NavigationController> rootNavigationController() {
  return std::dynamic_pointer_cast<NavigationController>(Application::sharedApplication().rootViewController());
}

// The message ID, when present, is logged on its own line before the whole payload.
void logRemotePayload(const PropertyDictionary& userInfo) {
  if (const PropertyValue* id = findValue(userInfo, kRemoteMessageIDKey)) kLog.line("Message ID: " + id->description());
  kLog.line(PropertyValue(userInfo).description());
}

}  // namespace

const std::vector<ShortcutItem>& quickActionItems() {
  // Built once, on the first call, and shared by every later one.
  static const std::vector<ShortcutItem> items = {
      {kRecordingListAction, QStringLiteral("View Recordings"), {}, QStringLiteral("recordings")},
      {kSettingsAction, QStringLiteral("Edit Settings"), {}, QStringLiteral("settings")},
      {kShowInfoAction, QStringLiteral("Show App Info"), {}, QStringLiteral("info")},
      {kUpdateAction, QStringLiteral("Check for Updates"), {}, QStringLiteral("update")},
  };
  return items;
}

// Rebuilds the type list on every call and searches its four entries.
bool isQuickActionType(const QString& type) { return quickActionTypes().contains(type); }

QStringList quickActionTypes() {
  QStringList types;
  for (const auto& item : quickActionItems()) types << item.type;
  return types;
}

// Runs from the constructor, before any launch code asks the storyboard for a screen.
void registerShellViewControllers() {
  ViewControllerRegistry::registerClass(QStringLiteral("WelcomeViewController"),
                                        [] { return std::make_shared<WelcomeViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("TermsConditionsViewController"),
                                        [] { return std::make_shared<TermsConditionsViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("RecordViewController"),
                                        [] { return std::make_shared<RecordViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("APViewController"),
                                        [] { return std::make_shared<APViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("SettingsViewController"),
                                        [] { return std::make_shared<SettingsViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("InfoViewController"),
                                        [] { return std::make_shared<InfoViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("HMTableViewController"),
                                        [] { return std::make_shared<HMTableViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("UpdateViewController"),
                                        [] { return std::make_shared<UpdateViewController>(); });
  ViewControllerRegistry::registerClass(QStringLiteral("RecordingsViewController"),
                                        [] { return std::make_shared<RecordingsViewController>(); });
}

AppDelegate::AppDelegate() { registerShellViewControllers(); }

AppDelegate::~AppDelegate() {
  // Each delegate is cleared only while it still points here, so one set by other code is kept.
  if (UserNotifications::shared().delegate() == this) UserNotifications::shared().setDelegate(nullptr);
  if (PushMessaging::shared().remoteMessageDelegate() == this) PushMessaging::shared().setRemoteMessageDelegate(nullptr);
}

Window& AppDelegate::window() { return Application::sharedApplication().window(); }

bool AppDelegate::applicationDidFinishLaunchingWithOptions(Application& application, const LaunchOptions&) {
  application.setApplicationIconBadgeNumber(0);
  // Pending reports are handled only when the reporter starts.
  if (CrashReporter::start()) reportPendingCrashes(CrashReporter::reportFolder());
  // Analytics writes to its local log as events come; push messaging is configured once.
  (void)Analytics::shared();
  PushMessaging::shared().configure();
  // Only queues the welcome on the main queue, so the steps after it run before the welcome
  // appears.
  presentInitialViewController();
  setForceTouchActions();
  registerSettingsValues();
  setStatusBarAppearance();
  registerForNotifications();
  initiateLocalAuthentication();
  // Launch always reports success.
  return true;
}

void AppDelegate::presentInitialViewController() {
  // The key's presence, whatever its value, skips the welcome.
  if (UserDefaults::standardUserDefaults().hasObjectForKey(kShowedWelcomeScreenKey)) return;
  MainQueue::async([] {
    auto root = Application::sharedApplication().rootViewController();
    auto welcome = viewControllerWithIdentifier(QStringLiteral("welcomeVC"));
    // Without a root or a welcome screen, the failure is logged and launch goes on without it.
    if (!root || !welcome) {
      kLog.line("the welcome flow cannot be shown");
      return;
    }
    auto navigation = std::make_shared<NavigationController>(welcome);
    root->presentViewControllerAnimatedCompletion(navigation, true, [] {
      Analytics::shared().logEvent("App Launched for First Time");
    });
  });
}

void AppDelegate::registerSettingsValues() { lumavex::registerSettingsValues(); }

void AppDelegate::setStatusBarAppearance() {
  NavigationBarAppearance& proxy = NavigationBar::appearance();
  const QColor titleAttributes = Qt::white;
  const PropertyValue theme = UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey);
  // Only the dark theme recolours the bar; the light theme only sets the default status bar style,
  // and any other value leaves both as they are.
  const bool dark = theme == PropertyValue("dark_theme");
  if (dark) {
    proxy.barTintColor = Qt::black;
    proxy.tintColor = Qt::white;
    proxy.titleColor = titleAttributes;
  } else if (theme == PropertyValue("light_theme")) {
    Application::sharedApplication().setStatusBarStyle(StatusBarStyle::Default);
  }
  // Large titles are always available on the desktop.
  proxy.prefersLargeTitles = true;
  if (dark) proxy.largeTitleColor = titleAttributes;
  Application::sharedApplication().setStatusBarHidden(false);
}

void AppDelegate::registerForNotifications() {
  UserNotifications& center = UserNotifications::shared();
  center.setDelegate(this);
  // The answer is ignored: posting works or not as the user allowed.
  center.requestAuthorization(NotificationOptionBadge | NotificationOptionSound | NotificationOptionAlert,
                              [](bool) {});
  PushMessaging::shared().setRemoteMessageDelegate(this);
  PushMessaging::shared().registerForRemoteNotifications();
}

void AppDelegate::applicationReceivedRemoteMessage(const RemoteMessage& remoteMessage) {
  kLog.line(PropertyValue(remoteMessage.appData).description());
}

void AppDelegate::applicationDidReceiveRemoteNotification(Application&, const PropertyDictionary& userInfo) {
  logRemotePayload(userInfo);
}

void AppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    Application&, const PropertyDictionary& userInfo, const std::function<void(int)>& completionHandler) {
  logRemotePayload(userInfo);
  // Called with 0 whenever a handler is given.
  if (completionHandler) completionHandler(0);
}

void AppDelegate::applicationWillResignActive(Application&) {}

void AppDelegate::applicationDidEnterBackground(Application& application) {
  // The desktop lets the process run on in the background, so the task never needs to end.
  application.beginBackgroundTaskWithExpirationHandler([] {});
}

void AppDelegate::applicationWillEnterForeground(Application&) {}
void AppDelegate::applicationDidBecomeActive(Application&) {}
void AppDelegate::applicationWillTerminate(Application&) {}

std::shared_ptr<ViewController> AppDelegate::viewControllerWithIdentifier(const QString& identifier) {
  auto storyboard = Storyboard::storyboardWithName(QStringLiteral("Main"));
  return storyboard ? storyboard->instantiateViewControllerWithIdentifier(identifier) : nullptr;
}

// ---- Protection and quick actions ----

std::atomic<bool>& AppDelegate::sharedContextMade() {
  static std::atomic<bool> made{false};
  return made;
}

// The shared context is the process-wide authenticator; making it once at launch starts its
// use, and every evaluation goes through it.
void AppDelegate::initiateLocalAuthentication() {
  // exchange makes only the first caller create the authenticator.
  if (!sharedContextMade().exchange(true)) (void)Biometrics::shared();
}

bool AppDelegate::hasTouchID() { return Biometrics::shared().canEvaluate(); }

void AppDelegate::authenticateWithFingerprintUsingReasonCompletionBlock(const QString& reason,
                                                                        std::function<void()> completionBlock) {
  // With protection off the block runs at once, on the calling thread, with no check.
  if (!UserDefaults::standardUserDefaults().boolForKey(kProtectSwitchKey)) {
    if (completionBlock) completionBlock();
    return;
  }
  // Protection on but no usable fingerprint reader: the block is dropped and never runs.
  if (!hasTouchID()) return;
  // A gate used before the launch made the context makes it now rather than never answering.
  sharedContextMade() = true;
  // fprintd shows nothing itself: the reason reaches the user as a desktop notification, the
  // stand-in for the system's fingerprint prompt (when notifications are allowed).
  UserNotifications::shared().post("Lumavex", reason.toStdString());
  // The block holds the screen it opens, whose Qt objects live on the main thread: it is run, or
  // let go, there and only there, never on the thread that delivers the check's answer. A failed
  // or cancelled check ends silently.
  Biometrics::shared().evaluate(reason.toStdString(), [block = std::move(completionBlock)](
                                                          bool success, BiometricError) mutable {
    MainQueue::async([block = std::move(block), success] {
      if (success && block) block();
    });
  });
}

bool AppDelegate::launcherShowsApplicationActions() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // A set, non-empty XDG_CURRENT_DESKTOP counts as a launcher that shows actions.
  return desktop && desktop[0] != '\0';
}

void AppDelegate::setForceTouchActions() {
  // Without one, no shortcut items are published at all.
  if (!launcherShowsApplicationActions()) return;
  Application::sharedApplication().setShortcutItems(quickActionItems());
}

bool AppDelegate::handleShortcutItem(const ShortcutItem& shortcutItem) {
  const QString& type = shortcutItem.type;
  auto root = rootNavigationController();
  // A screen presented over the root (settings, info, an alert) is left to the user: the
  // action is carried out once it has been dismissed.
  auto whenFree = [root](std::function<void()> action) {
    // With no navigation root the action is dropped.
    if (root) root->whenNothingPresented(std::move(action));
  };
  if (type == kRecordingListAction) {
    // Created before the check, so the screen exists even when authentication fails; it is then
    // released unused.
    auto recordings = viewControllerWithIdentifier(QStringLiteral("recordingsVC"));
    authenticateWithFingerprintUsingReasonCompletionBlock(
        QStringLiteral("Please authenticate to view your recordings."), [root, recordings, whenFree] {
          whenFree([root, recordings] {
            if (root && recordings) root->pushViewControllerAnimated(recordings, true);
          });
        });
  } else if (type == kSettingsAction) {
    auto settings = viewControllerWithIdentifier(QStringLiteral("settingsVC"));
    auto navigation = settings ? std::make_shared<NavigationController>(settings) : nullptr;
    authenticateWithFingerprintUsingReasonCompletionBlock(
        QStringLiteral("Please authenticate to change your settings."), [root, navigation, whenFree] {
          whenFree([root, navigation] {
            if (root && navigation) root->presentViewControllerAnimatedCompletion(navigation, true);
          });
        });
  } else if (type == kShowInfoAction || type == kUpdateAction) {
    // Info and updates open without the fingerprint gate.
    auto info = viewControllerWithIdentifier(QStringLiteral("infoVC"));
    whenFree([root, info, type] {
      if (!root || !info) return;
      auto navigation = std::make_shared<NavigationController>(info);
      root->presentViewControllerAnimatedCompletion(navigation, true);
      if (type == kUpdateAction) {
        if (auto update = viewControllerWithIdentifier(QStringLiteral("softwareUpdateVC"))) {
          // Pushed onto the navigation just presented, so the info screen sits beneath the update
          // screen.
          navigation->pushViewControllerAnimated(update, true);
        }
      }
    });
  }
  // Logged for every type, unknown ones included, and before any authentication has answered.
  Analytics::shared().logEvent("Activated 3D Touch Action", {{"Action Name", type.toStdString()}});
  // Always reports the action as not handled, even when a screen is about to open.
  return false;
}

void AppDelegate::applicationPerformActionForShortcutItemCompletionHandler(
    Application&, const ShortcutItem& shortcutItem, const std::function<void(bool)>& completionHandler) {
  const bool handled = handleShortcutItem(shortcutItem);
  if (completionHandler) completionHandler(handled);
}

}  // namespace lumavex
