// Runs lumavex-moviecheck on a movie and reads its text report: how end-to-end tests judge a
// recording by the numbered pictures it holds. One thread.
#pragma once

#include <cstdint>
#include <climits>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace lumavex::test {

struct MovieCheck {
  int status = -1;  // the checker's exit status (0: the movie could be read)
  std::map<std::string, std::string> fields;  // "pictures" -> "121", "missing" -> "2 5,9", ...
  std::string report;  // everything it printed, for failure messages

  // A whole-number field (the leading count for "missing"); -1 when absent or "none".
  int64_t count(const std::string& key) const;
  double seconds(const std::string& key) const;
};

MovieCheck checkMovie(const std::string& path);

// Every picture of the movie is a numbered one, and every number between the first and the last
// is there, in order (repeats allowed: a stretched movie shows a picture longer).
testing::AssertionResult holdsEveryPictureInOrder(const MovieCheck& check);

// Where the run of numbered pictures must begin and end: a movie that lost its first pictures
// begins too late, one that lost its last ends too early.
struct PictureSpan {
  int64_t firstAtMost = 0;
  int64_t lastAtLeast = 0;
  int64_t lastAtMost = INT64_MAX;
};

// How many pictures lumavex-mirror sent, from its closing "sent N frames" line on stderr; -1
// when it printed none. The sender's pattern numbers its pictures from 0, one number each.
int64_t picturesSent(const std::string& senderErrors);

// The last picture number a movie must reach once a sender that printed `senderErrors` has
// ended: its last picture, bar one picture per thread that the decoder may still hold when the
// stream ends. A sender that did not say what it sent asks for more than any movie holds.
int64_t lastPictureKept(const std::string& senderErrors);

// Every picture in order (as above), the first no later than `span.firstAtMost` and the last
// between `span.lastAtLeast` and `span.lastAtMost`.
testing::AssertionResult holdsEveryPictureInOrder(const MovieCheck& check, const PictureSpan& span);

}  // namespace lumavex::test
