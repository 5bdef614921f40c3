/*
 * The settings screen: the base settings table supplies the cells, and this subclass fixes the
 * section and row counts, restyles separators and cells for the dark theme, and on dismissal gives
 * a haptic tap, then synchronizes the user defaults once the dismissal completes.
 */
#include "SettingsViewController.h"

#include "AppDelegate.h"
#include "DarkTheme.h"
#include "HapticTap.h"
#include "UserDefaults.h"

namespace lumavex {

// The fingerprint check defaults to AppDelegate::hasTouchID; setHasTouchID replaces it, which
// changes section 0's row count.
SettingsViewController::SettingsViewController() : hasTouchID_(&AppDelegate::hasTouchID) {
  defineAction("dismissController", [this] { dismissController(); });
}

void SettingsViewController::viewDidLoad() {
  SettingsTableViewController::viewDidLoad();
  setNeverShowPrivacySettings(true);
  setShowCreditsFooter(false);
  if (isDarkTheme()) invertSeparatorColor(*tableView());
}

int SettingsViewController::numberOfSectionsInTableView(TableView&) { return 4; }

int SettingsViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
  switch (section) {
    case 0: return hasTouchID_() ? 4 : 3;
    case 1: return 3;  // Video: resolution, frame rate, orientation
    case 2: return 4;  // Sound: microphone, desktop sound, channels, sample rate
    case 3: return 1;  // Network: Allow Other Computers
    default: return 0;
  }
}

void SettingsViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                                       IndexPath indexPath) {
  SettingsTableViewController::tableViewWillDisplayCellForRowAtIndexPath(tableView, cell, indexPath);
  applyDarkThemeCellStyling(tableView, cell);
}

void SettingsViewController::dismissController() {
  hapticTap();
  // The completion holds only a weak pointer so it does not keep the screen alive; if the screen
  // is gone by then, the standard defaults are synchronized instead.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  dismissViewControllerAnimatedCompletion(true, [weakSelf] {
    if (auto self = std::static_pointer_cast<SettingsViewController>(weakSelf.lock())) {
      self->userDefaults().synchronize();
    } else {
      UserDefaults::standardUserDefaults().synchronize();
    }
  });
}

}  // namespace lumavex
