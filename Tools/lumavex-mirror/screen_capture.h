// The desktop as a video source: `--screen` picks the capture the session offers
// (screen_choice.h); `--x11` and `--portal` force one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "screen_choice.h"
#include "video_source.h"

namespace lumavex::mirror {

enum class ScreenRequest { automatic, x11, portal };

// Which capture a request means here, checked before anything is opened: nothing, with one line
// in `error`, when there is no desktop of that kind or `monitor` (a RandR output name, or empty)
// does not go with it.
std::optional<ScreenKind> resolve_screen(ScreenRequest request, const std::string& monitor,
                                         std::string& error);

// Opens the capture. Nothing, with one line in `error`, when the desktop cannot be captured (the
// display refuses, the portal is absent or the person cancelled, ...).
std::unique_ptr<VideoSource> open_screen(ScreenKind kind, const std::string& monitor,
                                         const EncodeSettings& settings, std::string& error);

}  // namespace lumavex::mirror
