// H.264 bitstream forms: Annex B splitting and conversion, the avcC reader and writer (checked on
// a real sender's avcC and on corrupted copies), re-lengthing, and the per-stream normalizer.
#include <gtest/gtest.h>

#include "avc.h"

using namespace lumavex::mirror;

namespace {

// Reads each pair of hex digits as one byte; a lone trailing digit is dropped.
Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The avcC of the capture in tests/fixtures: one 19-byte SPS, one 4-byte PPS, 4-byte lengths.
const Bytes kCapturedAvcc = hex("0164c028ffe100136742001fda02502279a59a80830083c2211a8001000468ce0d88");

}  // namespace

// Both 3- and 4-byte start codes delimit units. Bytes before the first code, empty units and zeros
// trailing the last unit are dropped, and input with no code gives no units.
TEST(AnnexB, Split) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> nals;
  } cases[] = {
      {"4-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"3-byte codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41}, {{0x65, 9}, {0x41}}},
      {"mixed, trailing zeros", {0, 0, 1, 0x09, 0xf0, 0, 0, 0, 0, 0, 1, 0x65, 7, 0}, {{0x09, 0xf0}, {0x65, 7}}},
      {"garbage before first code", {7, 7, 0, 0, 1, 0x65}, {{0x65}}},
      {"empty NAL between codes", {0, 0, 1, 0, 0, 1, 0x65}, {{0x65}}},
      {"no start code", {0x65, 1, 2}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nals = split_annexb(c.input);
    ASSERT_EQ(nals.size(), c.nals.size());
    // Each unit is copied into Bytes through its begin and end so that it compares against the
    // expected vector.
    for (std::size_t i = 0; i < nals.size(); ++i) EXPECT_EQ(Bytes(nals[i].begin(), nals[i].end()), c.nals[i]);
  }
}

TEST(AnnexB, ToLengthPrefixed) {
  // Two units of 3 and 2 bytes; the 3-byte start code becomes a 4-byte length, so 12 bytes in give
  // 13 out.
  EXPECT_EQ(annexb_to_length_prefixed(Bytes{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x65, 9}),
            (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x65, 9}));
  // A NAL of 300 bytes: the length needs its second byte.
  Bytes big{0, 0, 1};
  big.resize(3 + 300, 0x11);
  const Bytes out = annexb_to_length_prefixed(big);
  // A 4-byte length plus 300 bytes makes 304, and 300 is 0x012c, so the length reads 00 00 01 2c.
  ASSERT_EQ(out.size(), 304u);
  EXPECT_EQ((Bytes{out[0], out[1], out[2], out[3]}), (Bytes{0, 0, 1, 0x2c}));
}

TEST(Avcc, ReadsCapturedConfiguration) {
  auto config = parse_avcc(kCapturedAvcc);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->length_size, 4);
  ASSERT_EQ(config->sps.size(), 1u);
  ASSERT_EQ(config->pps.size(), 1u);
  EXPECT_EQ(config->sps[0].size(), 19u);
  EXPECT_EQ(config->sps[0][0], 0x67);
  EXPECT_EQ(config->pps[0], hex("68ce0d88"));
}

TEST(Avcc, RejectsEveryTruncationAndBadFields) {
  // Every proper prefix of the record, the empty one included, must be rejected.
  for (std::size_t size = 0; size < kCapturedAvcc.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(parse_avcc(std::span(kCapturedAvcc.data(), size)));
  }
  struct Corruption {
    const char* name;
    std::size_t at;
    uint8_t value;
  } corruptions[] = {
      {"version 0", 0, 0},
      {"3-byte lengths", 4, 0xfe},
      {"no SPS", 5, 0xe0},
      {"SPS longer than the record", 7, 0x40},
      {"PPS longer than the record", 29, 0x05},
      {"two PPS declared", 27, 2},
  };
  for (const auto& c : corruptions) {
    SCOPED_TRACE(c.name);
    Bytes bad = kCapturedAvcc;
    // Each case overwrites a single byte at the offset its name describes and leaves the rest of
    // the captured record intact.
    bad[c.at] = c.value;
    EXPECT_FALSE(parse_avcc(bad));
  }
}

