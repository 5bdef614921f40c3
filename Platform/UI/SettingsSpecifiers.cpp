/*
 * Reads a settings file's "PreferenceSpecifiers" array into groups of specifiers, each specifier
 * one shown row. readSettingsSpecifierFile checks that the file's root is a dictionary holding
 * that array and hands the array to settingsGroupsFromSpecifiers, which walks it in order: group
 * entries start a new group, and every other entry of a known type with a non-empty string key
 * becomes a specifier in the latest group. settingsValuesMatch underlies indexOfValue and
 * titleForValue, which map a stored value back to its position and shown title.
 */
#include "SettingsSpecifiers.h"

#include <cstdio>

#include "PropertyList.h"

namespace lumavex {

namespace {

// Gives an empty string both when the key is absent and when its value is not a string.
QString stringOf(const PropertyDictionary& entry, const char* key) {
  const PropertyValue* value = findValue(entry, key);
  return value && value->asString() ? QString::fromStdString(*value->asString()) : QString();
}

// Anything but these four types, including an entry lacking "Type", yields nullopt and the entry
// is reported and left out.
std::optional<SettingsSpecifierType> typeOf(const QString& type) {
  if (type == QLatin1String("PSToggleSwitchSpecifier")) return SettingsSpecifierType::ToggleSwitch;
  if (type == QLatin1String("PSMultiValueSpecifier")) return SettingsSpecifierType::MultiValue;
  if (type == QLatin1String("PSTextFieldSpecifier")) return SettingsSpecifierType::TextField;
  if (type == QLatin1String("PSTitleValueSpecifier")) return SettingsSpecifierType::TitleValue;
  return std::nullopt;
}

}  // namespace

bool settingsValuesMatch(const PropertyValue& a, const PropertyValue& b) {
  // Two numbers match when equal as doubles, e.g. an integer 2 and a real 2.0; other pairs use
  // PropertyValue's equality.
  if (a.isNumber() && b.isNumber()) return a.doubleValue() == b.doubleValue();
  return a == b;
}

// Returns the earliest matching index, so a repeated value in "Values" is only found at its first
// place.
std::optional<size_t> SettingsSpecifier::indexOfValue(const PropertyValue& value) const {
  for (size_t i = 0; i < values.size(); ++i) {
    if (settingsValuesMatch(values[i], value)) return i;
  }
  return std::nullopt;
}

QString SettingsSpecifier::titleForValue(const PropertyValue& value) const {
  const std::optional<size_t> index = indexOfValue(value);
  // The two arrays may have different lengths; an index past the end of "Titles" gives an empty
  // string.
  if (!index || *index >= titles.size()) return {};
  return titles[*index];
}

std::vector<SettingsGroup> settingsGroupsFromSpecifiers(const PropertyArray& specifiers) {
  std::vector<SettingsGroup> groups;
  for (const PropertyValue& item : specifiers) {
    const PropertyDictionary* entry = item.asDictionary();
    // An item that is not a dictionary is ignored, with no diagnostic line.
    if (!entry) continue;
    const QString type = stringOf(*entry, "Type");
    // Group entries are taken before the key check, since they carry no key.
    if (type == QLatin1String("PSGroupSpecifier")) {
      groups.push_back({stringOf(*entry, "Title"), stringOf(*entry, "FooterText"), {}});
      continue;
    }
    const std::optional<SettingsSpecifierType> kind = typeOf(type);
    const PropertyValue* key = findValue(*entry, "Key");
    // Unknown type, absent key, non-string key and empty key all end here with one line on
    // standard error.
    if (!kind || !key || !key->asString() || key->asString()->empty()) {
      std::fprintf(stderr, "settings: a specifier of type %s (\"%s\") is not shown\n", type.toUtf8().constData(),
                   stringOf(*entry, "Title").toUtf8().constData());
      continue;
    }
    SettingsSpecifier row;
    row.type = *kind;
    row.title = stringOf(*entry, "Title");
    row.key = *key->asString();
    if (const PropertyValue* value = findValue(*entry, "DefaultValue")) row.defaultValue = *value;
    if (const PropertyValue* titles = findValue(*entry, "Titles"); titles && titles->asArray()) {
      // Titles are converted with description(), so numbers or other non-string titles still
      // appear as text.
      for (const PropertyValue& t : *titles->asArray()) row.titles.push_back(QString::fromStdString(t.description()));
    }
    if (const PropertyValue* values = findValue(*entry, "Values"); values && values->asArray()) {
      row.values = *values->asArray();
    }
    if (const PropertyValue* on = findValue(*entry, "TrueValue")) row.trueValue = *on;
    if (const PropertyValue* off = findValue(*entry, "FalseValue")) row.falseValue = *off;
    if (const PropertyValue* secure = findValue(*entry, "IsSecure")) row.secure = secure->boolValue();
    // The first row seen before any group entry creates an untitled group; later such rows join
    // it.
    if (groups.empty()) groups.push_back({});
    groups.back().rows.push_back(std::move(row));
  }
  return groups;
}

std::optional<std::vector<SettingsGroup>> readSettingsSpecifierFile(const std::string& path) {
  // An empty path returns nothing at once, without a read attempt.
  if (path.empty()) return std::nullopt;
  const std::optional<PropertyValue> root = readPropertyListFile(path);
  if (!root || !root->asDictionary()) return std::nullopt;
  const PropertyValue* specifiers = findValue(*root->asDictionary(), "PreferenceSpecifiers");
  if (!specifiers || !specifiers->asArray()) return std::nullopt;
  return settingsGroupsFromSpecifiers(*specifiers->asArray());
}

}  // namespace lumavex
