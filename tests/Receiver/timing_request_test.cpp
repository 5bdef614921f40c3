// The NTP client request the timing exchange sends, filled from a given wall-clock time.
#include <gtest/gtest.h>

#include <cstring>

#include "timing.h"

namespace {

uint32_t be32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

TEST(TimingRequest, TransmitTimestampFromTheWallClock) {
  struct Row {
    int64_t seconds, microseconds;
    uint32_t ntp_seconds, ntp_fraction;
  };
  const Row rows[] = {
      {0, 500000, 2208988800u, 0x80000000u},    // 1970-01-01 00:00:00.5
      {0, 0, 2208988800u, 0},
      {0, 999999, 2208988800u, 4294963001u},    // truncated, never rounded up to the next second
      {1700000000, 250000, 3908988800u, 0x40000000u},
      {2085978496, 1, 0u, 4294u},               // the NTP era rolls over in 2036
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    uint8_t packet[AIR_NTP_PACKET_SIZE];
    std::memset(packet, 0xAA, sizeof packet);
    air_timing_fill_request(packet, row.seconds, row.microseconds);
    EXPECT_EQ(packet[0], 0x23);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(packet[i], 0) << i;
    EXPECT_EQ(be32(packet + 40), row.ntp_seconds);
    EXPECT_EQ(be32(packet + 44), row.ntp_fraction);
  }
}

}  // namespace
