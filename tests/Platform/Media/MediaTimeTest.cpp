#include <gtest/gtest.h>

#include <cmath>

#include "MediaTime.h"

namespace lumavex {
namespace {

struct AddCase {
  MediaTime a, b, sum;
};

TEST(MediaTime, AddsAcrossTimescales) {
  const AddCase cases[] = {
      {{10, 30}, {0, 1}, {10, 30}},             // a frame time plus zero, as the frame loop adds
      {{1, 30}, {1, 30}, {2, 30}},
      {{1, 30}, {1, 44100}, {1471, 44100}},  // lcm(30, 44100) = 44100
      {{1, 3}, {1, 2}, {5, 6}},
      {{-1, 600}, {1, 600}, {0, 600}},
  };
  for (const auto& c : cases) {
    MediaTime s = MediaTimeAdd(c.a, c.b);
    EXPECT_EQ(MediaTimeCompare(s, c.sum), 0) << c.a.value << "/" << c.a.timescale << " + " << c.b.value << "/"
                                            << c.b.timescale << " gave " << s.value << "/" << s.timescale;
  }
}

TEST(MediaTime, HugeTimescalesFallBackToTheLargerOne) {
  // lcm(1000003, 999983) does not fit 32 bits: the sum is rounded in the larger timescale.
  MediaTime s = MediaTimeAdd({1, 1000003}, {1, 999983});
  EXPECT_EQ(s.timescale, 1000003);
  EXPECT_EQ(s.value, 2);
}

TEST(MediaTime, ComparesExactlyAndOrdersInvalidFirst) {
  EXPECT_EQ(MediaTimeCompare({1, 3}, {10, 30}), 0);
  EXPECT_LT(MediaTimeCompare({333333, 1000000}, {1, 3}), 0);
  EXPECT_GT(MediaTimeCompare({2, 1}, {1999, 1000}), 0);
  // Cross products beyond 64 bits still compare right.
  EXPECT_LT(MediaTimeCompare({INT64_MAX - 1, 1000000007}, {INT64_MAX, 1000000007}), 0);
  EXPECT_LT(MediaTimeCompare(kMediaTimeInvalid, {-5, 1}), 0);
  EXPECT_FALSE(MediaTimeMake(1, 0).isValid());
  EXPECT_FALSE(MediaTimeAdd(kMediaTimeInvalid, {1, 1}).isValid());
}

TEST(MediaTime, SecondsAndScaleConversion) {
  EXPECT_DOUBLE_EQ(MediaTimeGetSeconds({10, 30}), 10.0 / 30);
  EXPECT_TRUE(std::isnan(MediaTimeGetSeconds(kMediaTimeInvalid)));
  MediaTime t = MediaTimeConvertScale({1001, 30000}, 600);
  EXPECT_EQ(t.timescale, 600);
  EXPECT_EQ(t.value, 20);  // 20.02 rounds to 20
  EXPECT_EQ(MediaTimeConvertScale({-1, 4}, 2).value, -1);  // -0.5 rounds away from zero
}

}  // namespace
}  // namespace lumavex
