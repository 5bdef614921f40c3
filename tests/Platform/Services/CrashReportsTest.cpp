// Crash reports: a process that dies of a fatal signal leaves a report, and the next launch
// announces each report exactly once.
#include "CrashReports.h"

#include <gtest/gtest.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <csignal>
#include <fstream>

#include "CrashReporter.h"

using namespace lumavex;

namespace {

TEST(CrashReportsTest, EachReportIsAnnouncedOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  for (const char* name : {"crash-20-7.txt", "crash-10-3.txt", "crash-5-1.txt.reported", "notes.txt", "crash-.txt"}) {
    std::ofstream(folder + "/" + name) << "report";
  }
  EXPECT_EQ(reportPendingCrashes(folder),
            (std::vector<std::string>{folder + "/crash-10-3.txt", folder + "/crash-20-7.txt"}));
  EXPECT_TRUE(reportPendingCrashes(folder).empty());
  EXPECT_TRUE(reportPendingCrashes(folder + "/missing").empty());
}

TEST(CrashReportsTest, AProcessKilledByASignalIsReportedAtTheNextLaunch) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  // The unwinder is loaded here, before the fork, so the child need not load it.
  void* frames[1];
  backtrace(frames, 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CrashReporter::start(folder);
    std::raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto announced = reportPendingCrashes(folder);
  ASSERT_EQ(announced.size(), 1u);
  std::ifstream report(announced[0] + ".reported");
  std::string first, second;
  std::getline(report, first);
  std::getline(report, second);
  EXPECT_EQ(first, "Lumavex crash");
  EXPECT_EQ(second, "signal 11 (SEGV)");
}

}  // namespace
