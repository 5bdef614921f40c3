/*
 * Shows a settings file's groups as table sections and keeps each row in step with the user
 * defaults. groups() loads the file once, lazily; the data-source methods then map sections to
 * those groups, with an extra privacy section one past the last group unless switched off. Each
 * cell reads its value through valueForSettingsRow, and every edit goes through
 * setValueForSettingsRow, which writes the defaults and posts a change notification. A
 * multiple-value row pushes a SettingsMultiValueViewController that shares the same defaults and
 * writes the chosen value the same way.
 */
#include "SettingsTableViewController.h"

#include <QLayout>

#include "Controls.h"
#include "Log.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "PermissionPrompt.h"
#include "SettingsRegistration.h"
#include "Theme.h"
#include "UserDefaults.h"

constexpr lumavex::Log kLog{"settings"};

namespace lumavex {

namespace {

// A value that is none shows as an empty string rather than as its description.
QString textOf(const PropertyValue& value) {
  return value.isNone() ? QString() : QString::fromStdString(value.description());
}

// A row that edits in place: the title, then the control at the right, named after the key.
template <class Control>
std::pair<TableViewCell*, Control*> editingRow(const SettingsRow& rowEntry) {
  // Cells of this style are not selectable: the control takes the touch, and no list is pushed for
  // the row.
  auto* cell = new TableViewCell(TableViewCellStyle::Default);
  cell->textLabel()->setText(rowEntry.title);
  cell->setSelectable(false);
  auto* control = new Control(cell->contentView());
  // The control is named after the setting's key, so it can be found by that key.
  control->setObjectName(QString::fromStdString(rowEntry.key));
  cell->contentView()->layout()->addWidget(control);
  return {cell, control};
}

}  // namespace

SettingsTableViewController::SettingsTableViewController(std::string bundleFilePath)
    : bundleFilePath_(std::move(bundleFilePath)) {}

UserDefaults& SettingsTableViewController::userDefaults() const {
  // Without an injected store, the shared standard defaults are used; the pointer is not owned.
  return defaults_ ? *defaults_ : UserDefaults::standardUserDefaults();
}

QString SettingsTableViewController::creditsFooterText() {
  return QStringLiteral("Settings drawn from the application's settings bundle.");
}

const std::vector<SettingsGroup>& SettingsTableViewController::groups() {
  // The flag is set before reading, so a missing or unreadable file is reported once and leaves
  // groups_ empty for good.
  if (!loaded_) {
    loaded_ = true;
    // An empty constructor path falls back to settingsSpecifierPath(), which may itself be empty
    // and then fails in the reader.
    const std::string path = bundleFilePath_.empty() ? settingsSpecifierPath() : bundleFilePath_;
    if (auto groups = readSettingsRowFile(path)) {
      groups_ = std::move(*groups);
    } else {
      kLog("no settings in %s", path.empty() ? "(no settings bundle)" : path.c_str());
    }
  }
  return groups_;
}

const SettingsRow* SettingsTableViewController::settingsRowAtIndexPath(IndexPath indexPath) {
  const auto& all = groups();
  // Both indices are range-checked, so the kit's own privacy row and any row past the file's data
  // give null.
  if (indexPath.section < 0 || indexPath.section >= static_cast<int>(all.size())) return nullptr;
  const auto& rows = all[indexPath.section].rows;
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size())) return nullptr;
  return &rows[indexPath.row];
}

bool SettingsTableViewController::isPrivacySection(int section) {
  // The privacy section sits just past the file's groups: with 3 groups it is section 3, and with
  // the option set no section qualifies.
  return !neverShowPrivacySettings_ && section == static_cast<int>(groups().size());
}

PropertyValue SettingsTableViewController::valueForSettingsRow(const SettingsRow& rowEntry) const {
  const PropertyValue stored = userDefaults().objectForKey(rowEntry.key);
  // Only the stored value and the file's "DefaultValue" are consulted, in that order.
  return stored.isNone() ? rowEntry.defaultValue : stored;
}

