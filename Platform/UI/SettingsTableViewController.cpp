#include "SettingsTableViewController.h"

#include <QLayout>

#include "Controls.h"
#include "NavigationController.h"
#include "PermissionPrompt.h"
#include "SettingsRegistration.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

QString textOf(const PropertyValue& value) {
  return value.isNone() ? QString() : QString::fromStdString(value.description());
}

// A row that edits in place: the title, then the control at the right, named after the key.
template <class Control>
std::pair<TableViewCell*, Control*> editingRow(const SettingsSpecifier& specifier) {
  auto* cell = new TableViewCell(TableViewCellStyle::Default);
  cell->textLabel()->setText(specifier.title);
  cell->setSelectable(false);
  auto* control = new Control(cell->contentView());
  control->setObjectName(QString::fromStdString(specifier.key));
  cell->contentView()->layout()->addWidget(control);
  return {cell, control};
}

}  // namespace

SettingsTableViewController::SettingsTableViewController(std::string specifierPath)
    : specifierPath_(std::move(specifierPath)) {}

UserDefaults& SettingsTableViewController::userDefaults() const {
  return defaults_ ? *defaults_ : UserDefaults::standardUserDefaults();
}

QString SettingsTableViewController::creditsFooterText() {
  return QStringLiteral("Settings drawn from the application's settings bundle.");
}

const std::vector<SettingsGroup>& SettingsTableViewController::groups() {
  if (!loaded_) {
    loaded_ = true;
    const std::string path = specifierPath_.empty() ? settingsSpecifierPath() : specifierPath_;
    if (auto groups = readSettingsSpecifierFile(path)) {
      groups_ = std::move(*groups);
    } else {
      std::fprintf(stderr, "settings: no settings in %s\n", path.empty() ? "(no settings bundle)" : path.c_str());
    }
  }
  return groups_;
}

const SettingsSpecifier* SettingsTableViewController::specifierForRowAtIndexPath(IndexPath indexPath) {
  const auto& all = groups();
  if (indexPath.section < 0 || indexPath.section >= static_cast<int>(all.size())) return nullptr;
  const auto& rows = all[indexPath.section].rows;
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size())) return nullptr;
  return &rows[indexPath.row];
}

bool SettingsTableViewController::isPrivacySection(int section) {
  return !neverShowPrivacySettings_ && section == static_cast<int>(groups().size());
}

PropertyValue SettingsTableViewController::valueForSpecifier(const SettingsSpecifier& specifier) const {
  const PropertyValue stored = userDefaults().objectForKey(specifier.key);
  return stored.isNone() ? specifier.defaultValue : stored;
}

void SettingsTableViewController::setValueForSpecifier(const PropertyValue& value, const SettingsSpecifier& specifier) {
  userDefaults().setObjectForKey(value, specifier.key);
}

void SettingsTableViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  // Back from a list: its choice shows in the row.
  tableView()->reloadData();
}

int SettingsTableViewController::numberOfSectionsInTableView(TableView&) {
  return static_cast<int>(groups().size()) + (neverShowPrivacySettings_ ? 0 : 1);
}

int SettingsTableViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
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
  const SettingsSpecifier* specifier = specifierForRowAtIndexPath(indexPath);
  return specifier ? cellForSpecifier(*specifier) : new TableViewCell;
}

TableViewCell* SettingsTableViewController::cellForSpecifier(const SettingsSpecifier& specifier) {
  const PropertyValue value = valueForSpecifier(specifier);
  QPointer<SettingsTableViewController> self(this);
  switch (specifier.type) {
    case SettingsSpecifierType::ToggleSwitch: {
      auto [cell, toggle] = editingRow<Switch>(specifier);
      toggle->setOn(settingsValuesMatch(value, specifier.trueValue));
      const SettingsSpecifier copy = specifier;
      QObject::connect(toggle, &QAbstractButton::toggled, toggle, [self, copy](bool on) {
        if (self) self->setValueForSpecifier(on ? copy.trueValue : copy.falseValue, copy);
      });
      return cell;
    }
    case SettingsSpecifierType::MultiValue:
    case SettingsSpecifierType::TitleValue: {
      auto* cell = new TableViewCell(TableViewCellStyle::Value1);
      cell->textLabel()->setText(specifier.title);
      const QString shown = specifier.titleForValue(value);
      cell->detailTextLabel()->setText(shown.isEmpty() ? textOf(value) : shown);
      if (specifier.type == SettingsSpecifierType::MultiValue) {
        cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
      } else {
        cell->setSelectable(false);
      }
      return cell;
    }
    case SettingsSpecifierType::TextField: {
      auto [cell, field] = editingRow<TextField>(specifier);
      field->setText(textOf(value));
      field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (specifier.secure) field->setEchoMode(QLineEdit::Password);
      const SettingsSpecifier copy = specifier;
      QPointer<TextField> guard(field);
      QObject::connect(field, &QLineEdit::editingFinished, field, [self, copy, guard] {
        if (self && guard) self->setValueForSpecifier(PropertyValue(guard->text().toStdString()), copy);
      });
      return cell;
    }
  }
  return new TableViewCell;
}

void SettingsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  tableView.deselectRowAtIndexPathAnimated(indexPath, true);
  if (isPrivacySection(indexPath.section)) {
    auto prompt = std::make_shared<PermissionPrompt>();
    prompt->setHeaderText(QStringLiteral("Privacy"));
    prompt->setBodyText(QStringLiteral("What this application may use."));
    prompt->addPermission(PermissionType::Microphone, QStringLiteral(" "));
    prompt->addPermission(PermissionType::PhotoLibrary, QStringLiteral(" "));
    prompt->show(*this);
    return;
  }
  const SettingsSpecifier* specifier = specifierForRowAtIndexPath(indexPath);
  if (!specifier || specifier->type != SettingsSpecifierType::MultiValue) return;
  auto list = std::make_shared<SettingsMultiValueViewController>(*specifier, userDefaults());
  if (NavigationController* navigation = navigationController()) navigation->pushViewControllerAnimated(list, true);
}

// ---- The list of a multiple-value setting ----

SettingsMultiValueViewController::SettingsMultiValueViewController(SettingsSpecifier specifier, UserDefaults& defaults)
    : specifier_(std::move(specifier)), defaults_(defaults) {
  setTitle(specifier_.title);
}

int SettingsMultiValueViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
  return section == 0 ? static_cast<int>(std::min(specifier_.titles.size(), specifier_.values.size())) : 0;
}

TableViewCell* SettingsMultiValueViewController::tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) {
  auto* cell = new TableViewCell(TableViewCellStyle::Default);
  cell->textLabel()->setText(specifier_.titles[indexPath.row]);
  PropertyValue current = defaults_.objectForKey(specifier_.key);
  if (current.isNone()) current = specifier_.defaultValue;
  const std::optional<size_t> chosen = specifier_.indexOfValue(current);
  if (chosen && *chosen == static_cast<size_t>(indexPath.row)) cell->setAccessoryType(TableViewCellAccessory::Checkmark);
  return cell;
}

void SettingsMultiValueViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  if (indexPath.row < 0 || indexPath.row >= tableViewNumberOfRowsInSection(tableView, 0)) return;
  defaults_.setObjectForKey(specifier_.values[indexPath.row], specifier_.key);
  tableView.reloadData();
}

}  // namespace lumavex
