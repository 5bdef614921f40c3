// The screen a PipeWire node carries (the screen-cast portal's stream) as a live source: a
// PipeWire stream on that node negotiates the raw formats a compositor offers (BGRx, RGBx, BGRA,
// RGBA) in shared memory, or in DMA-BUF where it can be mapped, at most at the receiver's rate.
// Every picture that arrives is converted once, on PipeWire's thread, into the newest picture;
// the streaming thread encodes the newest one. The compositor sends a picture only when the
// screen changed.
#pragma once

#include <memory>
#include <string>

#include "portal_session.h"
#include "video_source.h"

namespace lumavex::mirror {

// Opens a stream on `node` over `remote_fd` (a connection to PipeWire; taken over), keeping
// `session` open while the stream runs. Nothing, with one line in `error`, on failure.
std::unique_ptr<VideoSource> open_pipewire_screen(int remote_fd, uint32_t node,
                                                  std::unique_ptr<PortalSession> session,
                                                  const EncodeSettings& settings, std::string& error);

// The portal's screen: a portal session (with the restore token in the configuration folder),
// then its PipeWire stream.
std::unique_ptr<VideoSource> open_portal_screen(const EncodeSettings& settings, std::string& error);

}  // namespace lumavex::mirror
