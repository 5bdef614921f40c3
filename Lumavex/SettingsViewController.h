// SettingsViewController ("settingsVC"): the settings screen, the settings kit's screen on the
// application's settings bundle, in a fixed shape: four sections of 3 (4 with a fingerprint
// reader, whose fourth row is the protection toggle), 3, 3 and 1 rows. It adds the dark theme and,
// on "Done", a haptic tap, then writes the settings out once the screen has gone. Main thread.
#pragma once

#include <functional>

#include "SettingsTableViewController.h"

namespace lumavex {

class SettingsViewController : public SettingsTableViewController {
 public:
  SettingsViewController();

  // Whether a fingerprint check can be made (AppDelegate::hasTouchID unless a test says otherwise).
  void setHasTouchID(std::function<bool()> hasTouchID) { hasTouchID_ = std::move(hasTouchID); }

  void viewDidLoad() override;
  int numberOfSectionsInTableView(TableView& tableView) override;
  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override;
  void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                 IndexPath indexPath) override;
  void dismissController();

 private:
  std::function<bool()> hasTouchID_;
};

}  // namespace lumavex