TEST(Avcc, BuildsWhatItReads) {
  auto config = parse_avcc(kCapturedAvcc);
  ASSERT_TRUE(config);
  auto built = build_avcc(config->sps, config->pps);
  ASSERT_TRUE(built);
  // Profile/compatibility/level come from the SPS (42 00 1f), not from the captured header,
  // which claims High while its SPS is Baseline.
  EXPECT_EQ(Bytes(built->begin(), built->begin() + 6), hex("0142001fffe1"));
  // After the first six bytes, the SPS and PPS counts, lengths and bytes come out exactly as
  // captured.
  EXPECT_EQ(Bytes(built->begin() + 6, built->end()), Bytes(kCapturedAvcc.begin() + 6, kCapturedAvcc.end()));
  // Building needs at least one SPS, and that SPS needs its profile and level bytes.
  EXPECT_FALSE(build_avcc({}, config->pps));
  EXPECT_FALSE(build_avcc({Bytes{0x67, 0x64}}, config->pps)) << "SPS too short for profile and level";
}

// Every length size is widened to 4 bytes. A length running past the input, a cut inside a length
// or an unknown size gives nullopt instead of partial output.
TEST(Relength, ConvertsToFourByteLengths) {
  struct Case {
    const char* name;
    int length_size;
    Bytes input;
    std::optional<Bytes> output;
  } cases[] = {
      {"1-byte", 1, {2, 0x65, 1, 1, 0x41}, Bytes{0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}},
      {"2-byte", 2, {0, 2, 0x65, 1}, Bytes{0, 0, 0, 2, 0x65, 1}},
      {"4-byte unchanged", 4, {0, 0, 0, 1, 0x65}, Bytes{0, 0, 0, 1, 0x65}},
      {"length past the end", 2, {0, 3, 0x65, 1}, std::nullopt},
      {"cut inside a length", 4, {0, 0, 0, 1, 0x65, 0, 0}, std::nullopt},
      {"3-byte lengths do not exist", 3, {0, 0, 1, 0x65}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relength_nal_units(c.input, c.length_size), c.output);
  }
}

TEST(H264Normalizer, AvccWithShortLengths) {
  Bytes avcc = kCapturedAvcc;
  // The low two bits of this byte hold the length size minus one, so 0xfd means 2 and 0xff means
  // 4.
  avcc[4] = 0xfd;  // 2-byte lengths
  H264Normalizer normalizer(avcc);
  ASSERT_FALSE(normalizer.config().empty());
  EXPECT_EQ(normalizer.config()[4], 0xff) << "the wire configuration says 4-byte lengths";
  EXPECT_EQ(normalizer.convert(Bytes{0, 2, 0x65, 7}), (Bytes{0, 0, 0, 2, 0x65, 7}));
  // The length says 9 but only one byte follows, so conversion fails.
  EXPECT_FALSE(normalizer.convert(Bytes{0, 9, 0x65}));
}

TEST(H264Normalizer, AnnexBWithParameterSetsInBand) {
  H264Normalizer normalizer({});
  EXPECT_TRUE(normalizer.config().empty());
  // A slice that arrives before any SPS and PPS is rejected because nothing could decode it.
  EXPECT_FALSE(normalizer.convert(hex("0000000141aa"))) << "no parameter sets yet: not decodable";
  Bytes unit = hex("000000016742001fda02502279a59a80830083c2211a80");
  const Bytes pps = hex("0000000168ce0d88");
  const Bytes slice = hex("0000000165b84f");
  unit.insert(unit.end(), pps.begin(), pps.end());
  unit.insert(unit.end(), slice.begin(), slice.end());
  auto converted = normalizer.convert(unit);
  ASSERT_TRUE(converted);
  EXPECT_EQ(normalizer.config(), *build_avcc({hex("6742001fda02502279a59a80830083c2211a80")}, {hex("68ce0d88")}));
  EXPECT_EQ(converted->size(), unit.size()) << "three 4-byte start codes became three 4-byte lengths";
  // The last unit is a 3-byte slice, so its length prefix reads 00 00 00 03.
  EXPECT_EQ(Bytes(converted->end() - 7, converted->end()), hex("0000000365b84f"));
  // Once the parameter sets are known, a unit with a 3-byte start code converts on its own.
  EXPECT_TRUE(normalizer.convert(hex("00000141aa"))) << "later units need no parameter sets";
}

TEST(H264Normalizer, AnnexBExtradata) {
  // Extradata in Annex B form is accepted as well and turned into the same avcC that build_avcc
  // makes.
  H264Normalizer normalizer(hex("000000016742001fda02502279a59a80830083c2211a800000000168ce0d88"));
  EXPECT_EQ(normalizer.config(), *build_avcc({hex("6742001fda02502279a59a80830083c2211a80")}, {hex("68ce0d88")}));
  // The 4-byte start code becomes the length 2 of the two-byte unit.
  EXPECT_EQ(normalizer.convert(hex("0000000141aa")), hex("0000000241aa"));
}
