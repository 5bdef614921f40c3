/*
 * Models an edit timeline as per-track segments that map a source range of a file's stream onto a
 * target range, kept in timeline order without overlap. Inserting and scaling first split any
 * segment that straddles an edit point, then move or stretch only target ranges. A stretched
 * target over an unchanged source is what changes the playback rate. The composition owns its
 * tracks, and its duration is the latest end of any track.
 */
#include "MutableComposition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DisplayRotation.h"
#include "Log.h"

constexpr lumavex::Log kLog{"MutableComposition"};

namespace lumavex {

namespace {
// Least timescale for ratio results, so coarse inputs still give fine results.
constexpr int32_t kFineTimescale = 90000;
}

MediaTime MediaTimeMultiplyByRatio(MediaTime x, MediaTime num, MediaTime den) {
  if (!x.isValid() || !num.isValid() || !den.isValid() || den.value == 0) return kMediaTimeInvalid;
  int32_t scale = std::max({kFineTimescale, x.timescale, num.timescale});
  // x.value/x.ts * (num.value/num.ts) / (den.value/den.ts) * scale
  __extension__ using Wide = __int128;
  // Example: x = 1/2 s, num = 2 s and den = 1 s give scale 90000, n = 180000 and d = 2, so the
  // result is 90000 at 90000, i.e. 1 s.
  Wide n = static_cast<Wide>(x.value) * num.value * den.timescale * scale;
  Wide d = static_cast<Wide>(x.timescale) * num.timescale * den.value;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Once the divisor is positive, the numerator's sign alone picks the rounding direction, so
  // halves round away from zero.
  Wide q = n >= 0 ? (n + d / 2) / d : (n - d / 2) / d;
  return MediaTimeMake(static_cast<int64_t>(q), scale);
}

AffineTransform AffineTransform::makeRotation(double radians) {
  double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

double AffineTransform::rotationDegrees() const {
  // atan2(b, a) recovers the angle makeRotation used: pi/2 gives 90 and -pi/2 gives 270.
  return media::normalizedClockwiseDegrees(std::atan2(b, a) * 180.0 / M_PI);
}

bool MutableCompositionTrack::insertTimeRange(MediaTimeRange range, const AssetTrack& track, MediaTime atTime,
                                              std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (track.mediaType != mediaType_) return fail("the track's media type differs from the composition track's");
  if (!range.start.isValid() || !range.duration.isValid() || !atTime.isValid())
    return fail("invalid time");
  if (MediaTimeCompare(range.duration, kMediaTimeZero) <= 0) return fail("empty time range");
  if (range.start < kMediaTimeZero || MediaTimeCompare(MediaTimeRangeGetEnd(range), MediaTimeRangeGetEnd(track.timeRange)) > 0)
    return fail("the time range lies outside the track");
  if (atTime < kMediaTimeZero) return fail("negative insertion time");

  // After the split, each segment lies wholly before atTime or from it onward, so it either stays
  // or moves as a whole.
  splitAt(atTime);
  for (auto& s : segments_)
    if (MediaTimeCompare(s.target.start, atTime) >= 0) s.target.start = MediaTimeAdd(s.target.start, range.duration);
  Segment seg{track.path, track.trackID, range, {atTime, range.duration}};
  // The duration is positive, so after the shift nothing starts exactly at atTime, and inserting
  // here keeps timeline order. An atTime past the end leaves a gap.
  auto pos = std::find_if(segments_.begin(), segments_.end(),
                          [&](const Segment& s) { return MediaTimeCompare(s.target.start, atTime) > 0; });
  segments_.insert(pos, seg);
  return true;
}

void MutableCompositionTrack::splitAt(MediaTime time) {
  for (size_t i = 0; i < segments_.size(); ++i) {
    Segment& s = segments_[i];
    MediaTime end = MediaTimeRangeGetEnd(s.target);
    // Only a segment that strictly contains time is split; a time on a boundary or in a gap
    // changes nothing.
    if (MediaTimeCompare(s.target.start, time) >= 0 || MediaTimeCompare(end, time) <= 0) continue;
    MediaTime headTarget = MediaTimeSubtract(time, s.target.start);
    // Example: target {10 s, 4 s} over source {0, 2 s}, split at 12 s, gives a head source of 1 s,
    // a tail target of {12 s, 2 s} and a tail source of {1 s, 1 s}.
    MediaTime headSource = MediaTimeMultiplyByRatio(headTarget, s.source.duration, s.target.duration);
    Segment tail = s;
    tail.target = {time, MediaTimeSubtract(end, time)};
    tail.source = {MediaTimeAdd(s.source.start, headSource), MediaTimeSubtract(s.source.duration, headSource)};
    s.target.duration = headTarget;
    s.source.duration = headSource;
    segments_.insert(segments_.begin() + static_cast<ptrdiff_t>(i) + 1, tail);
    return;
  }
}

bool MutableCompositionTrack::scaleTimeRange(MediaTimeRange range, MediaTime duration) {
  if (!range.start.isValid() || !range.duration.isValid() || !duration.isValid()) return false;
  if (MediaTimeCompare(duration, kMediaTimeZero) <= 0 || MediaTimeCompare(range.duration, kMediaTimeZero) <= 0) {
    kLog("refusing to scale %.3f s of track %d to %.3f s", MediaTimeGetSeconds(range.duration), trackID_,
         MediaTimeGetSeconds(duration));
    return false;
  }
  MediaTime end = MediaTimeRangeGetEnd(range);
  splitAt(range.start);
  splitAt(end);
  MediaTime shift = MediaTimeSubtract(duration, range.duration);
  // Each test uses the original range bounds. Example: scaling range {2 s, 2 s} to 4 s turns a
  // segment at 3 s lasting 1 s into one at 4 s lasting 2 s, and moves a segment at 5 s to 7 s.
  for (auto& s : segments_) {
    if (MediaTimeCompare(s.target.start, end) >= 0) {
      s.target.start = MediaTimeAdd(s.target.start, shift);
    } else if (MediaTimeCompare(s.target.start, range.start) >= 0) {
      MediaTime offset = MediaTimeSubtract(s.target.start, range.start);
      s.target.start = MediaTimeAdd(range.start, MediaTimeMultiplyByRatio(offset, duration, range.duration));
      s.target.duration = MediaTimeMultiplyByRatio(s.target.duration, duration, range.duration);
    }
  }
  return true;
}

MediaTime MutableCompositionTrack::duration() const {
  // Segments are kept in order, so the last one ends latest; any gaps count toward the duration.
  return segments_.empty() ? kMediaTimeZero : MediaTimeRangeGetEnd(segments_.back().target);
}

std::shared_ptr<MutableComposition> MutableComposition::composition() {
  // std::make_shared cannot reach the private constructor.
  return std::shared_ptr<MutableComposition>(new MutableComposition());
}

MutableCompositionTrack* MutableComposition::addMutableTrackWithMediaType(MediaType type, int preferredTrackID) {
  auto taken = [&](int id) {
    return std::any_of(tracks_.begin(), tracks_.end(), [&](const auto& t) { return t->trackID() == id; });
  };
  int id = preferredTrackID;
  // Negative or taken identifiers are refused. 0 takes the smallest free one, e.g. 2 when 1 and 3
  // exist.
  if (id < 0 || (id > 0 && taken(id))) return nullptr;
  if (id == 0)
    for (id = 1; taken(id); ++id) {
    }
  // Each track has its own allocation, so pointers returned earlier survive later additions.
  tracks_.push_back(std::unique_ptr<MutableCompositionTrack>(new MutableCompositionTrack(id, type)));
  return tracks_.back().get();
}

std::vector<const MutableCompositionTrack*> MutableComposition::tracks() const {
  std::vector<const MutableCompositionTrack*> out;
  for (const auto& t : tracks_) out.push_back(t.get());
  return out;
}

std::vector<MutableCompositionTrack*> MutableComposition::tracksWithMediaType(MediaType type) {
  std::vector<MutableCompositionTrack*> out;
  for (const auto& t : tracks_)
    if (t->mediaType() == type) out.push_back(t.get());
  return out;
}

MediaTime MutableComposition::duration() const {
  MediaTime d = kMediaTimeZero;
  for (const auto& t : tracks_)
    if (d < t->duration()) d = t->duration();
  return d;
}

}  // namespace lumavex
