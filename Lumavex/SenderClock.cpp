/*
 * Maps each unit's sender timestamp to a track tick: tickFor compares the sender's step with the
 * arrival gap, adds the trusted step (or the gap, on a rebase) to a microsecond track time, and
 * rescales that to timeScale_.
 */
#include "SenderClock.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace lumavex {

int64_t SenderClock::tickFor(int64_t senderUs, int64_t arrivedUs, std::string* note) {
  if (note) note->clear();
  if (!started_) {
    started_ = true;
    lastSenderUs_ = senderUs;
    lastArrivedUs_ = arrivedUs;
    trackUs_ = 0;
    lastTick_ = 0;
    return 0;
  }
  const int64_t passed = std::max<int64_t>(0, arrivedUs - lastArrivedUs_);
  int64_t step = 0;
  const char* why = nullptr;
  if (__builtin_sub_overflow(senderUs, lastSenderUs_, &step)) {
    why = "gave a time out of range";
  } else if (step < 0) {
    why = "stepped back";
  } else if (step > passed && step - passed > kMaxLeadMicroseconds) {
    why = "jumped ahead";
  }
  if (why) {
    if (note && rebases_ < kReportedRebases) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "the sender's clock %s (%.3f s after %.3f s passed): its pictures go on from the last one%s", why,
                    static_cast<double>(step) / 1e6, static_cast<double>(passed) / 1e6,
                    rebases_ + 1 == kReportedRebases ? "; further rebases are not told" : "");
      *note = line;
    }
    ++rebases_;
    step = passed;
  }
  trackUs_ += step;
  lastSenderUs_ = senderUs;
  lastArrivedUs_ = arrivedUs;
  // At time scale 600, 1 ms of track gives 0.6 ticks, which rounds to 1.
  int64_t tick = av_rescale_rnd(trackUs_, timeScale_, 1'000'000, AV_ROUND_NEAR_INF);
  if (tick <= lastTick_) tick = lastTick_ + 1;
  lastTick_ = tick;
  return tick;
}

}  // namespace lumavex
