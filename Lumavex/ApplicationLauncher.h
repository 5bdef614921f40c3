// ApplicationLauncher: what the lumavex program does between making its QApplication and running
// the event loop. A start that finds the application already running hands its quick action (or
// only a request to come forward) to that instance and ends; otherwise the application delegate
// launches, the storyboard's initial screen becomes the window's root, the window is shown and
// the start's quick action, if any, is performed. Main thread.
#pragma once

#include <QString>

class QApplication;

namespace lumavex {

// Returns the process's exit status (the event loop's, or 0 after forwarding).
int launchApplication(QApplication& app, const QString& shortcutType);

}  // namespace lumavex
