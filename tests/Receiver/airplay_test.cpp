// The mirroring data connection on loopback: a raw TCP client plays the sender and writes
// 128-byte-header packets; the test pulls pictures as the host does.
#include "airplay.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"

using namespace lumavex::test;

namespace {

constexpr uint64_t kFrameUs = 16'667;
constexpr uint64_t kSenderClockUs = 993'612'000'000;  // the sender's own clock, far from zero
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

struct RecordDeleter {
  void operator()(airplay* record) const { airplay_stop(&record); }
};
using RecordPtr = std::unique_ptr<airplay, RecordDeleter>;

class AirplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string folder = temporary_folder();
    clips_ = new std::map<std::string, Clip>;
    (*clips_)["large"] = load_clip(make_clip(folder, "large", {.width = 160, .height = 90, .frames = 30}));
    (*clips_)["small"] = load_clip(make_clip(folder, "small", {.width = 64, .height = 48, .frames = 10}));
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  static const Clip& clip(const std::string& name) { return clips_->at(name); }

  // The configuration and every access unit of a clip, video timestamps from `first_us` on.
  static std::vector<uint8_t> stream_of(const Clip& source, uint64_t configuration_us, uint64_t first_us,
                                        bool with_configuration = true) {
    std::vector<uint8_t> bytes;
    if (with_configuration) bytes = mirror_packet(1, source.configuration, ntp_from_us(configuration_us));
    for (size_t i = 0; i < source.packets.size(); ++i) {
      auto packet = mirror_packet(0, source.packets[i], ntp_from_us(first_us + i * kFrameUs));
      bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
  }

  static std::map<std::string, Clip>* clips_;
};

std::map<std::string, Clip>* AirplayTest::clips_ = nullptr;

// recv_all reads exactly n bytes however they arrive, and reports the first receive that ends
// the stream (0) or fails (-1), not the bytes received before it.
TEST(RecvAllTest, ReadsExactlyOrReportsTheFailingReceive) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;  // what the peer writes, in separate sends
    bool peer_closes;
    ssize_t expected;
  };
  const Case cases[] = {
      {"in one piece", {300}, false, 300},
      {"in many pieces", {1, 127, 100, 72}, false, 300},
      {"more than asked", {400}, false, 300},
      {"peer closes early", {128, 50}, true, 0},
      {"peer closes at once", {}, true, 0},
      {"receive time-out", {10}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    timeval timeout{0, 200'000};
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::thread peer([&] {
      uint8_t value = 0;
      for (size_t piece : c.pieces) {
        std::vector<uint8_t> bytes(piece);
        for (auto& byte : bytes) byte = value++;
        send_bytes(pair[1], bytes);
      }
      if (c.peer_closes) shutdown(pair[1], SHUT_WR);
    });
    std::vector<uint8_t> buffer(300, 0xEE);
    EXPECT_EQ(recv_all(pair[0], buffer.data(), 300), c.expected);
    peer.join();
    if (c.expected == 300) {
      for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << i;
    }
    close(pair[0]);
    close(pair[1]);
  }
}

// A whole clip crosses the connection and every picture equals ffmpeg's. Before it: a packet
// without payload (which must not set the base time) and a 25,000-byte packet of an unknown type
// (which sets the base and must be consumed whole). Video times start half a second before the
// base, so the first pictures have negative times. The clip is sent twice so that the pictures a
// multi-threaded decoder holds back come out.
TEST_F(AirplayTest, ClipCrossesTheConnectionWithTimesFromTheBase) {
  const Clip& source = clip("large");
  RecordPtr record(airplay_start(kLoopback));
  ASSERT_NE(record, nullptr);
  EXPECT_NE(airplay_data_port(record.get()), 0);
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(airplay_pull(record.get(), frame), -1);  // no configuration yet
  av_frame_free(&frame);

  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  const uint64_t base = kSenderClockUs;
  const uint64_t first_video = base - 500'000;
  std::vector<uint8_t> bytes = mirror_packet(7, {}, ntp_from_us(base - 9'000'000));
  auto unknown = mirror_packet(2, std::vector<uint8_t>(25'000, 0xAB), ntp_from_us(base));
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());
  auto stream = stream_of(source, base + 1'000'000, first_video);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  auto again = stream_of(source, 0, first_video + source.packets.size() * kFrameUs, false);
  bytes.insert(bytes.end(), again.begin(), again.end());
  ASSERT_TRUE(send_bytes(fd, bytes));

  Pulls pulls = pull_pictures(record.get(), source.md5.size(), false);
  EXPECT_EQ(pulls.errors, 0);
  ASSERT_EQ(pulls.md5.size(), source.md5.size());
  for (size_t i = 0; i < source.md5.size(); ++i) {
    EXPECT_EQ(pulls.md5[i], source.md5[i]) << "picture " << i;
    EXPECT_EQ(pulls.pts[i], static_cast<int64_t>(i * kFrameUs) - 500'000) << "picture " << i;
  }
  close(fd);
}

// A new configuration mid-stream gives pictures of the new size, equal to ffmpeg's.
TEST_F(AirplayTest, ChangedConfigurationGivesPicturesOfTheNewSize) {
  const Clip& large = clip("large");
  const Clip& small = clip("small");
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(large, kSenderClockUs, kSenderClockUs)));
  Pulls before = pull_pictures(record.get(), 1, false);
  ASSERT_EQ(before.widths, std::vector<int>{160});

  ASSERT_TRUE(send_bytes(fd, stream_of(small, kSenderClockUs + 1'000'000, kSenderClockUs + 1'000'000)));
  ASSERT_TRUE(send_bytes(fd, stream_of(small, 0, kSenderClockUs + 2'000'000, false)));
  // Pictures of the old stream may still come first; then the new size, from its first picture on.
  Pulls after;
  for (int tries = 0; tries < 100 && (after.widths.empty() || after.widths.back() != 64); ++tries)
    after = pull_pictures(record.get(), 1, false);
  ASSERT_FALSE(after.widths.empty());
  EXPECT_EQ(after.widths.back(), 64);
  EXPECT_EQ(after.heights.back(), 48);
  EXPECT_EQ(after.md5.back(), small.md5[0]);
  Pulls rest = pull_pictures(record.get(), small.md5.size() - 1, false);
  ASSERT_EQ(rest.md5.size(), small.md5.size() - 1);
  for (size_t i = 1; i < small.md5.size(); ++i) EXPECT_EQ(rest.md5[i - 1], small.md5[i]) << "picture " << i;
  close(fd);
}

// A new configuration drops the packets still queued for the old decoder: with nothing pulled
// before the receiver has read both streams, every picture is one of the new stream's.
TEST_F(AirplayTest, ChangedConfigurationDropsThePacketsOfTheOldDecoder) {
  const Clip& large = clip("large");
  const Clip& small = clip("small");
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(large, kSenderClockUs, kSenderClockUs)));
  ASSERT_TRUE(send_bytes(fd, stream_of(small, kSenderClockUs + 1'000'000, kSenderClockUs + 1'000'000)));
  ASSERT_TRUE(wait_read_by_receiver(fd));
  Pulls pulls = pull_pictures(record.get(), small.md5.size() - 1);
  ASSERT_EQ(pulls.md5.size(), small.md5.size() - 1);
  for (size_t i = 0; i < pulls.md5.size(); ++i) EXPECT_EQ(pulls.md5[i], small.md5[i]) << "picture " << i;
  close(fd);
}

