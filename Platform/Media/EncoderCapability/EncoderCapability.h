// EncoderCapability: which hardware HEVC encoder this machine can open, the one answer that both
// the device capabilities and the movie writer use. Opening encoders is slow (a device is
// created, drivers load), so the answer for a size is probed once per process on a thread of its
// own; callers that need it before it is known wait for that probe. Software encoders never
// count. Any thread.
#pragma once

#include <string>
#include <vector>

namespace lumavex {

// The hardware HEVC encoders tried, in order.
const std::vector<std::string>& hardwareHEVCEncoderNames();

// True when the named encoder exists, is a hardware HEVC encoder and opens at that size, set up
// exactly as the movie writer sets it up. Asks the hardware now; not cached.
bool hardwareEncoderOpens(const std::string& name, int width, int height);

namespace EncoderCapability {

// Starts probing the size on the probe thread, unless it is known or being probed. Returns at once.
void probeInBackground(int width, int height);
// The first hardware HEVC encoder that opens at the size, or empty for none. Probes the size
// once per process (on the probe thread; the caller waits for it).
std::string hevcEncoder(int width, int height);
// How many sizes have been probed in this process (diagnostics and tests).
int probesRun();

}  // namespace EncoderCapability

}  // namespace lumavex
