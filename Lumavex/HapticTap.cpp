/*
 * Fires one heavy haptic impact, keeping its generator alive through the shared recorder.
 */
#include "HapticTap.h"

#include <memory>

#include "ImpactFeedbackGenerator.h"
#include "ScreenRecorder.h"

namespace lumavex {

void hapticTap() {
  auto generator = std::make_shared<ImpactFeedbackGenerator>(ImpactFeedbackStyle::Heavy);
  ScreenRecorder::sharedRecorder().feedbackGenerator = generator;
  generator->prepare();
  generator->impactOccurred();
}

}  // namespace lumavex
