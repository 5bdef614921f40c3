#include "pacing.h"

#include <algorithm>

namespace lumavex::mirror {

PacingClock::Clock::time_point PacingClock::due(int64_t media_us) {
  if (!has_first_) {
    has_first_ = true;
    first_us_ = latest_us_ = media_us;
  }
  // Never earlier than the latest due time: packets go out in order.
  latest_us_ = std::max(latest_us_, media_us);
  return start_ + std::chrono::microseconds(latest_us_ - first_us_);
}

}  // namespace lumavex::mirror
