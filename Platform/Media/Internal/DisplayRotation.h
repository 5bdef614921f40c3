// The one place where a track's rotation becomes a movie display matrix and back. Any thread.
//
// Our transforms follow the y-down screen convention: a positive angle turns the picture
// clockwise on screen. FFmpeg's av_display_rotation_set(m, A) describes a clockwise turn by A;
// av_display_rotation_get (and so ffprobe) reports it counter-clockwise, as -A.
#pragma once

#include <cstdint>

namespace lumavex::media {

// Clockwise angle in degrees, normalised to [0, 360), rounded to 1/1000 degree.
double normalizedClockwiseDegrees(double degrees);

// Fills the 3x3 display matrix (9 x int32, 16.16 / 2.30 fixed point) for a clockwise turn.
void displayMatrixForClockwiseDegrees(double degrees, int32_t matrix[9]);

// The clockwise angle a display matrix describes, in [0, 360).
double clockwiseDegreesOfDisplayMatrix(const int32_t matrix[9]);

}  // namespace lumavex::media
