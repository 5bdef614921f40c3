// frame_to_pixel_buffer: copies a decoded 4:2:0 frame into a new PixelBuffer. Stateless; any thread.
#pragma once

struct AVFrame;
namespace lumavex {
class PixelBuffer;
}

// On success returns 0 and stores a new buffer holding one reference in *buffer (which the caller
// passes holding null and later releases). On failure returns AVERROR_EXTERNAL, logs one line at
// AV_LOG_ERROR and leaves *buffer null.
int frame_to_pixel_buffer(const AVFrame* frame, lumavex::PixelBuffer** buffer);
