// The track time of copied units from the sender's timestamps: followed while they move with
// the time that passed, rebased with one line when they jump, step back or leave the range.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "SenderClock.h"

namespace {

struct Unit {
  int64_t senderUs, arrivedUs;
  int64_t tick;
  bool told;
};

TEST(SenderClock, FollowsTheSenderUntilItCannotBeTrusted) {
  constexpr int64_t kJump = int64_t{1} << 40;  // about twelve days ahead
  const struct {
    const char* name;
    std::vector<Unit> units;
  } cases[] = {
      {"in step, 30 a second (time scale 600)",
       {{5'000'000, 0, 0, false}, {5'033'333, 33'333, 20, false}, {5'066'667, 66'667, 40, false}}},
      {"a burst a second ahead of its arrival is the sender's own time",
       {{0, 0, 0, false}, {500'000, 10, 300, false}, {1'000'000, 20, 600, false}}},
      {"a still screen: minutes without a unit, as long as they really passed",
       {{0, 0, 0, false}, {300'000'000, 300'000'000, 180'000, false}}},
      {"a jump far ahead follows on by the time that passed",
       {{0, 0, 0, false}, {33'333, 33'333, 20, false}, {kJump, 66'667, 40, true}, {kJump + 33'333, 100'000, 60, false}}},
      {"a step back follows on by the time that passed",
       {{10'000'000, 0, 0, false}, {10'033'333, 33'333, 20, false}, {4'000'000, 66'667, 40, true},
        {4'033'333, 100'000, 60, false}}},
      {"a time out of range",
       {{INT64_MAX - 5, 0, 0, false}, {INT64_MIN, 33'333, 20, true}, {INT64_MIN + 33'333, 66'667, 40, false}}},
      {"equal times never share a tick", {{0, 0, 0, false}, {0, 0, 1, false}, {0, 0, 2, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumavex::SenderClock clock(600);
    for (size_t i = 0; i < c.units.size(); ++i) {
      SCOPED_TRACE(i);
      std::string note;
      EXPECT_EQ(clock.tickFor(c.units[i].senderUs, c.units[i].arrivedUs, &note), c.units[i].tick);
      EXPECT_EQ(!note.empty(), c.units[i].told) << note;
    }
  }
}

TEST(SenderClock, TellsTheFirstRebasesOnly) {
  lumavex::SenderClock clock(600);
  std::string note;
  clock.tickFor(1'000'000'000, 0, &note);
  std::vector<std::string> told;
  for (int i = 1; i <= 20; ++i) {
    clock.tickFor(1'000'000'000 - i * 1'000'000, i * 33'333, &note);  // the sender's clock runs backwards
    if (!note.empty()) told.push_back(note);
  }
  ASSERT_EQ(told.size(), size_t{lumavex::SenderClock::kReportedRebases});
  EXPECT_EQ(told.front(), "the sender's clock stepped back (-1.000 s after 0.033 s passed): its pictures go on from "
                          "the last one");
  EXPECT_NE(told.back().find("further rebases are not told"), std::string::npos);
}

}  // namespace
