// frame_to_pixel_buffer: copies a decoded 4:2:0 frame into a new PixelBuffer;
// frame_to_pixel_buffer_by_reference: the same picture without a copy where the frame's memory
// is reference-counted. Stateless; any thread.
#pragma once

struct AVFrame;
namespace lumavex {
class PixelBuffer;
}

// On success returns 0 and stores a new buffer holding one reference in *buffer (which the caller
// passes holding null and later releases). On failure returns AVERROR_EXTERNAL, logs one line at
// AV_LOG_ERROR and leaves *buffer null.
int frame_to_pixel_buffer(const AVFrame* frame, lumavex::PixelBuffer** buffer);

// As frame_to_pixel_buffer, for a reference-counted 4:2:0 frame (air_next_picture's): the new
// buffer shows the frame's own planes, holding a reference to them until its last reference
// goes, so nothing is copied. Any other frame (not reference-counted, bottom-up) is copied by
// frame_to_pixel_buffer, with its results and lines.
int frame_to_pixel_buffer_by_reference(const AVFrame* frame, lumavex::PixelBuffer** buffer);
