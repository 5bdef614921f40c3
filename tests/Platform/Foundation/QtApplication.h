// One QCoreApplication for the process, created on the test thread (the main thread), and an
// event loop that runs until a task stops it or a generous deadline passes.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

inline QCoreApplication& testApplication() {
  static int argc = 1;
  static char name[] = "lumavex-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the main event loop until loop.quit() is called; false when the deadline ended it.
inline bool runMainLoop(QEventLoop& loop, int deadlineMs = 30000) {
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  deadline.start(deadlineMs);
  loop.exec();
  return !timedOut;
}
