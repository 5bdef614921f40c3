// The screens' haptic tap: a heavy impact feedback generator, parked in the shared recorder's
// feedbackGenerator, prepared and fired once. Main thread.
#pragma once

namespace lumavex {

void hapticTap();

}  // namespace lumavex
