/*
 * Finds the settings specifier file in the main bundle and reads its "PreferenceSpecifiers" array.
 * Each entry with a non-empty string "Key" and a "DefaultValue", whose key the defaults do not
 * already hold, is collected and logged to analytics. The collected values are registered in one
 * call, then the defaults are synchronised.
 */
#include "SettingsRegistration.h"

#include <cstdio>

#include "Analytics.h"
#include "Bundle.h"
#include "Log.h"
#include "PropertyList.h"
#include "UserDefaults.h"

constexpr lumavex::Log kLog{"settings"};

namespace lumavex {

std::string settingsSpecifierPath() {
  auto bundle = Bundle::mainBundle().pathForResource("Settings", "bundle");
  if (!bundle) return {};
  return *bundle + "/Root.plist";
}

int registerSettingsValues(UserDefaults& defaults, const std::string& specifierPath, Analytics& analytics) {
  const PropertyArray* specifiers = nullptr;
  std::optional<PropertyValue> root;
  // An empty path means no settings bundle, so no read is tried.
  if (!specifierPath.empty()) root = readPropertyListFile(specifierPath);
  if (root && root->asDictionary()) {
    if (const PropertyValue* list = findValue(*root->asDictionary(), "PreferenceSpecifiers")) {
      specifiers = list->asArray();
    }
  }
  if (!specifiers) {
    kLog("no specifiers in %s; no defaults registered",
         specifierPath.empty() ? "(no settings bundle)" : specifierPath.c_str());
    return 0;
  }
  PropertyDictionary registered;
  for (const PropertyValue& specifier : *specifiers) {
    const PropertyDictionary* entry = specifier.asDictionary();
    if (!entry) continue;
    const PropertyValue* key = findValue(*entry, "Key");
    const PropertyValue* value = findValue(*entry, "DefaultValue");
    if (!key || !key->isString() || key->asString()->empty() || !value) continue;
    // hasObjectForKey looks in both domains, so a key that is already stored or already registered
    // is skipped.
    if (defaults.hasObjectForKey(*key->asString())) continue;
    // A key listed twice is logged twice, but the later default overwrites the earlier one and is
    // counted once.
    registered[*key->asString()] = *value;
    analytics.logEvent("Registered Defaults", {{"Object", value->description()}, {"Key", *key->asString()}});
  }
  // This runs even when nothing was collected, so synchronize still happens.
  defaults.registerDefaults(registered);
  defaults.synchronize();
  return static_cast<int>(registered.size());
}

int registerSettingsValues() {
  return registerSettingsValues(UserDefaults::standardUserDefaults(), settingsSpecifierPath(), Analytics::shared());
}

}  // namespace lumavex
