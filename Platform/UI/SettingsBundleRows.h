// SettingsBundleRows: the rows of a settings screen as a settings bundle's settings file
// ("PreferenceSpecifiers" of Root.plist) describes them: groups with a title and a footer,
// toggle switches, multiple-value rows (titles and values), text fields and read-only title
// rows. Pure data; any thread.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "PropertyValue.h"

namespace lumavex {

enum class SettingsRowType { ToggleSwitch, MultiValue, TextField, TitleValue };

struct SettingsRow {
  SettingsRowType type = SettingsRowType::TitleValue;
  QString title;
  std::string key;
  PropertyValue defaultValue;
  // Multiple values (and title rows that name their values): shown titles and stored values.
  std::vector<QString> titles;
  std::vector<PropertyValue> values;
  // Toggles: what is stored for on and off (booleans when the file names none).
  PropertyValue trueValue{true};
  PropertyValue falseValue{false};
  // Text fields.
  bool secure = false;

  // The title shown for a stored value of a multiple-value row ("" when none matches).
  QString titleForValue(const PropertyValue& value) const;
  // The index of the value matching a stored one; a number matches a number of the same
  // value whatever its type, a string only the same string.
  std::optional<size_t> indexOfValue(const PropertyValue& value) const;
};

struct SettingsGroup {
  QString title;
  QString footer;
  std::vector<SettingsRow> rows;
};

// The groups of a "PreferenceSpecifiers" array, in file order. Rows before the first group
// entry form an untitled group. Entries of a type the kit does not show, and rows without
// a key, are left out with one diagnostic line each.
std::vector<SettingsGroup> settingsGroupsFromEntries(const PropertyArray& rowEntries);
// The groups of a settings file; nothing when it is missing or has no "PreferenceSpecifiers".
std::optional<std::vector<SettingsGroup>> readSettingsRowFile(const std::string& path);

// Whether two stored values are the same setting value (see indexOfValue).
bool settingsValuesMatch(const PropertyValue& a, const PropertyValue& b);

}  // namespace lumavex
