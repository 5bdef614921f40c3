// registerSettingsValues: registers the defaults of the eleven settings from the settings bundle's
// specifier file (Settings.bundle/Root.plist among the main bundle's resources). Called once per
// launch by the app and by the headless front end, on their main thread.
#pragma once

#include <string>

namespace lumavex {

class Analytics;
class UserDefaults;

// The specifier file of the main bundle ("" when the bundle has none).
std::string settingsSpecifierPath();

// For each specifier with a "Key" for which the defaults hold no value, in file order: its
// "DefaultValue" joins the registration domain and the event "Registered Defaults" is logged
// with "Object" (the default) and "Key". Then the defaults are synchronised. A missing or
// unreadable file registers nothing. Returns how many defaults were registered.
int registerSettingsValues(UserDefaults& defaults, const std::string& specifierPath, Analytics& analytics);
// The standard defaults, the main bundle's specifier file and the shared analytics log.
int registerSettingsValues();

}  // namespace lumavex
