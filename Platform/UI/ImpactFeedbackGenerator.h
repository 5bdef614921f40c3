// ImpactFeedbackGenerator: haptic taps. A desktop has no haptic engine, so an impact does
// nothing but is counted (per generator and for the process), which is what tests observe.
// Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumavex {

enum class ImpactFeedbackStyle { Light = 0, Medium = 1, Heavy = 2 };

class ImpactFeedbackGenerator {
 public:
  explicit ImpactFeedbackGenerator(ImpactFeedbackStyle style) : style_(style) {}
  ImpactFeedbackStyle style() const { return style_; }
  void prepare() { prepared_ = true; }
  bool isPrepared() const { return prepared_; }
  void impactOccurred();
  uint64_t impactCount() const { return impacts_; }
  // Impacts fired by every generator of the process so far.
  static uint64_t totalImpactCount();

 private:
  ImpactFeedbackStyle style_;
  std::atomic<bool> prepared_{false};
  std::atomic<uint64_t> impacts_{0};
};

}  // namespace lumavex
