// AccountTableViewController: what the information and the credits screens share: the credited
// social-network accounts, opened in an installed client application or else in the desktop's
// browser, their web-profile previews, and the dark theme of a static table. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "Previewing.h"
#include "TableViewController.h"

namespace lumavex {

class BrowserViewController;

// The social network's web profile page of a handle (https, the handle as the path).
QUrl webProfileURL(const QString& handle);

class AccountTableViewController : public TableViewController, public PreviewingDelegate {
 public:
  // The row last tapped or last previewed (none when the touch hit no row).
  std::optional<IndexPath> indexPath;
  // The handle that openTwitterAccount opens.
  QString username;

  // Registers for previewing (where force touch is available); the dark theme's separator.
  void viewDidLoad() override;
  // The full dark-theme cell styling.
  void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                 IndexPath indexPath) override;

  // Opens `username` in the first client application the desktop has a handler for ("twitter",
  // "tweetbot", "twitterrific", in that order), else its web profile in the desktop's browser.
  void openTwitterAccount();

 protected:
  // A tap on an account row: `username` becomes the handle (when there is one for the row),
  // "Opened Twitter Account" is logged and the account is opened.
  void accountTapped(const std::optional<QString>& handle);
  // The preview of the account row at the index path: a browser card on the web profile of the
  // cell's text without its first character ("@"); `username` becomes the full text and the
  // source rectangle the cell's frame.
  std::shared_ptr<ViewController> accountPreview(PreviewingContext& context, IndexPath indexPath);
  // The row under a location of the previewing source view, stored in `indexPath`.
  std::optional<IndexPath> rowAtPreviewLocation(PreviewingContext& context, QPoint location);
};

}  // namespace lumavex
