// ActivityViewController: the share sheet. For a file it offers what a desktop can do with it:
// show it in the file manager, copy it to the clipboard (it pastes as the file into a file
// manager or a chat program), send it by email, or save a copy into the Videos folder; and
// Cancel. The sheet is an action sheet titled with the file's name. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>

#include "AlertController.h"

namespace lumavex {

// The activities, by type.
inline constexpr const char* kActivityTypeShowInFiles = "ShowInFiles";
inline constexpr const char* kActivityTypeCopyToPasteboard = "CopyToPasteboard";
inline constexpr const char* kActivityTypeMail = "Mail";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "SaveToCameraRoll";

class ActivityViewController : public AlertController {
 public:
  // Items are file paths; application activities are not supported on the desktop (pass none).
  explicit ActivityViewController(QStringList activityItems);

  // Activities of these types are left out of the sheet. Set before it is presented.
  void setExcludedActivityTypes(std::set<QString> types);
  const std::set<QString>& excludedActivityTypes() const { return excluded_; }
  const QStringList& activityItems() const { return items_; }

  // Called once the user has picked an activity (its type, true) or cancelled (empty, false).
  std::function<void(const QString& activityType, bool completed)> completionWithItemsHandler;

  void viewWillAppear(bool animated) override;

 private:
  void buildActivities();
  void perform(const QString& type);

  QStringList items_;
  std::set<QString> excluded_;
  bool built_ = false;
};

// What the activities do, usable on their own. Each reports whether it could be started.
// Shows the files selected in the desktop's file manager (org.freedesktop.FileManager1 over
// D-Bus, on the session bus or the bus at busAddress); where none answers, opens the folder of
// the first one. Blocks until the file manager answers (at most 5 s).
bool showItemsInFileManager(const QStringList& paths, const QString& busAddress = {});
// Puts the files on the clipboard as text/uri-list (with the file manager's copied-files form).
void copyFilesToClipboard(const QStringList& paths);
// Opens the desktop's mail composer with the files attached (xdg-email --attach).
bool sendFilesByEmail(const QStringList& paths);

}  // namespace lumavex
