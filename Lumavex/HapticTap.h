// The haptic tap of the screens: a heavy impact generator, parked in the shared recorder's
// feedbackGenerator so that it lives until the tap has fired, prepared, then fired once.
// Main thread.
#pragma once

namespace lumavex {

void hapticTap();

}  // namespace lumavex
