// Theme: the application's look. Qt's Fusion style with our palette: a light one for
// "light_theme" and any other value, a dark one for "dark_theme" built on the dark table
// colour (red 11, green 11, blue 16). Main thread; a QApplication must exist.
#pragma once

#include <QPalette>
#include <QString>

namespace lumavex {

QPalette lightPalette();
QPalette darkPalette();
// Sets the Fusion style and the palette of the theme value on the application.
void applyApplicationTheme(const QString& themeValue);

class ViewController;

// Tells every screen that is open from this root (the navigation stacks, what is presented, and
// theirs) that the theme changed, outermost first.
void refreshThemeOfOpenScreens(ViewController& root);

// Posted on the main thread by the settings screens after they wrote a setting; userInfo
// "key" holds the setting's key.
inline constexpr const char* kSettingsDidChangeNotification = "SettingsDidChange";

}  // namespace lumavex
