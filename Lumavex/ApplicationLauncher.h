// ApplicationLauncher: what the lumavex program does between making its QApplication and running
// the event loop. A start that finds the application already running hands its quick action (or
// only a request to come forward) to that instance and ends; otherwise the application delegate
// launches, the storyboard's initial screen becomes the window's root, the window is shown and
// the start's quick action, if any, is performed. Main thread.
#pragma once

#include <QString>

class QApplication;

namespace lumavex {

class AppDelegate;

// Returns the process's exit status (the event loop's, or 0 after forwarding).
int launchApplication(QApplication& app, const QString& shortcutType);

// From now on a change of the theme setting in the settings screens is applied at once.
void followThemeSetting(AppDelegate& delegate);
// Applies the theme setting as it is now to the application and to every open screen: the
// palette, the bars' appearance, and each screen's own colours.
void applyThemeNow(AppDelegate& delegate);

}  // namespace lumavex
