// One QApplication for the test binary (on the test thread, which is the main thread), with a
// temporary LUMAVEX_HOME made before anything opens the user defaults, and a way to run the
// event loop until a condition holds or a generous deadline passes.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

inline QApplication& uiTestApplication() {
  static QApplication* app = [] {
    static std::string home = (std::filesystem::temp_directory_path() / "lumavex-ui-test-XXXXXX").string();
    if (mkdtemp(home.data())) setenv("LUMAVEX_HOME", home.c_str(), 1);
    static int argc = 1;
    static char name[] = "lumavex-ui-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Processes events until done() is true; false when the deadline passed first.
inline bool runUntil(const std::function<bool()>& done, int deadlineMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Processes what is pending now (the "after the change" callbacks are all due at once).
inline void drainEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// First member of a fixture that holds widgets: the application exists before they do.
struct UiApplicationFirst {
  UiApplicationFirst() { uiTestApplication(); }
};
