// The sender's encoder encodes for the receiving recorder's movie: High profile with CABAC, the
// movie's average bit rate for the size, and a preset that keeps up at that size and rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "avc.h"
#include "h264_encoder.h"

using namespace lumavex::mirror;

namespace {

// The first bit after pic_parameter_set_id and seq_parameter_set_id (both ue(v)) of a PPS NAL
// unit: entropy_coding_mode_flag, 1 for CABAC.
int entropy_coding_mode(const Bytes& pps) {
  size_t bit = 8;  // after the NAL header byte
  auto next = [&] {
    int value = (pps[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return value;
  };
  for (int field = 0; field < 2; ++field) {
    int zeros = 0;
    while (next() == 0) ++zeros;
    for (int i = 0; i < zeros; ++i) next();
  }
  return next();
}

TEST(MirrorEncoder, SettingsFollowTheMoviesSizeAndRate) {
  const struct {
    int width, height, fps;
    const char* preset;
    int64_t bit_rate;  // w * h * 11.4, at least 200 kbit/s
  } cases[] = {
      {960, 540, 30, "veryfast", 5'909'760},
      {1920, 1080, 30, "superfast", 23'639'040},
      {1920, 1080, 60, "ultrafast", 23'639'040},
      {1170, 2532, 60, "ultrafast", 33'771'816},
      {64, 48, 10, "veryfast", 200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
    const X264Settings got = x264_settings_for(c.width, c.height, c.fps);
    EXPECT_STREQ(got.preset, c.preset);
    EXPECT_EQ(got.bit_rate, c.bit_rate);
    EXPECT_EQ(got.key_interval, c.fps);
  }
}

// Busy pictures (noise over the pattern) so the encoder spends its whole budget: the stream is
// High with CABAC, and its size over ten seconds is the average bit rate's, within a quarter.
TEST(MirrorEncoder, StreamIsHighProfileCabacAtTheAverageBitRate) {
  const EncodeSettings settings{320, 240, 10};
  std::string error;
  auto pipeline = EncodingPipeline::open(settings, std::nullopt,
                                         "testsrc2=size=320x240:rate=10,noise=alls=30:allf=t", error);
  ASSERT_TRUE(pipeline) << error;
  std::deque<AccessUnit> units;
  while (units.size() < 100) ASSERT_TRUE(pipeline->drain(units, true, error)) << error;
  units.resize(100);

  auto config = parse_avcc(pipeline->config());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sps[0][1], 100) << "High profile";
  ASSERT_FALSE(config->pps.empty());
  EXPECT_EQ(entropy_coding_mode(config->pps[0]), 1) << "CABAC";

  size_t bytes = 0;
  for (const auto& unit : units) bytes += unit.data.size();
  const double bits_per_second = bytes * 8 / 10.0;
  EXPECT_NEAR(bits_per_second, 320 * 240 * 11.4, 320 * 240 * 11.4 / 4);
}

}  // namespace
