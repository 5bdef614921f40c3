// MediaTime: a rational time value {value, timescale} (value / timescale seconds), and a time
// range. Plain values: any thread may use them.
#pragma once

#include <cstdint>

namespace lumavex {

struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 marks an invalid time

  bool isValid() const { return timescale > 0; }
};

inline constexpr MediaTime kMediaTimeZero{0, 1};
inline constexpr MediaTime kMediaTimeInvalid{0, 0};

MediaTime MediaTimeMake(int64_t value, int32_t timescale);
// Exact when both share a timescale or the least common multiple fits in 32 bits; otherwise the
// sum is expressed in the larger timescale, rounded to nearest. Invalid if either is invalid.
MediaTime MediaTimeAdd(MediaTime a, MediaTime b);
MediaTime MediaTimeSubtract(MediaTime a, MediaTime b);
// -1, 0 or 1, comparing the rational values exactly. Invalid times sort before valid ones.
int MediaTimeCompare(MediaTime a, MediaTime b);
double MediaTimeGetSeconds(MediaTime t);
// The same time in another timescale, rounded to nearest.
MediaTime MediaTimeConvertScale(MediaTime t, int32_t timescale);

inline bool operator==(MediaTime a, MediaTime b) { return MediaTimeCompare(a, b) == 0; }
inline bool operator<(MediaTime a, MediaTime b) { return MediaTimeCompare(a, b) < 0; }

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;
};

inline MediaTimeRange MediaTimeRangeMake(MediaTime start, MediaTime duration) { return {start, duration}; }
inline MediaTime MediaTimeRangeGetEnd(MediaTimeRange r) { return MediaTimeAdd(r.start, r.duration); }

}  // namespace lumavex