namespace {
// Screens that show a setting's effect (the theme) hear of each change at once.
void announceSettingChange(const std::string& key) {
  // The notification carries the key under "key" and no sender.
  NotificationCenter::defaultCenter().post(
      Notification{kSettingsDidChangeNotification, nullptr, PropertyDictionary{{"key", PropertyValue(key)}}});
}
}  // namespace

void SettingsTableViewController::setValueForSettingsRow(const PropertyValue& value, const SettingsRow& rowEntry) {
  // The write comes before the notification, so listeners that read the defaults see the new
  // value.
  userDefaults().setObjectForKey(value, rowEntry.key);
  announceSettingChange(rowEntry.key);
}

void SettingsTableViewController::viewWillAppear(bool animated) {
  // The table is reloaded after the base class, so a value chosen in a pushed list shows when
  // coming back.
  TableViewController::viewWillAppear(animated);
  // Back from a list: its choice shows in the row.
  tableView()->reloadData();
}

int SettingsTableViewController::numberOfSectionsInTableView(TableView&) {
  // One extra section for the privacy row unless it is switched off.
  return static_cast<int>(groups().size()) + (neverShowPrivacySettings_ ? 0 : 1);
}

int SettingsTableViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
  // The privacy check comes before the range check, since its section index lies outside the
  // groups.
  if (isPrivacySection(section)) return 1;
  if (section < 0 || section >= static_cast<int>(groups().size())) return 0;
  return static_cast<int>(groups()[section].rows.size());
}

QString SettingsTableViewController::tableViewTitleForHeaderInSection(TableView&, int section) {
  if (isPrivacySection(section)) return QStringLiteral("Privacy");
  if (section < 0 || section >= static_cast<int>(groups().size())) return {};
  return groups()[section].title;
}

QString SettingsTableViewController::tableViewTitleForFooterInSection(TableView& tableView, int section) {
  QString footer;
  if (section >= 0 && section < static_cast<int>(groups().size())) footer = groups()[section].footer;
  // The credits go under the last section, which is the privacy section when it is shown; with 2
  // groups and privacy, section 2 gets them, added after any file footer with a blank line.
  if (showCreditsFooter_ && section == numberOfSectionsInTableView(tableView) - 1) {
    footer = footer.isEmpty() ? creditsFooterText() : footer + QStringLiteral("\n\n") + creditsFooterText();
  }
  return footer;
}

TableViewCell* SettingsTableViewController::tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) {
  if (isPrivacySection(indexPath.section)) {
    auto* cell = new TableViewCell(TableViewCellStyle::Default);
    cell->textLabel()->setText(QStringLiteral("Microphone and Videos Access"));
    cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
    return cell;
  }
  const SettingsRow* rowEntry = settingsRowAtIndexPath(indexPath);
  return rowEntry ? cellForSettingsRow(*rowEntry) : new TableViewCell;
}

TableViewCell* SettingsTableViewController::cellForSettingsRow(const SettingsRow& rowEntry) {
  const PropertyValue value = valueForSettingsRow(rowEntry);
  // The cell's connections may fire after this controller is gone, so the lambdas hold a guarded
  // pointer and do nothing once it is null.
  QPointer<SettingsTableViewController> self(this);
  switch (rowEntry.type) {
    case SettingsRowType::ToggleSwitch: {
      auto [cell, toggle] = editingRow<Switch>(rowEntry);
      // The switch is on only when the current value matches trueValue; any other value, such as
      // one equal to neither, shows as off.
      toggle->setOn(settingsValuesMatch(value, rowEntry.trueValue));
      // The row entry is copied because rowEntry refers into groups_ and the lambda must own what
      // it uses.
      const SettingsRow copy = rowEntry;
      // Using the toggle as context ends the connection when the toggle is destroyed.
      QObject::connect(toggle, &QAbstractButton::toggled, toggle, [self, copy](bool on) {
        if (self) self->setValueForSettingsRow(on ? copy.trueValue : copy.falseValue, copy);
      });
      return cell;
    }
    case SettingsRowType::MultiValue:
    case SettingsRowType::TitleValue: {
      auto* cell = new TableViewCell(TableViewCellStyle::Value1);
      cell->textLabel()->setText(rowEntry.title);
      const QString shown = rowEntry.titleForValue(value);
      // When no title matches the value, the raw value is shown as text instead.
      cell->detailTextLabel()->setText(shown.isEmpty() ? textOf(value) : shown);
      if (rowEntry.type == SettingsRowType::MultiValue) {
        cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
      } else {
        // Title rows are read-only and never selectable, so selecting only ever pushes lists for
        // multiple-value rows.
        cell->setSelectable(false);
      }
      return cell;
    }
    case SettingsRowType::TextField: {
      auto [cell, field] = editingRow<TextField>(rowEntry);
      field->setText(textOf(value));
      field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (rowEntry.secure) field->setEchoMode(QLineEdit::Password);
      const SettingsRow copy = rowEntry;
      // The field is guarded too, since editingFinished can arrive while the field is being torn
      // down.
      QPointer<TextField> guard(field);
      QObject::connect(field, &QLineEdit::editingFinished, field, [self, copy, guard] {
        if (self && guard) self->setValueForSettingsRow(PropertyValue(guard->text().toStdString()), copy);
      });
      return cell;
    }
  }
  // Reached only for a type value outside the four handled cases.
  return new TableViewCell;
}

void SettingsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  tableView.deselectRowAtIndexPathAnimated(indexPath, true);
  if (isPrivacySection(indexPath.section)) {
    auto prompt = std::make_shared<PermissionPrompt>();
    prompt->setHeaderText(QStringLiteral("Privacy"));
    prompt->setBodyText(QStringLiteral("What this application may use."));
    // Both permissions are added with a single-space description.
    prompt->addPermission(PermissionType::Microphone, QStringLiteral(" "));
    prompt->addPermission(PermissionType::PhotoLibrary, QStringLiteral(" "));
    prompt->show(*this);
    return;
  }
  const SettingsRow* rowEntry = settingsRowAtIndexPath(indexPath);
  // Only multiple-value rows respond; toggles, text fields, title rows and unknown rows do nothing
  // beyond the deselection.
  if (!rowEntry || rowEntry->type != SettingsRowType::MultiValue) return;
  // The list gets this controller's defaults, so an injected store is used by the list as well.
  auto list = std::make_shared<SettingsMultiValueViewController>(*rowEntry, userDefaults());
  // Without a navigation controller the list is made and dropped, and nothing is shown.
  if (NavigationController* navigation = navigationController()) navigation->pushViewControllerAnimated(list, true);
}

// ---- The list of a multiple-value setting ----

SettingsMultiValueViewController::SettingsMultiValueViewController(SettingsRow rowEntry, UserDefaults& defaults)
    : rowEntry_(std::move(rowEntry)), defaults_(defaults) {
  // The list's title is the setting's title.
  setTitle(rowEntry_.title);
}

int SettingsMultiValueViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
  // Rows are limited to the shorter of titles and values, so every row has both a title and a
  // value to write.
  return section == 0 ? static_cast<int>(std::min(rowEntry_.titles.size(), rowEntry_.values.size())) : 0;
}

TableViewCell* SettingsMultiValueViewController::tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) {
  auto* cell = new TableViewCell(TableViewCellStyle::Default);
  cell->textLabel()->setText(rowEntry_.titles[indexPath.row]);
  // The current value is resolved as in the settings screen: the stored one, else the file's
  // default.
  PropertyValue current = defaults_.objectForKey(rowEntry_.key);
  if (current.isNone()) current = rowEntry_.defaultValue;
  const std::optional<size_t> chosen = rowEntry_.indexOfValue(current);
  // Only the first matching value gets the check mark, so duplicate values mark one row.
  if (chosen && *chosen == static_cast<size_t>(indexPath.row)) cell->setAccessoryType(TableViewCellAccessory::Checkmark);
  return cell;
}

void SettingsMultiValueViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  // Out-of-range rows are ignored, using the same count the table shows.
  if (indexPath.row < 0 || indexPath.row >= tableViewNumberOfRowsInSection(tableView, 0)) return;
  defaults_.setObjectForKey(rowEntry_.values[indexPath.row], rowEntry_.key);
  announceSettingChange(rowEntry_.key);
  // Reloading redraws every row, which moves the check mark to the chosen one.
  tableView.reloadData();
}

}  // namespace lumavex
