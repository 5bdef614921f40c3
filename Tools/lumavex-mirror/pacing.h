// The real-time pacing clock of the stream: maps the media time of each access unit (from its
// decoding time) onto the steady clock, so packets leave when their pictures are due. Pure; used
// by the streaming thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumavex::mirror {

class PacingClock {
 public:
  using Clock = std::chrono::steady_clock;

  // The first media time seen is due at `start`; every later one its distance after it.
  explicit PacingClock(Clock::time_point start) : start_(start) {}

  // When the packet with media time `media_us` is due. Media time that runs backwards (a
  // broken file) is due at once rather than in the past or the far future.
  Clock::time_point due(int64_t media_us);

 private:
  Clock::time_point start_;
  bool has_first_ = false;
  int64_t first_us_ = 0;
  int64_t latest_us_ = 0;
};

}  // namespace lumavex::mirror
