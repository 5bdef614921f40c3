// SenderClock: the track time of each access unit of a mirrored stream copied as it arrives,
// from the sender's own timestamps (microseconds), checked against when the units arrived.
// The sender's clock is followed while it moves forward no faster than the time that really
// passed allows (kMaxLeadMicroseconds of slack, for a sender that sends in bursts). A step back,
// a step that cannot be computed, or a jump ahead beyond that slack is not trusted: the unit
// then follows the last one by the time that really passed, the sender's clock is followed again
// from there, and the rebase is told in one line (the first few only). Two units never share a
// tick. One thread (the recording loop's).
#pragma once

#include <cstdint>
#include <string>

namespace lumavex {

class SenderClock {
 public:
  static constexpr int64_t kMaxLeadMicroseconds = 10'000'000;
  static constexpr int kReportedRebases = 5;

  explicit SenderClock(int32_t timeScale) : timeScale_(timeScale > 0 ? timeScale : 1) {}

  // The tick of the track for a unit stamped `senderUs` by the sender that arrived at
  // `arrivedUs` (any steady clock, in microseconds): 0 for the first unit, then always later than
  // the last. *note gets the line telling of a rebase, and is cleared otherwise.
  int64_t tickFor(int64_t senderUs, int64_t arrivedUs, std::string* note);

 private:
  int32_t timeScale_;
  bool started_ = false;
  int64_t lastSenderUs_ = 0;
  int64_t lastArrivedUs_ = 0;
  int64_t trackUs_ = 0;  // the track time of the last unit
  int64_t lastTick_ = -1;
  int rebases_ = 0;
};

}  // namespace lumavex
