/*
 * Drives the info screen. It shows the bundle's short version in a label, closes with a haptic
 * tap, and turns taps and previews of its sections into navigation. Taps on the update row push
 * the storyboard's update screen. The sibling row opens the sibling product or its install page,
 * and account rows go to the base class's account handling. Each tap stores its index path, which
 * a later preview commit reads to choose between pushing the screen and also opening the account.
 */
#include "InfoViewController.h"

#include "AppDelegate.h"
#include "Application.h"
#include "Bundle.h"
#include "BrowserViewController.h"
#include "Controls.h"
#include "HapticTap.h"
#include "NavigationController.h"

namespace lumavex {

const char kSiblingProductURL[] = "kestrune://";
const char kSiblingInstallURL[] = "https://files.lumavex.app/kestrune/Kestrune.plist";

namespace {
const QString kFirstHandle = QStringLiteral("lumavexapp");
const QString kSecondHandle = QStringLiteral("lumavexdev");

constexpr int kUpdateSection = 1;
constexpr int kSiblingSection = 2;
constexpr int kAccountsSection = 3;
constexpr int kCreditsSection = 4;
}  // namespace

InfoViewController::InfoViewController() {
  // Registers the close behaviour under the name "dismissController", so a control bound to that
  // name calls it.
  defineAction("dismissController", [this] { dismissController(); });
}

Label* InfoViewController::versionLabel() { return outlet<Label>("versionLabel"); }

void InfoViewController::viewDidLoad() {
  AccountTableViewController::viewDidLoad();
  if (Label* label = versionLabel()) {
    // Plain text keeps the version string from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    // For example, a short version of 2.1 shows as v2.1.
    label->setText(QStringLiteral("v%1").arg(QString::fromStdString(Bundle::mainBundle().shortVersionString())));
  }
}

void InfoViewController::dismissController() {
  hapticTap();
  dismissViewControllerAnimatedCompletion(true);
}

void InfoViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath tapped) {
  indexPath = tapped;
  if (tapped.section == kUpdateSection && tapped.row == 0) {
    auto update = AppDelegate::viewControllerWithIdentifier(QStringLiteral("softwareUpdateVC"));
    // If the update screen cannot be made or there is no navigation controller, the tap pushes
    // nothing.
    if (NavigationController* navigation = navigationController(); navigation && update) {
      navigation->pushViewControllerAnimated(update, true);
    }
  } else if (tapped.section == kSiblingSection && tapped.row == 0) {
    const QUrl sibling(QString::fromLatin1(kSiblingProductURL));
    // When the sibling's scheme can be opened, the link opens with only that scheme permitted.
    // Otherwise the install page opens instead.
    if (Application::sharedApplication().canOpenURL(sibling)) {
      openPermittedLink(sibling, {sibling.scheme()});
    } else {
      openPermittedLink(QUrl(QString::fromLatin1(kSiblingInstallURL)));
    }
  } else if (tapped.section == kAccountsSection) {
    std::optional<QString> handle;
    // Row 0 and row 1 carry the two handles, and any other row passes no handle.
    if (tapped.row == 0) handle = kFirstHandle;
    if (tapped.row == 1) handle = kSecondHandle;
    accountTapped(handle);
  }
  tableView.deselectRowAtIndexPathAnimated(tapped, true);
}

std::shared_ptr<ViewController> InfoViewController::previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                                             QPoint location) {
  const std::optional<IndexPath> row = rowAtPreviewLocation(context, location);
  if (!row) return nullptr;
  // The update and credits rows use this frame as the preview's source rect.
  const QRect cellFrame = tableView()->rectForRowAtIndexPath(*row);
  if (row->section == kUpdateSection && row->row == 0) {
    context.setSourceRect(cellFrame);
    return AppDelegate::viewControllerWithIdentifier(QStringLiteral("softwareUpdateVC"));
  }
  if (row->section == kAccountsSection) return accountPreview(context, *row);
  if (row->section == kCreditsSection && row->row == 0) {
    context.setSourceRect(cellFrame);
    return AppDelegate::viewControllerWithIdentifier(QStringLiteral("creditsVC"));
  }
  return nullptr;
}

void InfoViewController::previewingContextCommitViewController(PreviewingContext&,
                                                               std::shared_ptr<ViewController> controller) {
  // The section is read from the stored indexPath, which taps set. With no stored path or no
  // controller, nothing happens.
  if (!indexPath || !controller) return;
  NavigationController* navigation = navigationController();
  switch (indexPath->section) {
    case kUpdateSection:
    case kCreditsSection:
      if (navigation) navigation->pushViewControllerAnimated(controller, true);
      break;
    case kAccountsSection:
      if (navigation) navigation->pushViewControllerAnimated(controller, true);
      // The account opens whether or not a navigation controller took the push.
      openTwitterAccount();
      break;
    default:
      break;
  }
}

}  // namespace lumavex
