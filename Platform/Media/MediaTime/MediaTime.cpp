/*
 * Implements rational time arithmetic. Sums and differences use a common timescale, comparisons
 * cross-multiply, and conversions round half away from zero, with 128-bit intermediates.
 */
#include "MediaTime.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace lumavex {
namespace {

__extension__ using Wide = __int128;

// value * to / from, rounded half away from zero.
int64_t rescaleRounded(int64_t value, int64_t to, int64_t from) {
  Wide n = static_cast<Wide>(value) * to;
  Wide half = from / 2;
  // Example: 1 at timescale 3 converted to 1000 gives (1000 + 1) / 3 = 333. Results out of range
  // clamp to the int64 limits.
  Wide q = n >= 0 ? (n + half) / from : (n - half) / from;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

MediaTime combine(MediaTime a, MediaTime b, int sign) {
  if (!a.isValid() || !b.isValid()) return kMediaTimeInvalid;
  if (a.timescale == b.timescale) return {a.value + sign * b.value, a.timescale};
  // Example: 600 and 44100 share 88200, so the result is exact. A multiple beyond int32 falls back
  // to the larger timescale and rounds.
  int64_t lcm = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
  int32_t scale = lcm <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(lcm)
                                                             : std::max(a.timescale, b.timescale);
  int64_t av = rescaleRounded(a.value, scale, a.timescale);
  int64_t bv = rescaleRounded(b.value, scale, b.timescale);
  return {av + sign * bv, scale};
}

}  // namespace

MediaTime MediaTimeMake(int64_t value, int32_t timescale) {
  if (timescale <= 0) return kMediaTimeInvalid;
  return {value, timescale};
}

MediaTime MediaTimeAdd(MediaTime a, MediaTime b) { return combine(a, b, 1); }
MediaTime MediaTimeSubtract(MediaTime a, MediaTime b) { return combine(a, b, -1); }

int MediaTimeCompare(MediaTime a, MediaTime b) {
  // An invalid operand compares below a valid one, and two invalid times compare equal.
  if (!a.isValid() || !b.isValid()) return a.isValid() - b.isValid();
  // Cross-multiplying in 128 bits compares exactly without needing a common timescale.
  Wide l = static_cast<Wide>(a.value) * b.timescale;
  Wide r = static_cast<Wide>(b.value) * a.timescale;
  return (l > r) - (l < r);
}

double MediaTimeGetSeconds(MediaTime t) {
  if (!t.isValid()) return std::nan("");
  return static_cast<double>(t.value) / t.timescale;
}

MediaTime MediaTimeConvertScale(MediaTime t, int32_t timescale) {
  if (!t.isValid() || timescale <= 0) return kMediaTimeInvalid;
  return {rescaleRounded(t.value, timescale, t.timescale), timescale};
}

}  // namespace lumavex