// The same configuration again keeps the decoder and every packet queued before it: nothing is
// pulled until the receiver has read the whole stream.
TEST_F(AirplayTest, SameConfigurationTwiceKeepsTheQueuedPackets) {
  const Clip& source = clip("small");
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, stream_of(source, kSenderClockUs, kSenderClockUs)));
  ASSERT_TRUE(send_bytes(fd, stream_of(source, kSenderClockUs, kSenderClockUs + 1'000'000)));
  ASSERT_TRUE(wait_read_by_receiver(fd));
  Pulls pulls = pull_pictures(record.get(), source.md5.size() + 1);
  ASSERT_EQ(pulls.md5.size(), source.md5.size() + 1);
  for (size_t i = 0; i < source.md5.size(); ++i) EXPECT_EQ(pulls.md5[i], source.md5[i]) << "picture " << i;
  EXPECT_EQ(pulls.md5.back(), source.md5[0]);
  close(fd);
}

// However the connection ends, pulls then return -1 at once, although packets remain queued.
TEST_F(AirplayTest, EndedConnectionMakesPullsReturnMinusOne) {
  const Clip& source = clip("large");
  enum class End { CloseBetweenPackets, CloseInHeader, CloseInPayload, StallInPayload, OversizedPayload };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"sender closes between packets", End::CloseBetweenPackets},
      {"sender closes inside a header", End::CloseInHeader},
      {"sender closes inside a payload", End::CloseInPayload},
      {"sender stalls inside a payload", End::StallInPayload},
      {"payload above the limit", End::OversizedPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr record(airplay_start(kLoopback));
    int fd = connect_data(airplay_data_port(record.get()));
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes = stream_of(source, kSenderClockUs, kSenderClockUs);
    auto cut = mirror_packet(0, std::vector<uint8_t>(100, 1), ntp_from_us(kSenderClockUs), 5000);
    switch (c.end) {
      case End::CloseBetweenPackets:
        break;
      case End::CloseInHeader:
        bytes.insert(bytes.end(), cut.begin(), cut.begin() + 60);
        break;
      case End::CloseInPayload:
      case End::StallInPayload:
        bytes.insert(bytes.end(), cut.begin(), cut.end());
        break;
      case End::OversizedPayload: {
        auto huge = mirror_packet(0, {}, ntp_from_us(kSenderClockUs), (16 << 20) + 1);
        bytes.insert(bytes.end(), huge.begin(), huge.end());
        break;
      }
    }
    ASSERT_TRUE(send_bytes(fd, bytes));
    if (c.end != End::StallInPayload) shutdown(fd, SHUT_WR);
    ASSERT_TRUE(wait_read_by_receiver(fd));
    // The stalled sender keeps its connection open: the receiver gives up after its time-out,
    // while the pulls decode what was queued. Otherwise the end is read with the last bytes, and
    // pulls return -1 with nearly every packet still queued.
    Pulls pulls = pull_pictures(record.get(), 1000);
    EXPECT_TRUE(pulls.ended);
    if (c.end != End::StallInPayload) {
      EXPECT_LT(pulls.md5.size(), 3u);
    }
    AVFrame* frame = av_frame_alloc();
    EXPECT_EQ(airplay_pull(record.get(), frame), -1);
    av_frame_free(&frame);
    close(fd);
  }
}

