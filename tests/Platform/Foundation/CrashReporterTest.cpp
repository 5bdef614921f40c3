/*
 * Forks one child per fatal signal; the child starts CrashReporter and raises SIGABRT or SIGSEGV.
 * The parent checks that the child still dies of that signal and that data/crashes holds a report
 * naming the signal with a stack section.
 */
#include "CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "FileManager.h"
#include "PropertyList.h"
#include "TemporaryHome.h"

using namespace lumavex;

using CrashReporterTest = TemporaryHome;

TEST_F(CrashReporterTest, FatalSignalLeavesAReportAndKeepsTheSignal) {
  const std::string folder = home() + "/data/crashes";
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGABRT, "ABRT"}, {SIGSEGV, "SEGV"}};
  for (const auto& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit code 3 marks a reporter that failed to start, so the child exits normally and
      // WIFSIGNALED fails below.
      if (!CrashReporter::start()) _exit(3);
      raise(c.signal);
      _exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;  // the process still dies of its signal
    EXPECT_EQ(WTERMSIG(status), c.signal);
    bool found = false;
    for (const auto& name : FileManager::contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>{})) {
      // A report is matched by its name ending in -<pid>.txt, so only the report from this child
      // counts.
      if (name.find("-" + std::to_string(child) + ".txt") == std::string::npos) continue;
      const std::string text = readWholeFile(folder + "/" + name).value_or("");
      EXPECT_NE(text.find("signal " + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos) << text;
      EXPECT_NE(text.find("stack:\n"), std::string::npos);
      found = true;
    }
    EXPECT_TRUE(found) << c.name;
  }
}
