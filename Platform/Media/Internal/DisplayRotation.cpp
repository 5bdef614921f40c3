/*
 * Converts clockwise rotation angles to FFmpeg display matrices and back, normalising every angle
 * the same way.
 */
#include "DisplayRotation.h"

#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace lumavex::media {

double normalizedClockwiseDegrees(double degrees) {
  // fmod keeps the sign, so -90 becomes 270. Rounding can yield 360 (from 359.9996), which wraps
  // to 0.
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  d = std::round(d * 1000.0) / 1000.0;
  return d >= 360.0 ? 0.0 : d;
}

void displayMatrixForClockwiseDegrees(double degrees, int32_t matrix[9]) {
  av_display_rotation_set(matrix, normalizedClockwiseDegrees(degrees));
}

double clockwiseDegreesOfDisplayMatrix(const int32_t matrix[9]) {
  // av_display_rotation_get counts counter-clockwise.
  return normalizedClockwiseDegrees(-av_display_rotation_get(matrix));
}

}  // namespace lumavex::media
