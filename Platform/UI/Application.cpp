/*
 * Runs the process-wide application object. The main window is made on first use, and URLs are
 * opened through a handler that can be replaced. When an open fails and no completion was given,
 * presentMessage shows an alert over the topmost presented controller. The badge and idle timer go
 * through ApplicationServices, background tasks are kept in an identifier table, and a test
 * override can replace the force-touch answer.
 */
#include "Application.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QInputDevice>
#include <QPointingDevice>
#include <QTimer>

#include <optional>

#include "AlertController.h"
#include "ApplicationServices.h"
#include "DesktopLinks.h"
#include "Log.h"
#include "Window.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

namespace {
// A function-local static, so the override exists on first use; when it is empty, the input
// devices are asked.
std::optional<ForceTouchCapability>& forceTouchOverride() {
  static std::optional<ForceTouchCapability> value;
  return value;
}
}  // namespace

bool DesktopURLHandler::canOpenURL(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A URL with no scheme is refused.
  if (scheme.isEmpty()) return false;
  // File URLs are accepted here without asking the desktop.
  if (scheme == QLatin1String("file")) return true;
  return desktopHasSchemeHandler(scheme);
}

// QDesktopServices hands the URL to xdg-open and answers whether that started, not whether
// anything opened it; the handler is asked for first, so a desktop without one says so.
bool DesktopURLHandler::openURL(const QUrl& url) { return desktopCanOpen(url) && QDesktopServices::openUrl(url); }

Application& Application::sharedApplication() {
  // The object is never deleted, so it and its window are never torn down during static
  // destruction.
  static Application* application = new Application;  // lives as long as the process
  return *application;
}

Application::Application() : urlHandler_(std::make_shared<DesktopURLHandler>()) {}

Window& Application::window() {
  // The window is made on first use; rootViewController does not make it and returns null until it
  // exists.
  if (!window_) {
    window_ = std::make_unique<Window>();
    window_->setWindowTitle(QStringLiteral("Lumavex"));
  }
  return *window_;
}

std::shared_ptr<ViewController> Application::rootViewController() const {
  return window_ ? window_->rootViewController() : nullptr;
}

void Application::setRootViewController(std::shared_ptr<ViewController> controller) {
  window().setRootViewController(std::move(controller));
}

bool Application::canOpenURL(const QUrl& url) { return url.isValid() && urlHandler_->canOpenURL(url); }

void Application::openURL(const QUrl& url, std::function<void(bool)> completion) {
  // An invalid URL counts as a failure without reaching the handler, and is logged like any other.
  const bool opened = url.isValid() && urlHandler_->openURL(url);
  if (!opened) kLog("could not open %s", url.toString().toUtf8().constData());
  if (completion) {
    // The completion goes through a zero-delay timer, so it always runs later from the event loop
    // and never inside openURL, even though the result is already known.
    QTimer::singleShot(0, QCoreApplication::instance(), [completion, opened] { completion(opened); });
  } else if (!opened) {
    // With no completion there is no caller to report to, so the user is told in an alert.
    presentMessage(QStringLiteral("Error"), missingHandlerSentence(url));
  }
}

QString Application::missingHandlerSentence(const QUrl& url) {
  // The scheme is lowercased, so an HTTPS URL gets the browser sentence; a file URL gets the file
  // sentence, and any other scheme gets the generic link sentence.
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return QStringLiteral("No web browser is installed to open this link.");
  }
  if (scheme == QLatin1String("mailto")) return QStringLiteral("No email program is installed to write this message.");
  if (url.isLocalFile()) return QStringLiteral("No program is installed to open this file.");
  return QStringLiteral("No program is installed to open this link.");
}

void Application::presentMessage(const QString& title, const QString& message) {
  std::shared_ptr<ViewController> top = rootViewController();
  // With no root controller there is nothing to present on, so the message is only logged.
  if (!top) {
    kLog("%s", message.toUtf8().constData());
    return;
  }
  while (auto presented = top->presentedViewController()) top = presented;
  // The alert is presented over the last controller in the chain of presented controllers, found
  // by the loop above.
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(title, message, AlertControllerStyle::Alert);
  // As the only action, OK answers both Return and Escape.
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("OK"), AlertActionStyle::Cancel));
  top->presentViewControllerAnimatedCompletion(alert, true);
}

void Application::setURLHandler(std::shared_ptr<URLHandler> handler) {
  // Passing null restores the desktop handler, so urlHandler_ is never null.
  urlHandler_ = handler ? std::move(handler) : std::make_shared<DesktopURLHandler>();
}

int64_t Application::applicationIconBadgeNumber() const {
  return ApplicationServices::shared().applicationIconBadgeNumber();
}

void Application::setApplicationIconBadgeNumber(int64_t number) {
  ApplicationServices::shared().setApplicationIconBadgeNumber(number);
}

bool Application::isIdleTimerDisabled() const { return ApplicationServices::shared().isIdleTimerDisabled(); }

void Application::setIdleTimerDisabled(bool disabled) { ApplicationServices::shared().setIdleTimerDisabled(disabled); }

uint64_t Application::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
  // Identifiers start at 1 and only go up, so an ended identifier is never handed out again;
  // ending an unknown one does nothing.
  const uint64_t id = nextBackgroundTask_++;
  backgroundTasks_[id] = std::move(handler);
  return id;
}

void Application::endBackgroundTask(uint64_t identifier) { backgroundTasks_.erase(identifier); }

ForceTouchCapability Application::forceTouchCapability() {
  // An override that is set wins over the device scan.
  if (forceTouchOverride()) return *forceTouchOverride();
  for (const QInputDevice* device : QInputDevice::devices()) {
    // Any one input device that reports pressure is enough.
    if (device->capabilities().testFlag(QInputDevice::Capability::Pressure)) return ForceTouchCapability::Available;
  }
  return ForceTouchCapability::Unavailable;
}

void Application::setForceTouchCapabilityOverride(std::optional<ForceTouchCapability> capability) {
  forceTouchOverride() = capability;
}

}  // namespace lumavex
