#include "Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using lumavex::Log;

namespace {

// Everything written to file descriptor 2 between construction and finish(), read through a pipe
// by a thread of its own so that writers never block on a full pipe.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
    reader_ = std::thread([this] {
      char buffer[8192];
      ssize_t n;
      while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(n));
    });
  }
  std::string finish() {
    ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end: the reader sees its end
    ::close(saved_);
    reader_.join();
    ::close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

std::string captured(const std::function<void()>& write) {
  StderrCapture capture;
  write();
  return capture.finish();
}

}  // namespace

TEST(LogTest, WritesOneLineNamedOnceByItsComponent) {
  constexpr Log airplay{"airplay"};
  constexpr Log engine{"ScreenRecorder"};
  const std::string longText(3000, 'x');  // past the line kept on the stack, past a pipe's atomic size
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"printf-style", [&] { airplay("payload of %u bytes is above the limit of %u", 9u, 8u); },
       "airplay: payload of 9 bytes is above the limit of 8\n"},
      {"text as it stands, percent signs included", [&] { engine.line("100% of %s done"); },
       "ScreenRecorder: 100% of %s done\n"},
      {"empty text", [&] { engine.line(""); }, "ScreenRecorder: \n"},
      {"long printf-style line", [&] { airplay("%s", longText.c_str()); }, "airplay: " + longText + "\n"},
      {"long text", [&] { engine.line(longText); }, "ScreenRecorder: " + longText + "\n"},
      {"a fixed text has no name", [] { Log::verbatim("failed to start airplay"); }, "failed to start airplay\n"},
      {"a fixed printf-style text", [] { Log::verbatim("open port %d bind failed %d, %d", 7000, -1, 98); },
       "open port 7000 bind failed -1, 98\n"},
      {"a name given at run time", [] { Log(std::string("Some").append("Component").c_str()).line("ok"); },
       "SomeComponent: ok\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(captured(c.write), c.expected) << c.name;
}

// Every length around the end of the line kept on the stack, where an off-by-one would cut the
// text or drop the newline.
TEST(LogTest, LinesAroundTheInlineBufferStayWhole) {
  constexpr Log log{"MovieWriter"};
  for (size_t size = 480; size <= 530; ++size) {
    const std::string text(size, 'a' + static_cast<char>(size % 26));
    EXPECT_EQ(captured([&] { log("%s", text.c_str()); }), "MovieWriter: " + text + "\n") << size;
    EXPECT_EQ(captured([&] { log.line(text); }), "MovieWriter: " + text + "\n") << size;
    EXPECT_EQ(captured([&] { Log::verbatim("%s", text.c_str()); }), text + "\n") << size;
  }
}

// Many threads logging at once: every line arrives whole, with the name once at its start, and
// each thread's lines in the order it wrote them.
TEST(LogTest, LinesFromManyThreadsDoNotInterleave) {
  constexpr Log log{"mixer"};
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Thread t pads its line i with (i * 37 + t * 101) % 1500 copies of its own letter: lines of
  // different lengths, all below the size a pipe takes in one piece.
  auto padding = [](int t, int i) { return std::string(static_cast<size_t>((i * 37 + t * 101) % 1500), 'A' + t); };
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string pad = padding(t, i);
        if (i % 2) {
          log("worker %d line %d %s", t, i, pad.c_str());
        } else {
          log.line("worker " + std::to_string(t) + " line " + std::to_string(i) + " " + pad);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = capture.finish();

  std::istringstream lines(text);
  std::string line;
  std::map<int, int> next;  // thread -> the line number it should write next
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("mixer: worker ", 0), 0u) << line.substr(0, 80);
    ASSERT_EQ(line.find("mixer: ", 1), std::string::npos) << line.substr(0, 80);
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "mixer: worker %d line %d %n", &t, &i, &used), 2) << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    EXPECT_EQ(line.substr(static_cast<size_t>(used)), padding(t, i)) << "thread " << t << " line " << i;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_FALSE(text.empty() || text.back() != '\n');
}
