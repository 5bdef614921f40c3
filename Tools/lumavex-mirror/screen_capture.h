// The desktop as a video source: `--screen` picks the capture the session offers
// (screen_choice.h); `--x11` and `--portal` force one.
#pragma once

#include <memory>
#include <string>

#include "video_source.h"

namespace lumavex::mirror {

enum class ScreenRequest { automatic, x11, portal };

// `monitor`: a RandR output name for X11, or empty. Nothing, with one line in `error`, when the
// desktop cannot be captured (no display, the portal absent or refused, ...).
std::unique_ptr<VideoSource> open_screen(ScreenRequest request, const std::string& monitor,
                                         const EncodeSettings& settings, std::string& error);

}  // namespace lumavex::mirror
