// The sender's wire formats: NTP timestamps, the NTP server reply of the timing port, the
// 128-byte packet header (checked against a real sender's capture), the packet writer, the
// pacing clock and the timing port's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "mirror_packet.h"
#include "ntp_responder.h"
#include "ntp_time.h"
#include "pacing.h"

using namespace lumavex::mirror;

namespace {

// Header fields are little-endian and NTP fields big-endian; both are assembled byte by byte, so
// the host's byte order does not matter.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// How the receiver turns a header timestamp into microseconds.
uint64_t receiver_us(NtpTimestamp t) {
  // The shift truncates. A fraction of 0x80000000 gives exactly 500000 µs, while 4295 gives 4295 *
  // 1000000 / 2^32 = 1.0000076, truncated to 1.
  return uint64_t{t.seconds} * 1000000u + ((uint64_t{t.fraction} * 1000000u) >> 32);
}

// Reads the whole file as bytes; a missing fixture yields an empty vector, which the size
// assertion below rejects.
std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(LUMAVEX_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// 2208988800 is the number of seconds from the NTP epoch to the Unix epoch. The fraction is
// microseconds * 2^32 / 1e6 rounded up: 500000 gives exactly 2^31, and 999999 gives 4294963001.03,
// rounded to 4294963002.
TEST(NtpTime, KnownInstants) {
  struct Case {
    uint64_t unix_us;
    uint32_t seconds;
    uint32_t fraction;
  } cases[] = {
      {0, 2208988800u, 0},
      {500000, 2208988800u, 0x80000000u},
      {250000, 2208988800u, 0x40000000u},
      {1, 2208988800u, 4295u},  // 2^32 / 1e6 = 4294.97, rounded up
      {1700000000999999ull, uint32_t(1700000000ull + 2208988800ull), 4294963002u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_us);
    const NtpTimestamp t = ntp_from_unix_us(c.unix_us);
    EXPECT_EQ(t.seconds, c.seconds);
    EXPECT_EQ(t.fraction, c.fraction);
  }
}

TEST(NtpTime, ReceiverRecoversEveryMicrosecond) {
  // The receiver truncates; a truncating sender would lose one microsecond on most values and
  // shift every picture time.
  const uint64_t base = 1765600000000000ull;
  // The base is a whole number of seconds (six trailing zeros), so base / 1000000 is exact, and
  // subtracting the base's NTP seconds in microseconds leaves only the added microseconds.
  for (uint64_t us : {0ull, 1ull, 2ull, 3ull, 7ull, 999ull, 16666ull, 16667ull, 33333ull, 499999ull,
                      500001ull, 999998ull, 999999ull}) {
    SCOPED_TRACE(us);
    const NtpTimestamp t = ntp_from_unix_us(base + us);
    EXPECT_EQ(receiver_us(t) - (base / 1000000 + kNtpUnixOffset) * 1000000, us);
    // The sender's own inverse must also return the exact input, not just the receiver's formula.
    EXPECT_EQ(ntp_to_unix_us(t), base + us);
  }
}

// The reply keeps the client's version and turns client mode into server mode, as the version 3
// case shows; a server packet or anything shorter than 48 bytes gets no reply.
TEST(NtpReply, AnswersClientRequestsOnly) {
  NtpPacket request{};
  request[0] = 0x23;  // version 4, client
  request[2] = 6;
  const uint8_t transmit[8] = {0xe9, 0x1a, 0x2b, 0x3c, 0x80, 0, 0, 1};
  // Offset 40 is the request's transmit timestamp; the reply must copy it into originate at offset
  // 24 so the client can match the reply to its request.
  std::memcpy(&request[40], transmit, 8);

  // The two times are Unix microseconds for receipt and sending. The checks below read 1.0 s back
  // as seconds 2208988801 with fraction 0, and 1.5 s as fraction 0x80000000.
  auto reply = ntp_server_reply(request, 1000000, 1500000);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[0], 0x24);  // leap 0, version 4, server
  EXPECT_EQ((*reply)[1], 1);     // stratum
  EXPECT_EQ((*reply)[2], 6);     // poll echoed
  EXPECT_EQ(0, std::memcmp(&(*reply)[24], transmit, 8)) << "originate = the client's transmit";
  EXPECT_EQ(be32(&(*reply)[32]), 2208988801u);  // receive: 1.0 s after the epoch
  EXPECT_EQ(be32(&(*reply)[36]), 0u);
  EXPECT_EQ(be32(&(*reply)[40]), 2208988801u);  // transmit: 1.5 s
  EXPECT_EQ(be32(&(*reply)[44]), 0x80000000u);

  NtpPacket version3 = request;
  version3[0] = 0x1b;  // version 3, client
  ASSERT_TRUE(ntp_server_reply(version3, 0, 0));
  EXPECT_EQ((*ntp_server_reply(version3, 0, 0))[0], 0x1c);

  NtpPacket server = request;
  server[0] = 0x24;
  EXPECT_FALSE(ntp_server_reply(server, 0, 0)) << "a server reply is not answered";
  // 47 bytes is one short of the 48-byte NTP header.
  EXPECT_FALSE(ntp_server_reply(std::span(request.data(), 47), 0, 0)) << "short datagram";
}

TEST(PacketHeader, MatchesRealSenderCapture) {
  // Re-encode every header of the capture from its decoded fields: size, type and timestamp must
  // land on the same bytes.
  const auto stream = read_fixture("android-sender-stream.bin");
  ASSERT_GT(stream.size(), 128u);
  std::size_t offset = 0;
  int packets = 0;
  // Each packet is a 128-byte header followed by `size` payload bytes, so the walk stops once less
  // than a header remains. Only bytes 0-4 and 8-15 are compared, the fields this encoder is given
  // here.
  while (offset + kPacketHeaderSize <= stream.size()) {
    const uint8_t* h = &stream[offset];
    const uint32_t size = le32(h);
    // Seconds sit at offset 12 and the fraction at 8, both little-endian, the reverse of their
    // order in an NTP packet.
    const NtpTimestamp t{le32(h + 12), le32(h + 8)};
    const PacketHeader ours = encode_packet_header(PayloadType(h[4]), size, t);
    SCOPED_TRACE(packets);
    EXPECT_EQ(0, std::memcmp(ours.data(), h, 5));
    EXPECT_EQ(0, std::memcmp(ours.data() + 8, h + 8, 8));
    if (packets == 2) EXPECT_EQ(receiver_us(t) / 1000000, 993612u) << "seconds in the upper half";
    offset += kPacketHeaderSize + size;
    ++packets;
  }
  // A misread size anywhere would throw the walk off the packet boundaries and change this count.
  EXPECT_EQ(packets, 20);
}

TEST(PacketHeader, Fields) {
  struct Case {
    PayloadType type;
    uint32_t size;
    NtpTimestamp t;
    int width, height;
  } cases[] = {
      {PayloadType::heartbeat, 0, {0x01020304, 0x05060708}, 0, 0},
      {PayloadType::video, 0xA1B2C3D4, {0xE91A2B3C, 0xFFFFFFFF}, 0, 0},
      {PayloadType::codec_config, 34, {1, 2}, 1170, 2532},
  };
  for (const auto& c : cases) {
    // Width and height go in as 32-bit floats at offsets 40 and 44. The listed offsets must stay
    // zero; they cover the gaps between fields and the header's last byte.
    const PacketHeader h = encode_packet_header(c.type, c.size, c.t, c.width, c.height);
    EXPECT_EQ(le32(&h[0]), c.size);
    EXPECT_EQ(h[4], uint8_t(c.type));
    EXPECT_EQ(le32(&h[8]), c.t.fraction);
    EXPECT_EQ(le32(&h[12]), c.t.seconds);
    float w = 0, hh = 0;
    // memcpy reads the floats without unaligned or aliased access; it assumes the host uses the
    // same float layout as the header.
    std::memcpy(&w, &h[40], 4);
    std::memcpy(&hh, &h[44], 4);
    EXPECT_EQ(w, float(c.width));
    EXPECT_EQ(hh, float(c.height));
    for (std::size_t i : {5u, 6u, 7u, 16u, 39u, 48u, 127u}) EXPECT_EQ(h[i], 0) << i;
  }
}

TEST(PacketWriter, SendsWholePacketsAndReportsAClosedPeer) {
  int fds[2];
  // A stream socket pair lets the test read exactly what the writer sent: 128 + 5000 bytes for the
  // video packet plus 128 for the empty heartbeat, 5256 in all. recv may return only part of it,
  // hence the loop.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  PacketWriter writer(fds[0]);
  const std::vector<uint8_t> payload(5000, 0x5a);
  ASSERT_TRUE(writer.send(PayloadType::video, payload, {7, 9}));
  ASSERT_TRUE(writer.send(PayloadType::heartbeat, {}, {8, 0}));
  std::vector<uint8_t> got(128 + 5000 + 128);
  std::size_t have = 0;
  while (have < got.size()) {
    ssize_t n = recv(fds[1], got.data() + have, got.size() - have, 0);
    ASSERT_GT(n, 0);
    have += std::size_t(n);
  }
  EXPECT_EQ(le32(&got[0]), 5000u);
  EXPECT_EQ(got[128], 0x5a);
  EXPECT_EQ(got[128 + 4999], 0x5a);
  EXPECT_EQ(le32(&got[5128]), 0u);
  // The second header starts at 5128, and its type byte must be the heartbeat's value, 2.
  EXPECT_EQ(got[5128 + 4], 2);
  EXPECT_EQ(writer.bytes_sent(), got.size());

  // With the peer closed, the next send fails. The writer must report this through its return
  // value, ok() and error() without a SIGPIPE ending the test process.
  close(fds[1]);
  EXPECT_FALSE(writer.send(PayloadType::video, payload, {1, 0}));  // no SIGPIPE either
  EXPECT_FALSE(writer.ok());
  EXPECT_FALSE(writer.error().empty());
  close(fds[0]);
}

TEST(PacingClock, DueTimesFollowMediaTime) {
  using namespace std::chrono;
  // The first media time is due at the start, and later ones at the start plus their distance from
  // it: 5016667 - 5000000 gives 16667 µs. A time earlier than the previous one is due when the
  // previous one was.
  const auto start = PacingClock::Clock::time_point(seconds(100));
  PacingClock clock(start);
  struct Step {
    int64_t media_us;
    int64_t due_after_start_us;
  } steps[] = {
      {5000000, 0},        // the first time seen is due at the start, whatever its value
      {5016667, 16667},
      {5033333, 33333},
      {5020000, 33333},    // backwards: due at once, never before the previous packet
      {6000000, 1000000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.media_us);
    EXPECT_EQ(duration_cast<microseconds>(clock.due(s.media_us) - start).count(), s.due_after_start_us);
  }
}

TEST(NtpResponder, AnswersRequestsAndIgnoresGarbage) {
  NtpResponder responder;
  std::string error;
  // The responder binds an ephemeral loopback port, hence the nonzero-port check.
  ASSERT_TRUE(responder.start("127.0.0.1", error)) << error;
  ASSERT_NE(responder.port(), 0);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(responder.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto exchange = [&](const uint8_t* data, std::size_t size, uint8_t* reply) -> ssize_t {
    sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // Waits up to ten seconds for a reply; -1 means none came.
    if (poll(&p, 1, 10000) != 1) return -1;
    return recv(fd, reply, 64, 0);
  };
  uint8_t garbage[10] = {0x23};
  // The 10-byte datagram sent first must go unanswered, which the final count of 1 confirms.
  sendto(fd, garbage, sizeof garbage, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

  NtpPacket request{};
  request[0] = 0x23;
  // Byte 44 is the first byte of the transmit fraction, so it must come back at 28, the matching
  // byte of originate.
  request[44] = 0x42;
  uint8_t reply[64] = {};
  const uint64_t before = wall_clock_us();
  ASSERT_EQ(exchange(request.data(), request.size(), reply), 48);
  EXPECT_EQ(reply[0], 0x24);
  EXPECT_EQ(reply[28], 0x42) << "originate echoes our transmit";
  const uint64_t transmit = ntp_to_unix_us({be32(&reply[40]), be32(&reply[44])});
  // The reply's transmit time must not be earlier than `before`, with one microsecond of slack for
  // rounding in the conversion.
  EXPECT_GE(transmit + 1, before);
  responder.stop();  // joins the thread: its count is final
  EXPECT_EQ(responder.answered(), 1u) << "the short datagram got no answer";
  // A second stop after the thread has been joined must be harmless.
  responder.stop();
  close(fd);
}
