/*
 * Turns taps and previews in the credits screen's accounts section into the base class's account
 * handling. A tap stores its index path, passes the row's handle on and deselects the row. A
 * committed preview opens the account for the stored indexPath rather than showing the preview.
 */
#include "HMTableViewController.h"

#include <array>

namespace lumavex {

namespace {
const std::array<QString, 3> kHandles = {QStringLiteral("mirrorwright"), QStringLiteral("framekeeper"),
                                         QStringLiteral("quietpixel")};
constexpr int kAccountsSection = 0;
}  // namespace

void HMTableViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath tapped) {
  indexPath = tapped;
  if (tapped.section == kAccountsSection) {
    std::optional<QString> handle;
    // Rows 0 to 2 take the matching handle, and any other row passes no handle.
    if (tapped.row >= 0 && tapped.row < static_cast<int>(kHandles.size())) handle = kHandles[tapped.row];
    accountTapped(handle);
  }
  tableView.deselectRowAtIndexPathAnimated(tapped, true);
}

std::shared_ptr<ViewController> HMTableViewController::previewingContextViewControllerForLocation(
    PreviewingContext& context, QPoint location) {
  const std::optional<IndexPath> row = rowAtPreviewLocation(context, location);
  if (!row || row->section != kAccountsSection) return nullptr;
  return accountPreview(context, *row);
}

void HMTableViewController::previewingContextCommitViewController(PreviewingContext&, std::shared_ptr<ViewController>) {
  if (indexPath && indexPath->section == kAccountsSection) openTwitterAccount();
}

}  // namespace lumavex