// A sender that pauses inside a header for longer than the receive time-out keeps its connection
// and the stream's framing: the bytes already received count towards the header. There is no event
// to wait for here, only the receiver's 5-second time-out, hence the one fixed pause.
TEST_F(AirplayTest, PauseInsideAHeaderKeepsTheFraming) {
  const Clip& source = clip("small");
  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> bytes = stream_of(source, kSenderClockUs, kSenderClockUs);
  ASSERT_TRUE(send_bytes(fd, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)));
  ASSERT_TRUE(wait_read_by_receiver(fd));
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  ASSERT_TRUE(send_bytes(fd, std::vector<uint8_t>(bytes.begin() + 60, bytes.end())));
  ASSERT_TRUE(send_bytes(fd, stream_of(source, 0, kSenderClockUs + 1'000'000, false)));
  Pulls pulls = pull_pictures(record.get(), source.md5.size(), false);
  EXPECT_EQ(pulls.errors, 0);
  ASSERT_EQ(pulls.md5.size(), source.md5.size());
  for (size_t i = 0; i < source.md5.size(); ++i) EXPECT_EQ(pulls.md5[i], source.md5[i]) << "picture " << i;
  close(fd);
}

// The record accepts one connection only, and only from the allowed peer: a connection from
// 127.0.0.2 is closed, and a second connection never reaches the decoder.
TEST_F(AirplayTest, OnlyOneConnectionAndOnlyFromTheAllowedPeer) {
  const Clip& large = clip("large");
  const Clip& small = clip("small");
  RecordPtr record(airplay_start(kLoopback));
  uint16_t port = airplay_data_port(record.get());

  int foreign = connect_data(port, "127.0.0.2");
  ASSERT_GE(foreign, 0);
  send_bytes(foreign, stream_of(small, kSenderClockUs, kSenderClockUs));
  EXPECT_TRUE(wait_closed_by_peer(foreign));
  close(foreign);

  int sender = connect_data(port);
  ASSERT_GE(sender, 0);
  ASSERT_TRUE(send_bytes(sender, stream_of(large, kSenderClockUs, kSenderClockUs)));
  Pulls first = pull_pictures(record.get(), 1, false);
  ASSERT_EQ(first.widths, std::vector<int>{160});

  // The second connection may complete in the listener's backlog, but it is never read.
  int second = connect_data(port);
  if (second >= 0) {
    send_bytes(second, stream_of(small, kSenderClockUs, kSenderClockUs));
    send_bytes(second, stream_of(small, 0, kSenderClockUs + 1'000'000, false));
  }
  ASSERT_TRUE(send_bytes(sender, stream_of(large, 0, kSenderClockUs + 1'000'000, false)));
  ASSERT_TRUE(wait_read_by_receiver(sender));
  Pulls rest = pull_pictures(record.get(), 2 * large.md5.size() - 3);
  EXPECT_EQ(rest.md5.size(), 2 * large.md5.size() - 3);
  for (int width : rest.widths) EXPECT_EQ(width, 160);
  if (second >= 0) close(second);
  close(sender);
}

