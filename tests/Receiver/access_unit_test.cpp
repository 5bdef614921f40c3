// The undecoded pull of the mirroring stream on loopback: a raw TCP client plays the sender, and
// the test takes the access units as a recording that keeps the stream as it is does.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "air.h"
#include "airplay.h"
#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"

using namespace lumavex::test;

namespace {

constexpr uint64_t kFrameUs = 33'333;
constexpr uint64_t kSenderClockUs = 993'612'000'000;
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

struct RecordDeleter {
  void operator()(airplay* record) const { airplay_stop(&record); }
};
using RecordPtr = std::unique_ptr<airplay, RecordDeleter>;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// What one pull gave: its result, and for a 0 either the unit or the announced configuration.
struct Pull {
  int result = 0;
  std::vector<uint8_t> unit;
  int64_t pts = 0;
  int64_t dts = 0;
  std::vector<uint8_t> configuration;  // empty unless announced
};

Pull pull(airplay* record) {
  PacketPtr packet(av_packet_alloc());
  Pull got;
  got.result = airplay_pull_access_unit(record, packet.get());
  if (got.result == 0 && packet->size > 0) {
    got.unit.assign(packet->data, packet->data + packet->size);
    got.pts = packet->pts;
    got.dts = packet->dts;
  } else if (got.result == 0) {
    size_t size = 0;
    const uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (side) got.configuration.assign(side, side + size);
  }
  return got;
}

// Pulls until a unit or an announcement comes, within 10 s: "nothing queued" (1) and "no
// configuration yet" (-1, also while a changed configuration replaces the decoder) wait.
Pull next(airplay* record) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Pull got = pull(record);
  while (got.result != 0 && std::chrono::steady_clock::now() < deadline) {
    if (got.result == -1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    got = pull(record);
  }
  return got;
}

class AccessUnitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string folder = temporary_folder();
    large_ = new Clip(load_clip(make_clip(folder, "large", {.width = 160, .height = 90, .frames = 8})));
    small_ = new Clip(load_clip(make_clip(folder, "small", {.width = 64, .height = 48, .frames = 4})));
  }
  static void TearDownTestSuite() {
    delete large_;
    delete small_;
  }

  static std::vector<uint8_t> stream_of(const Clip& source, uint64_t configuration_us, uint64_t first_us) {
    std::vector<uint8_t> bytes = mirror_packet(1, source.configuration, ntp_from_us(configuration_us));
    for (size_t i = 0; i < source.packets.size(); ++i) {
      auto packet = mirror_packet(0, source.packets[i], ntp_from_us(first_us + i * kFrameUs));
      bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
  }

  static Clip* large_;
  static Clip* small_;
};

Clip* AccessUnitTest::large_ = nullptr;
Clip* AccessUnitTest::small_ = nullptr;

// The configuration is announced first, then every access unit comes out byte for byte as it was
// sent, timed from the connection's base (the configuration's timestamp, a second earlier).
TEST_F(AccessUnitTest, ConfigurationFirstThenEveryUnitAsSent) {
  RecordPtr record(airplay_start(kLoopback));
  EXPECT_EQ(pull(record.get()).result, -1);  // no configuration yet
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(*large_, kSenderClockUs, kSenderClockUs + 1'000'000)));

  Pull announcement = next(record.get());
  ASSERT_EQ(announcement.result, 0);
  EXPECT_TRUE(announcement.unit.empty());
  EXPECT_EQ(announcement.configuration, large_->configuration);
  for (size_t i = 0; i < large_->packets.size(); ++i) {
    Pull got = next(record.get());
    ASSERT_EQ(got.result, 0) << "unit " << i;
    EXPECT_TRUE(got.configuration.empty()) << "unit " << i;
    EXPECT_EQ(got.unit, large_->packets[i]) << "unit " << i;
    EXPECT_EQ(got.pts, static_cast<int64_t>(1'000'000 + i * kFrameUs)) << "unit " << i;
    EXPECT_EQ(got.dts, got.pts) << "unit " << i;
  }
  // Nothing queued: 1, after the 10 ms back-off.
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(pull(record.get()).result, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
  close(fd);
}

// A changed configuration is announced before the first unit made with it, so that a host can
// change its path without losing that unit; the same configuration again announces nothing.
TEST_F(AccessUnitTest, ChangedConfigurationIsAnnouncedBeforeItsUnits) {
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(*large_, kSenderClockUs, kSenderClockUs)));
  ASSERT_EQ(next(record.get()).configuration, large_->configuration);
  for (size_t i = 0; i < large_->packets.size(); ++i) ASSERT_EQ(next(record.get()).unit, large_->packets[i]);

  // The same configuration again: the units simply follow.
  ASSERT_TRUE(send_bytes(fd, stream_of(*large_, kSenderClockUs + 1'000'000, kSenderClockUs + 1'000'000)));
  EXPECT_EQ(next(record.get()).unit, large_->packets[0]);
  for (size_t i = 1; i < large_->packets.size(); ++i) ASSERT_EQ(next(record.get()).unit, large_->packets[i]);

  ASSERT_TRUE(send_bytes(fd, stream_of(*small_, kSenderClockUs + 2'000'000, kSenderClockUs + 2'000'000)));
  Pull got = next(record.get());
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.configuration, small_->configuration);
  Pull first = next(record.get());
  EXPECT_EQ(first.unit, small_->packets[0]);
  EXPECT_EQ(first.pts, 2'000'000);
  close(fd);
}

// After the connection ends every pull returns -1 at once, also with units still queued, and an
// instance without a mirroring stream (or none at all) gives -1 too.
TEST_F(AccessUnitTest, EndedConnectionAndNoStreamGiveMinusOne) {
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(*large_, kSenderClockUs, kSenderClockUs)));
  ASSERT_EQ(next(record.get()).configuration, large_->configuration);
  ASSERT_TRUE(wait_read_by_receiver(fd));
  shutdown(fd, SHUT_WR);
  // The reader sees the end within a receive; nothing else shows it from outside.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(pull(record.get()).result, -1);  // every unit is still queued
  EXPECT_EQ(pull(record.get()).result, -1);
  close(fd);

  EXPECT_EQ(air_next_access_unit(nullptr, nullptr), -1);
}

}  // namespace
