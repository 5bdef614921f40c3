/*
 * Implements the share sheet and the desktop actions behind it. On first appearance
 * buildActivities() adds one action per activity not in excluded_, plus Cancel; each action holds
 * only a weak reference to the controller and calls perform(), which runs the matching helper on
 * items_, reports a missing file manager or mail program through the application, and then calls
 * completionWithItemsHandler. The helpers are free functions: one asks the file manager over
 * D-Bus, one fills the clipboard, one launches xdg-email.
 */
#include "ActivityViewController.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <cstdio>

#include "Application.h"
#include "DesktopLinks.h"
#include "Log.h"
#include "PhotoLibrary.h"

constexpr lumavex::Log kLog{"share"};

namespace lumavex {

namespace {
// Each path is made absolute against the current directory before it becomes a file URL, so
// relative paths from the caller still name the right file.
QList<QUrl> fileUrls(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  return urls;
}
}  // namespace

bool showItemsInFileManager(const QStringList& paths, const QString& busAddress) {
  if (paths.isEmpty()) return false;
  QStringList uris;
  // ShowItems takes the fully encoded URI strings plus a startup id, sent here as an empty string.
  for (const QUrl& url : fileUrls(paths)) uris.append(url.toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << uris << QString();
  // A non-empty busAddress opens a separate connection named "lumavex-share" instead of using the
  // session bus.
  QDBusConnection bus = busAddress.isEmpty() ? QDBusConnection::sessionBus()
                                             : QDBusConnection::connectToBus(busAddress, QStringLiteral("lumavex-share"));
  if (bus.isConnected()) {
    // Waits up to 5000 ms; an error reply or a timeout falls through to opening the folder.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    kLog("no file manager answered (%s); opening the folder", reply.errorMessage().toLocal8Bit().constData());
  }
  // Without a file manager, xdg-open would start and do nothing.
  if (!desktopHasHandlerForType(QStringLiteral("inode/directory"))) return false;
  // Only the first path's folder is opened. Example: ["/v/a.mp4", "/w/b.mp4"] opens /v and does
  // not show /w.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.front()).absolutePath()));
}

void copyFilesToClipboard(const QStringList& paths) {
  auto* data = new QMimeData;
  const QList<QUrl> urls = fileUrls(paths);
  data->setUrls(urls);  // text/uri-list
  QByteArray copied("copy");
  for (const QUrl& url : urls) copied += "\n" + url.toEncoded();
  data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
  // The clipboard takes ownership of data.
  QGuiApplication::clipboard()->setMimeData(data);
}

bool sendFilesByEmail(const QStringList& paths) {
  QStringList arguments;
  // Each file is its own argument: no shell sees the names.
  for (const QString& path : paths) arguments << QStringLiteral("--attach") << QFileInfo(path).absoluteFilePath();
  // xdg-email starts whether or not an email program is there to take the message.
  if (!desktopHasSchemeHandler(QStringLiteral("mailto"))) return false;
  return QProcess::startDetached(QStringLiteral("xdg-email"), arguments);
}

// The sheet is titled with the first item's file name, or nothing when there are no items.
ActivityViewController::ActivityViewController(QStringList activityItems)
    : AlertController(activityItems.isEmpty() ? QString() : QFileInfo(activityItems.front()).fileName(), QString(),
                      AlertControllerStyle::ActionSheet),
      items_(std::move(activityItems)) {}

void ActivityViewController::setExcludedActivityTypes(std::set<QString> types) { excluded_ = std::move(types); }

void ActivityViewController::viewWillAppear(bool animated) {
  buildActivities();
  AlertController::viewWillAppear(animated);
}

void ActivityViewController::buildActivities() {
  if (built_) return;  // built once, when first shown, with the exclusions set by then
  built_ = true;
  const std::pair<const char*, const char*> activities[] = {
      {kActivityTypeShowInFiles, "Show in Files"},
      {kActivityTypeCopyToPasteboard, "Copy"},
      {kActivityTypeMail, "Send by Email"},
      {kActivityTypeSaveToCameraRoll, "Save to Videos"},
  };
  // Actions hold weak references so that the controller's own actions do not keep it alive; a tap
  // after it is gone does nothing.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  for (const auto& [type, title] : activities) {
    // Exclusions are matched against the type strings; for example, excluding "Mail" drops Send by
    // Email.
    if (excluded_.count(QString::fromLatin1(type))) continue;
    addAction(AlertAction::actionWithTitleStyleHandler(QString::fromLatin1(title), AlertActionStyle::Default,
                                                       [weakSelf, type = QString::fromLatin1(type)](AlertAction&) {
                                                         auto self = std::static_pointer_cast<ActivityViewController>(weakSelf.lock());
                                                         if (self) self->perform(type);
                                                       }));
  }
  addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("Cancel"), AlertActionStyle::Cancel,
                                                     [weakSelf](AlertAction&) {
                                                       auto self = std::static_pointer_cast<ActivityViewController>(weakSelf.lock());
                                                       // Cancel calls the handler directly rather than
                                                       // through perform(), so no activity runs and no
                                                       // error is shown.
                                                       if (self && self->completionWithItemsHandler) self->completionWithItemsHandler({}, false);
                                                     }));
}

void ActivityViewController::perform(const QString& type) {
  // Copy and Save to Videos count as completed at once; only Show in Files and Send by Email can
  // report false.
  bool completed = true;
  if (type == QLatin1String(kActivityTypeShowInFiles)) {
    completed = showItemsInFileManager(items_);
  } else if (type == QLatin1String(kActivityTypeCopyToPasteboard)) {
    copyFilesToClipboard(items_);
  } else if (type == QLatin1String(kActivityTypeMail)) {
    completed = sendFilesByEmail(items_);
  } else if (type == QLatin1String(kActivityTypeSaveToCameraRoll)) {
    // Each file becomes a separate library request; a failure is only logged and does not change
    // completed.
    for (const QString& item : items_) {
      PhotoLibrary::sharedPhotoLibrary().performChangesCompletionHandler(
          AssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(item.toStdString()),
          [](bool success, const std::string& error) {
            if (!success) kLog("the copy into Videos failed: %s", error.c_str());
          });
    }
  }
  if (!completed) {
    // The sheet is gone by now; the user hears what is missing over whatever is on screen.
    const bool files = type == QLatin1String(kActivityTypeShowInFiles);
    Application::sharedApplication().presentMessage(
        QStringLiteral("Error"), files ? QStringLiteral("No file manager is installed to show this recording.")
                                       : QStringLiteral("No email program is installed to send this recording."));
  }
  // The handler runs for every picked activity, failed ones included, after any error message has
  // been presented.
  if (completionWithItemsHandler) completionWithItemsHandler(type, completed);
}

}  // namespace lumavex