// A stop returns at once whether no sender came or a connected sender sits idle; the idle
// sender's connection is shut.
TEST_F(AirplayTest, StopWakesTheReader) {
  {
    // Nobody ever connected: the stop is silent.
    fflush(stderr);
    FILE* captured = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(captured), STDERR_FILENO);
    airplay* record = airplay_start(kLoopback);
    airplay_stop(&record);
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(record, nullptr);
    struct stat written {};
    fstat(fileno(captured), &written);
    EXPECT_EQ(written.st_size, 0);
    fclose(captured);
  }
  airplay* record = nullptr;

  record = airplay_start(kLoopback);
  int fd = connect_data(airplay_data_port(record));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, mirror_packet(1, clip("small").configuration, ntp_from_us(kSenderClockUs))));
  ASSERT_TRUE(wait_read_by_receiver(fd));
  airplay_stop(&record);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(wait_closed_by_peer(fd));
  close(fd);

  airplay_stop(&record);
  airplay_stop(nullptr);
}

// The recorded stream of a real sender: its configuration claims High while its SPS is Baseline.
// The heartbeat without payload leaves the base to the configuration packet.
TEST_F(AirplayTest, RealSenderStreamDecodes) {
  std::ifstream file(std::string(LUMAVEX_FIXTURES_DIR) + "/android-sender-stream.bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 128u);
  // Expected times, from the headers: video timestamp minus that of the first packet with payload.
  std::vector<int64_t> video_times;
  uint64_t base = 0;
  bool have_base = false;
  for (size_t at = 0; at + 128 <= bytes.size();) {
    auto le32 = [&](size_t i) {
      return uint64_t{bytes[i]} | uint64_t{bytes[i + 1]} << 8 | uint64_t{bytes[i + 2]} << 16 |
             uint64_t{bytes[i + 3]} << 24;
    };
    uint64_t size = le32(at);
    uint64_t time = le32(at + 12) * 1'000'000 + ((le32(at + 8) * 1'000'000) >> 32);
    if (size > 0 && !have_base) {
      base = time;
      have_base = true;
    }
    if (size > 0 && bytes[at + 4] == 0) video_times.push_back(static_cast<int64_t>(time - base));
    at += 128 + size;
  }
  ASSERT_EQ(video_times.size(), 18u);

  RecordPtr record(airplay_start(kLoopback));
  int fd = connect_data(airplay_data_port(record.get()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, bytes));
  ASSERT_TRUE(wait_read_by_receiver(fd));
  Pulls pulls = pull_pictures(record.get(), 17);
  EXPECT_EQ(pulls.errors, 0);
  ASSERT_GE(pulls.md5.size(), 17u);
  for (size_t i = 0; i < pulls.md5.size(); ++i) {
    EXPECT_EQ(pulls.widths[i], 582);
    EXPECT_EQ(pulls.heights[i], 1080);
    EXPECT_EQ(pulls.pts[i], video_times[i]) << "picture " << i;
  }
  close(fd);
}

}  // namespace
