/*
 * Runs lumavex-moviecheck on a movie as a child process and turns each output line, a key then a
 * space then a value, into a field map, keeping the whole output for failure messages. count and
 * seconds read those fields as numbers. The two holdsEveryPictureInOrder overloads build pass or
 * fail verdicts from them; the second adds a span on the first and last picture numbers.
 * picturesSent and lastPictureKept work from the sender's stderr instead, giving a last picture
 * number a test can require.
 */
#include "movie_check.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "child_process.h"

namespace lumavex::test {

int64_t MovieCheck::count(const std::string& key) const {
  const auto it = fields.find(key);
  if (it == fields.end() || it->second.empty() || it->second == "none") return -1;
  // strtoll stops at the first non-digit, so "2 5,9" counts as 2.
  return std::strtoll(it->second.c_str(), nullptr, 10);
}

double MovieCheck::seconds(const std::string& key) const {
  const auto it = fields.find(key);
  // Only an absent field gives -1; text that strtod cannot read gives 0.
  return it == fields.end() ? -1 : std::strtod(it->second.c_str(), nullptr);
}

MovieCheck checkMovie(const std::string& path) {
  ChildProcess checker({std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-moviecheck/lumavex-moviecheck", path});
  MovieCheck check;
  // One deadline covers both reading and waiting. If the checker runs past it, wait yields nothing
  // and the status becomes -1.
  const auto until = deadline_in(std::chrono::seconds(120));
  while (auto line = checker.read_line(until)) {
    check.report += *line + "\n";
    const auto space = line->find(' ');
    // Lines without a space go only into the report; a repeated key keeps its last value.
    if (space != std::string::npos) check.fields[line->substr(0, space)] = line->substr(space + 1);
  }
  check.status = checker.wait(until).value_or(-1);
  // Standard error is added after standard output, so failure messages also show the checker's own
  // error lines.
  check.report += checker.stderr_text();
  return check;
}

testing::AssertionResult holdsEveryPictureInOrder(const MovieCheck& check) {
  // An absent field counts as -1, so a report lacking "missing" or "out_of_order" fails the third
  // check.
  if (check.status != 0 || check.count("pictures") <= 0)
    return testing::AssertionFailure() << "no pictures read:\n" << check.report;
  if (check.count("numbered") != check.count("pictures"))
    return testing::AssertionFailure() << "pictures without a number:\n" << check.report;
  if (check.count("missing") != 0 || check.count("out_of_order") != 0)
    return testing::AssertionFailure() << "pictures missing or out of order:\n" << check.report;
  return testing::AssertionSuccess();
}

int64_t picturesSent(const std::string& senderErrors) {
  const std::string mark = "lumavex-mirror: sent ";
  // rfind takes the last such line, the closing one.
  const auto at = senderErrors.rfind(mark);
  if (at == std::string::npos) return -1;
  return std::strtoll(senderErrors.c_str() + at + mark.size(), nullptr, 10);
}

int64_t lastPictureKept(const std::string& senderErrors) {
  const int64_t sent = picturesSent(senderErrors);
  if (sent < 1) return INT64_MAX;
  // With 121 sent on 8 hardware threads, the result is 120 - 8 = 112. When sent - 1 is smaller
  // than the thread count, min caps the subtraction and the result is 0.
  return sent - 1 - std::min<int64_t>(sent - 1, std::thread::hardware_concurrency());
}

testing::AssertionResult holdsEveryPictureInOrder(const MovieCheck& check, const PictureSpan& span) {
  if (testing::AssertionResult inOrder = holdsEveryPictureInOrder(check); !inOrder) return inOrder;
  const int64_t first = check.count("first");
  const int64_t last = check.count("last");
  if (first > span.firstAtMost)
    return testing::AssertionFailure() << "the first picture is " << first << ", later than " << span.firstAtMost
                                       << ":\n" << check.report;
  if (last < span.lastAtLeast || last > span.lastAtMost)
    return testing::AssertionFailure() << "the last picture is " << last << ", not within " << span.lastAtLeast
                                       << ".." << span.lastAtMost << ":\n" << check.report;
  return testing::AssertionSuccess();
}

}  // namespace lumavex::test
