#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

#include "DisplayRotation.h"
#include "MutableComposition.h"

namespace lumavex {
namespace {

AssetTrack track(MediaType type, double seconds, int32_t timescale) {
  return {"/nowhere.mov", 0, type, {MediaTimeMake(0, timescale), MediaTimeMake(std::llround(seconds * timescale), timescale)}};
}

double sec(MediaTime t) { return MediaTimeGetSeconds(t); }

// {target start, target duration, source start, source duration} in seconds.
using Span = std::array<double, 4>;

void expectSegments(const MutableCompositionTrack& t, const std::vector<Span>& want) {
  ASSERT_EQ(t.segments().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& s = t.segments()[i];
    EXPECT_NEAR(sec(s.target.start), want[i][0], 1e-4) << "segment " << i;
    EXPECT_NEAR(sec(s.target.duration), want[i][1], 1e-4) << "segment " << i;
    EXPECT_NEAR(sec(s.source.start), want[i][2], 1e-4) << "segment " << i;
    EXPECT_NEAR(sec(s.source.duration), want[i][3], 1e-4) << "segment " << i;
  }
}

TEST(MutableComposition, InsertsAndScalesOnTheTimeline) {
  auto comp = MutableComposition::composition();
  MutableCompositionTrack* video = comp->addMutableTrackWithMediaType(MediaType::video, 0);
  ASSERT_TRUE(video);
  AssetTrack forty = track(MediaType::video, 40, 30);
  // The merge: the whole 40 s intermediate movie at zero, scaled to a 20 s microphone file.
  ASSERT_TRUE(video->insertTimeRange(forty.timeRange, forty, kMediaTimeZero));
  ASSERT_TRUE(video->scaleTimeRange(forty.timeRange, MediaTimeMake(20 * 44100, 44100)));
  expectSegments(*video, {{0, 20, 0, 40}});
  EXPECT_NEAR(sec(comp->duration()), 20, 1e-9);

  // Inserting into the middle splits the stretched segment at the matching source point.
  AssetTrack two = track(MediaType::video, 2, 600);
  ASSERT_TRUE(video->insertTimeRange(two.timeRange, two, MediaTimeMake(5, 1)));
  expectSegments(*video, {{0, 5, 0, 10}, {5, 2, 0, 2}, {7, 15, 10, 30}});

  // Scaling a range that cuts through segments: only what lies inside changes pace.
  ASSERT_TRUE(video->scaleTimeRange({MediaTimeMake(4, 1), MediaTimeMake(4, 1)}, MediaTimeMake(8, 1)));
  expectSegments(*video, {{0, 4, 0, 8}, {4, 2, 8, 2}, {6, 4, 0, 2}, {10, 2, 10, 2}, {12, 14, 12, 28}});
  EXPECT_NEAR(sec(video->duration()), 26, 1e-4);
}

TEST(MutableComposition, RefusesWhatWouldCorruptTheTimeline) {
  auto comp = MutableComposition::composition();
  MutableCompositionTrack* video = comp->addMutableTrackWithMediaType(MediaType::video, 0);
  AssetTrack four = track(MediaType::video, 4, 30);
  AssetTrack audio = track(MediaType::audio, 2, 44100);
  std::string error;
  EXPECT_FALSE(video->insertTimeRange(audio.timeRange, audio, kMediaTimeZero, &error)) << "media type";
  EXPECT_FALSE(video->insertTimeRange({MediaTimeMake(1, 1), MediaTimeMake(4, 1)}, four, kMediaTimeZero, &error))
      << "past the track's end";
  EXPECT_FALSE(video->insertTimeRange({kMediaTimeZero, kMediaTimeZero}, four, kMediaTimeZero, &error)) << "empty";
  EXPECT_TRUE(video->segments().empty());

  ASSERT_TRUE(video->insertTimeRange(four.timeRange, four, kMediaTimeZero));
  // A missing microphone file has a zero duration: scaling to it would stack every frame at 0.
  EXPECT_FALSE(video->scaleTimeRange(four.timeRange, kMediaTimeZero));
  expectSegments(*video, {{0, 4, 0, 4}});

  EXPECT_EQ(video->trackID(), 1);
  EXPECT_EQ(comp->addMutableTrackWithMediaType(MediaType::audio, 0)->trackID(), 2);
  EXPECT_EQ(comp->addMutableTrackWithMediaType(MediaType::audio, 1), nullptr) << "identifier taken";
}

TEST(DisplayRotation, ClockwiseTransformsBecomeMatricesFfprobeReportsNegated) {
  const struct {
    double radians;
    double clockwise;
    double ffprobe;  // what av_display_rotation_get (and ffprobe) reports
  } cases[] = {
      {0, 0, 0},
      {M_PI / 2, 90, -90},
      {M_PI, 180, 180},  // -180 and 180 are the same turn
      {3 * M_PI / 2, 270, 90},
      {-M_PI / 2, 270, 90},
      {5 * M_PI / 2, 90, -90},
  };
  for (const auto& c : cases) {
    double degrees = AffineTransform::makeRotation(c.radians).rotationDegrees();
    EXPECT_NEAR(degrees, c.clockwise, 1e-6) << c.radians;
    int32_t m[9];
    media::displayMatrixForClockwiseDegrees(degrees, m);
    EXPECT_NEAR(media::clockwiseDegreesOfDisplayMatrix(m), c.clockwise, 1e-3);
    double reported = av_display_rotation_get(m);
    EXPECT_NEAR(std::fmod(reported - c.ffprobe + 540.0, 360.0) - 180.0, 0, 1e-3) << c.radians;
  }
}

}  // namespace
}  // namespace lumavex
