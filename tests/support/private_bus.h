// Test support: a private dbus-daemon for one test and a QCoreApplication whose main thread
// serves stand-in bus services, while the code under test makes its blocking calls from a
// worker thread (a blocking call on the serving thread would wait on itself).
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace lumavex::testing {

// The one application object of a test binary, made on first use on the main thread.
inline QCoreApplication& coreTestApplication() {
  static int argc = 1;
  static char name[] = "lumavex-bus-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

class PrivateBus {
 public:
  // A session-type bus with no service directories: nothing is started on demand, so only the
  // services a test runs itself are on it (an installed notification server, say, is not).
  PrivateBus() {
    char config[] = "/tmp/lumavex-bus-XXXXXX.conf";
    const int fd = mkstemps(config, 5);
    if (fd < 0) return;
    const char text[] =
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const bool written = write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
    close(fd);
    FILE* out = written ? popen(("dbus-daemon --config-file=" + std::string(config) +
                                 " --fork --print-address=1 --print-pid=1").c_str(), "r")
                        : nullptr;
    if (out) {
      char line[512];
      if (fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
      if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
      pclose(out);
    }
    unlink(config);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = -1;
};

// Runs work on a worker thread while the calling (main) thread's event loop keeps serving,
// and returns when work has finished (or after a generous deadline: false then).
inline bool runOffMainThread(const std::function<void()>& work, int deadlineMs = 60000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
  });
  deadline.start(deadlineMs);
  const int result = loop.exec();
  worker.join();
  return result == 0;
}

}  // namespace lumavex::testing
