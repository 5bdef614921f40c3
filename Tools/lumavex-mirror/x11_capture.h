// The X11 screen as a live source: the X server tells what changed (DAMAGE), changed screens are
// read through shared memory (MIT-SHM; a plain GetImage on displays that cannot share memory)
// and the cursor is drawn in (XFIXES). One RandR output can be captured instead of the screen.
#pragma once

#include <memory>
#include <string>

#include "video_source.h"

namespace lumavex::mirror {

// `display`: an X display name (":0"); `monitor`: a RandR output name, or empty for the whole
// screen. Nothing, with one line in `error`, when the display or the output cannot be had.
std::unique_ptr<VideoSource> open_x11_screen(const std::string& display, const std::string& monitor,
                                             const EncodeSettings& settings, std::string& error);

}  // namespace lumavex::mirror
