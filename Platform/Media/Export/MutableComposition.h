// MutableComposition: tracks assembled from time ranges of asset tracks, each range placed at
// a time on the composition's timeline and possibly stretched, plus a preferred transform per
// track. A description only: nothing is read or written until an ExportSession runs it.
// Built by one thread; once handed to an export it must not change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Asset.h"
#include "MediaTime.h"
#include "MediaType.h"

namespace lumavex {

// A 2-D affine transform [a b; c d] + (tx, ty), in y-down screen coordinates: a positive
// rotation angle turns the picture clockwise on screen.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static AffineTransform makeRotation(double radians);
  // The clockwise rotation this transform applies, in degrees within [0, 360).
  double rotationDegrees() const;
};

class MutableCompositionTrack {
 public:
  // One stretch of the timeline: `source` of the file's stream plays over `target`.
  struct Segment {
    std::string path;
    int streamIndex = 0;
    MediaTimeRange source;
    MediaTimeRange target;
  };

  int trackID() const { return trackID_; }
  MediaType mediaType() const { return mediaType_; }

  // Places `range` of `track` at `atTime`, moving whatever lay at or after `atTime` later by the
  // range's duration. False with *error when the types differ or the range is empty or
  // outside the track.
  bool insertTimeRange(MediaTimeRange range, const AssetTrack& track, MediaTime atTime, std::string* error = nullptr);

  // Stretches or compresses what lies in `range` to last `duration`; later media moves
  // accordingly. A duration that is not positive is refused (false, nothing changes): it would
  // pile every frame onto one instant.
  bool scaleTimeRange(MediaTimeRange range, MediaTime duration);

  void setPreferredTransform(const AffineTransform& transform) { transform_ = transform; }
  const AffineTransform& preferredTransform() const { return transform_; }

  const std::vector<Segment>& segments() const { return segments_; }
  // From zero to the end of the last segment.
  MediaTime duration() const;

 private:
  friend class MutableComposition;
  MutableCompositionTrack(int id, MediaType type) : trackID_(id), mediaType_(type) {}
  void splitAt(MediaTime time);

  int trackID_;
  MediaType mediaType_;
  std::vector<Segment> segments_;  // in timeline order, not overlapping
  AffineTransform transform_;
};

class MutableComposition {
 public:
  static std::shared_ptr<MutableComposition> composition();

  // `preferredTrackID` 0 picks a free identifier. Null when the identifier is already taken.
  MutableCompositionTrack* addMutableTrackWithMediaType(MediaType type, int preferredTrackID);
  std::vector<const MutableCompositionTrack*> tracks() const;
  std::vector<MutableCompositionTrack*> tracksWithMediaType(MediaType type);
  MediaTime duration() const;

 private:
  MutableComposition() = default;
  std::vector<std::unique_ptr<MutableCompositionTrack>> tracks_;
};

// x * num / den as a media time, in a time scale fine enough for the composition (at least
// 90 kHz or the finest involved).
MediaTime MediaTimeMultiplyByRatio(MediaTime x, MediaTime num, MediaTime den);

}  // namespace lumavex
