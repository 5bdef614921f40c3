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

}  // namespace lumavex
