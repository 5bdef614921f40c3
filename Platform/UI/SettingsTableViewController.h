// SettingsTableViewController: the settings kit's screen. It builds its rows from a settings
// bundle's settings file (by default the application's Settings.bundle/Root.plist), shows each
// setting's current value from the user defaults and writes a change there at once, so the next
// reader sees it: toggles flip in place, a multiple-value row pushes a list with a check mark
// on the current value, a text field writes its text when editing ends. Besides the file's
// groups the kit offers a privacy row (the permission prompt) and a credits footer; a screen
// may switch both off. Subclasses may reshape the table (fewer rows or sections than the file
// gives) through the data-source methods. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "SettingsBundleRows.h"
#include "TableViewController.h"

namespace lumavex {

class UserDefaults;

class SettingsTableViewController : public TableViewController {
 public:
  // bundleFilePath empty: the main bundle's Settings.bundle/Root.plist.
  explicit SettingsTableViewController(std::string bundleFilePath = {});

  void setUserDefaults(UserDefaults* defaults) { defaults_ = defaults; }
  UserDefaults& userDefaults() const;

  const std::vector<SettingsGroup>& groups();
  // The entry behind a row (null for the kit's own rows and rows beyond the file).
  const SettingsRow* settingsRowAtIndexPath(IndexPath indexPath);

  // The kit's privacy row: a last section whose row shows the permission prompt.
  void setNeverShowPrivacySettings(bool never) { neverShowPrivacySettings_ = never; }
  bool neverShowPrivacySettings() const { return neverShowPrivacySettings_; }
  // The kit's credits line under the last section.
  void setShowCreditsFooter(bool show) { showCreditsFooter_ = show; }
  bool showCreditsFooter() const { return showCreditsFooter_; }
  static QString creditsFooterText();

  void viewWillAppear(bool animated) override;

  int numberOfSectionsInTableView(TableView& tableView) override;
  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override;
  TableViewCell* tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  QString tableViewTitleForHeaderInSection(TableView& tableView, int section) override;
  QString tableViewTitleForFooterInSection(TableView& tableView, int section) override;
  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

  // The current value of a setting: the stored one, else its registered default, else the
  // file's default.
  PropertyValue valueForSettingsRow(const SettingsRow& rowEntry) const;
  void setValueForSettingsRow(const PropertyValue& value, const SettingsRow& rowEntry);

 private:
  bool isPrivacySection(int section);
  TableViewCell* cellForSettingsRow(const SettingsRow& rowEntry);

  std::string bundleFilePath_;
  UserDefaults* defaults_ = nullptr;
  bool loaded_ = false;
  std::vector<SettingsGroup> groups_;
  bool neverShowPrivacySettings_ = false;
  bool showCreditsFooter_ = true;
};

// The list of a multiple-value setting: one row per title, a check mark on the current value;
// choosing a row writes its value to the user defaults and moves the check mark.
class SettingsMultiValueViewController : public TableViewController {
 public:
  SettingsMultiValueViewController(SettingsRow rowEntry, UserDefaults& defaults);

  const SettingsRow& rowEntry() const { return rowEntry_; }

  int numberOfSectionsInTableView(TableView& tableView) override { (void)tableView; return 1; }
  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override;
  TableViewCell* tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

 private:
  SettingsRow rowEntry_;
  UserDefaults& defaults_;
};

}  // namespace lumavex
