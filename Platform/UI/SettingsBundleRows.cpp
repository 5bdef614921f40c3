/*
 * Turns a property list's "PreferenceSpecifiers" array into groups of typed settings rows.
 * readSettingsRowFile reads the file and checks that its root is a dictionary holding that array,
 * then settingsGroupsFromEntries walks the entries in file order: a group entry opens a new group,
 * and any other entry of a shown type with a non-empty string key becomes a row appended to the
 * latest group. The matching helpers let a stored value be found among a row's values whatever its
 * numeric type.
 */
#include "SettingsBundleRows.h"

#include <cstdio>

#include "Log.h"
#include "PropertyList.h"

constexpr lumavex::Log kLog{"settings"};

namespace lumavex {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// the two apart.
QString stringOf(const PropertyDictionary& entry, const char* key) {
  const PropertyValue* value = findValue(entry, key);
  return value && value->asString() ? QString::fromStdString(*value->asString()) : QString();
}

// Only these four type strings become rows; any other type, or an entry with no "Type" at all,
// gives nullopt and is dropped by the caller with a diagnostic.
std::optional<SettingsRowType> typeOf(const QString& type) {
  if (type == QLatin1String("PSToggleSwitchSpecifier")) return SettingsRowType::ToggleSwitch;
  if (type == QLatin1String("PSMultiValueSpecifier")) return SettingsRowType::MultiValue;
  if (type == QLatin1String("PSTextFieldSpecifier")) return SettingsRowType::TextField;
  if (type == QLatin1String("PSTitleValueSpecifier")) return SettingsRowType::TitleValue;
  return std::nullopt;
}

}  // namespace

bool settingsValuesMatch(const PropertyValue& a, const PropertyValue& b) {
  // Numbers compare by their double value, so an integer 1 stored in the defaults matches a real
  // 1.0 listed in "Values"; any other pairing falls to PropertyValue's own equality.
  if (a.isNumber() && b.isNumber()) return a.doubleValue() == b.doubleValue();
  return a == b;
}

// The first match wins, so when "Values" lists the same value twice only the earlier index is ever
// found.
std::optional<size_t> SettingsRow::indexOfValue(const PropertyValue& value) const {
  for (size_t i = 0; i < values.size(); ++i) {
    if (settingsValuesMatch(values[i], value)) return i;
  }
  return std::nullopt;
}

QString SettingsRow::titleForValue(const PropertyValue& value) const {
  const std::optional<size_t> index = indexOfValue(value);
  // "Titles" and "Values" are read separately and may differ in length, so a value whose index has
  // no title gives an empty string.
  if (!index || *index >= titles.size()) return {};
  return titles[*index];
}

std::vector<SettingsGroup> settingsGroupsFromEntries(const PropertyArray& rowEntries) {
  std::vector<SettingsGroup> groups;
  for (const PropertyValue& item : rowEntries) {
    const PropertyDictionary* entry = item.asDictionary();
    // Items that are not dictionaries are skipped without a diagnostic.
    if (!entry) continue;
    const QString type = stringOf(*entry, "Type");
    // A group entry needs no key; a missing "Title" or "FooterText" leaves that header or footer
    // empty.
    if (type == QLatin1String("PSGroupSpecifier")) {
      groups.push_back({stringOf(*entry, "Title"), stringOf(*entry, "FooterText"), {}});
      continue;
    }
    const std::optional<SettingsRowType> kind = typeOf(type);
    const PropertyValue* key = findValue(*entry, "Key");
    // One diagnostic covers an unknown type, a missing key, a non-string key and an empty key
    // alike.
    if (!kind || !key || !key->asString() || key->asString()->empty()) {
      kLog("a rowEntry of type %s (\"%s\") is not shown", type.toUtf8().constData(),
           stringOf(*entry, "Title").toUtf8().constData());
      continue;
    }
    SettingsRow row;
    row.type = *kind;
    row.title = stringOf(*entry, "Title");
    row.key = *key->asString();
    if (const PropertyValue* value = findValue(*entry, "DefaultValue")) row.defaultValue = *value;
    if (const PropertyValue* titles = findValue(*entry, "Titles"); titles && titles->asArray()) {
      // Each title goes through description(), so a non-string title still shows, as its textual
      // form.
      for (const PropertyValue& t : *titles->asArray()) row.titles.push_back(QString::fromStdString(t.description()));
    }
    if (const PropertyValue* values = findValue(*entry, "Values"); values && values->asArray()) {
      row.values = *values->asArray();
    }
    if (const PropertyValue* on = findValue(*entry, "TrueValue")) row.trueValue = *on;
    if (const PropertyValue* off = findValue(*entry, "FalseValue")) row.falseValue = *off;
    if (const PropertyValue* secure = findValue(*entry, "IsSecure")) row.secure = secure->boolValue();
    // Rows that come before any group entry go into one untitled group made here, on the first
    // such row.
    if (groups.empty()) groups.push_back({});
    groups.back().rows.push_back(std::move(row));
  }
  return groups;
}

std::optional<std::vector<SettingsGroup>> readSettingsRowFile(const std::string& path) {
  // An empty path, as when there is no settings bundle, fails without trying to read a file.
  if (path.empty()) return std::nullopt;
  const std::optional<PropertyValue> root = readPropertyListFile(path);
  if (!root || !root->asDictionary()) return std::nullopt;
  const PropertyValue* rowEntries = findValue(*root->asDictionary(), "PreferenceSpecifiers");
  if (!rowEntries || !rowEntries->asArray()) return std::nullopt;
  return settingsGroupsFromEntries(*rowEntries->asArray());
}

}  // namespace lumavex
