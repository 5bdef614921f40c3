// The session as a receiver sees it, against a scripted loopback receiver: the order and content
// of the control requests, the answer on the timing port, and the packets on the data connection
// (heartbeat first, a configuration before the first picture and at every change, picture times
// carried exactly through the header timestamps, heartbeats while pacing in real time).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mirror_session.h"

using namespace lumavex::mirror;

namespace {

// Binds to the loopback address with port 0, so the system picks a free port; getsockname then
// reads that port back into `port`. Only stream sockets are put into listening, since the datagram
// socket for the timing request just sends and receives.
int listen_loopback(uint16_t& port, int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  if (type == SOCK_STREAM) listen(fd, 1);
  return fd;
}

// Loops because a stream recv may return fewer bytes than asked for. Returns false on end of
// stream or on error, which is how the data reader notices that the sender has closed the
// connection.
bool recv_exactly(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// Wraps `inner` in a top-level dict and converts the XML to the binary plist form that the replies
// carry.
Bytes binary_plist(const std::string& inner) {
  const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + inner + "</dict></plist>";
  plist_t root = nullptr;
  plist_from_xml(xml.c_str(), uint32_t(xml.size()), &root);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  Bytes out(bin, bin + length);
  plist_to_bin_free(bin);
  plist_free(root);
  return out;
}

// A result of 0 stands for several things: a body that does not parse, no `streams` array, an
// empty array, or a missing key. Callers therefore treat 0 as absent. With `in_first_stream`, the
// key is looked up in streams[0] rather than in the top-level dict.
uint64_t body_uint(const std::string& body, const char* key, bool in_first_stream) {
  plist_t root = nullptr;
  plist_from_bin(body.data(), uint32_t(body.size()), &root);
  if (!root) return 0;
  plist_t dict = root;
  if (in_first_stream) {
    plist_t streams = plist_dict_get_item(root, "streams");
    dict = streams && plist_array_get_size(streams) ? plist_array_get_item(streams, 0) : nullptr;
  }
  uint64_t value = 0;
  if (dict && plist_dict_get_item(dict, key)) plist_get_uint_val(plist_dict_get_item(dict, key), &value);
  plist_free(root);
  return value;
}

struct Request {
  std::string method;
  int cseq = 0;
  std::string body;
};

struct Packet {
  uint8_t type;
  // Worked example: seconds 2 with fraction 0x80000000 gives 2000000 + 500000 = 2500000 us.
  uint64_t time_us;  // as the receiver computes it from the header
  Bytes payload;
};

// Answers the control requests the way the receiver does (header and body in two sends), asks the
// sender's timing port once, and records everything the sender sends.
class ScriptedReceiver {
 public:
  // Both listeners are bound before the threads start, so `port()` and `data_port_` are valid once
  // construction returns. Each thread accepts a single connection.
  ScriptedReceiver() {
    control_ = listen_loopback(control_port_);
    data_ = listen_loopback(data_port_);
    control_thread_ = std::thread([this] { serve_control(); });
    data_thread_ = std::thread([this] { read_data(); });
  }
  // Joins before closing the listeners, so neither thread is left using a socket that has already
  // been closed.
  ~ScriptedReceiver() {
    finish();
    close(control_);
    close(data_);
  }
  // Waits until the sender has closed both connections; what was recorded is then complete.
  void finish() {
    // Each thread ends only when its recv sees the peer close. This call therefore blocks until
    // the session has dropped both connections.
    if (control_thread_.joinable()) control_thread_.join();
    if (data_thread_.joinable()) data_thread_.join();
  }
  uint16_t port() const { return control_port_; }

  // These fields are written by the two threads without a lock. They should be read only after
  // `finish()` has joined them.
  std::vector<Request> requests;
  std::vector<Packet> packets;
  int ntp_reply_size = -1;
  bool ntp_originate_echoed = false;

 private:
  // Sends the head and the body in two separate send calls, so the sender must join a reply that
  // arrives in pieces. Content-Type and Content-Length appear only when there is a body.
  void reply(int fd, int cseq, const Bytes& body = {}) {
    std::string head = "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\n";
    if (!body.empty()) head += "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    head += "CSeq: " + std::to_string(cseq) + "\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    if (!body.empty()) send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  }

  // Bytes 40 and 47 of the request are set as markers. A 48-byte answer counts as echoing them
  // only if they come back at bytes 24 and 31. This runs before the SETUP reply is sent, so the
  // sender's timing port must already answer while it waits for that reply. The poll gives it 10
  // s, and on timeout `ntp_reply_size` stays -1.
  void ask_timing_port(uint16_t port) {
    uint16_t own = 0;
    int fd = listen_loopback(own, SOCK_DGRAM);
    uint8_t request[48] = {0x23};
    request[40] = 0xaa;
    request[47] = 0x55;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) {
      uint8_t answer[64];
      ntp_reply_size = int(recv(fd, answer, sizeof answer, 0));
      ntp_originate_echoed = ntp_reply_size == 48 && answer[24] == 0xaa && answer[31] == 0x55;
    }
    close(fd);
  }

  void serve_control() {
    int fd = accept(control_, nullptr, nullptr);
    char buffer[8192];
    for (;;) {
      // Each recv is parsed as one whole request: the method is the text before the first space,
      // the CSeq comes from its header, and the body is everything after the blank line.
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const std::string text(buffer, std::size_t(n));
      Request r;
      r.method = text.substr(0, text.find(' '));
      const auto cseq = text.find("CSeq: ");
      r.cseq = cseq == text.npos ? 0 : std::stoi(text.substr(cseq + 6));
      const auto blank = text.find("\r\n\r\n");
      r.body = blank == text.npos ? "" : text.substr(blank + 4);
      requests.push_back(r);
      // The advertised display is 64 by 48 at maxFPS 30, which the first test checks through
      // `display()`.
      if (r.method == "GET") {
        reply(fd, r.cseq, binary_plist("<key>displays</key><array><dict><key>width</key><integer>64</integer>"
                                       "<key>height</key><integer>48</integer><key>maxFPS</key><integer>30</integer>"
                                       "</dict></array>"));
      } else if (r.method == "SETUP" && body_uint(r.body, "timingPort", false)) {
        ask_timing_port(uint16_t(body_uint(r.body, "timingPort", false)));
        reply(fd, r.cseq);
      } else if (r.method == "SETUP" && body_uint(r.body, "type", true) == 110) {
        reply(fd, r.cseq, binary_plist("<key>streams</key><array><dict><key>type</key><integer>110</integer>"
                                       "<key>dataPort</key><integer>" + std::to_string(data_port_) +
                                       "</integer></dict></array>"));
      } else if (r.method == "SETUP") {
        reply(fd, r.cseq, binary_plist("<key>streams</key><array><dict><key>type</key><integer>96</integer>"
                                       "<key>dataPort</key><integer>40001</integer><key>controlPort</key>"
                                       "<integer>40002</integer></dict></array>"));
      } else {
        reply(fd, r.cseq);
      }
    }
    close(fd);
  }

  void read_data() {
    int fd = accept(data_, nullptr, nullptr);
    uint8_t header[128];
    // Each packet is a 128-byte header followed by `size` payload bytes. The loop stops on a short
    // header or a short payload, so a truncated last packet is not recorded.
    while (recv_exactly(fd, header, sizeof header)) {
      uint32_t size, fraction, seconds;
      std::memcpy(&size, header, 4);  // little-endian host, as the wire
      std::memcpy(&fraction, header + 8, 4);
      std::memcpy(&seconds, header + 12, 4);
      // The packet type comes from header byte 4. The time is built from the 32-bit fraction and
      // seconds fields using the conversion noted on Packet.
      Packet p{header[4], uint64_t(seconds) * 1000000 + ((uint64_t(fraction) * 1000000) >> 32), Bytes(size)};
      if (size && !recv_exactly(fd, p.payload.data(), size)) break;
      packets.push_back(std::move(p));
    }
    close(fd);
  }

  int control_, data_;
  uint16_t control_port_ = 0, data_port_ = 0;
  std::thread control_thread_, data_thread_;
};

// Access units from a script; `config` is the avcC it announces.
class ScriptedSource final : public VideoSource {
 public:
  // Every unit carries a payload whose last byte is the low byte of its time, and both of its
  // times are set to that same value `t`. This lets the tests tie packets back to scripted times.
  ScriptedSource(Bytes config, std::vector<int64_t> times_us) : config_(std::move(config)) {
    for (auto t : times_us) units_.push_back({Bytes{0, 0, 0, 2, 0x65, uint8_t(t)}, t, t});
  }
  // Returns the units in script order, then nullopt once they run out.
  std::optional<AccessUnit> next() override {
    if (units_.empty()) return std::nullopt;
    auto unit = units_.front();
    units_.pop_front();
    return unit;
  }
  const Bytes& config() const override { return config_; }
  int width() const override { return 64; }
  int height() const override { return 48; }

 private:
  Bytes config_;
  std::deque<AccessUnit> units_;
};

}  // namespace

TEST(MirrorSession, RequestsAndPacketsInOrder) {
  std::vector<Packet> packets;
  std::vector<Request> requests;
  {
    ScriptedReceiver receiver;
    std::string error;
    auto session = MirrorSession::connect("127.0.0.1", receiver.port(), error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->display());
    EXPECT_EQ(session->display()->width, 64);
    EXPECT_EQ(session->display()->max_fps, 30);
    ASSERT_TRUE(session->setup(SenderIdentity{}, error)) << error;
    std::vector<std::unique_ptr<VideoSource>> sources;
    // The first source's times start at 1000 us, not at 0. The checks below therefore measure
    // times relative to the receiver's base, not as absolute values.
    sources.push_back(std::make_unique<ScriptedSource>(Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}, std::vector<int64_t>{1000, 34333, 67667}));
    sources.push_back(std::make_unique<ScriptedSource>(Bytes{1, 0x64, 0, 0x28, 0xff, 0xe0, 0}, std::vector<int64_t>{0, 33333}));
    // The first option is the one the pacing test sets to true, while this test runs unpaced. Both
    // 0s leave the limits off, and the seconds limit is the one tested further below.
    const StreamResult result = session->stream(sources, StreamOptions{false, 0, 0});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.frames, 5u);
    EXPECT_EQ(result.configs, 2u);
    ASSERT_TRUE(session->teardown(error)) << error;
    // Dropping the session closes both connections, which lets `finish()` return. Reading the
    // fields before the join would race with the threads.
    session.reset();
    receiver.finish();
    EXPECT_EQ(receiver.ntp_reply_size, 48);
    EXPECT_TRUE(receiver.ntp_originate_echoed);
    packets = receiver.packets;
    requests = receiver.requests;
  }

  // A `value` of 0 only asks that the key be present and non-zero in the top-level dict. A
  // non-zero value must equal the key's value in streams[0].
  struct Expected {
    const char* method;
    const char* key;  // a key the body carries (in streams[0] for "type")
    uint64_t value;
  } expected[] = {{"GET", nullptr, 0},      {"SETUP", "timingPort", 0}, {"SETUP", "type", 110},
                  {"SETUP", "type", 96},    {"RECORD", nullptr, 0},     {"TEARDOWN", "type", 96},
                  {"TEARDOWN", "type", 110}};  // the mirroring torn down last
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, expected[i].method);
    // CSeq values must count up from 1 without gaps across all seven requests.
    EXPECT_EQ(requests[i].cseq, int(i) + 1);
    if (expected[i].key && expected[i].value)
      EXPECT_EQ(body_uint(requests[i].body, expected[i].key, true), expected[i].value);
    if (expected[i].key && !expected[i].value) EXPECT_NE(body_uint(requests[i].body, expected[i].key, false), 0u);
  }

  // heartbeat, config A, 3 pictures, config B, 2 pictures.
  std::vector<uint8_t> types;
  for (const auto& p : packets) types.push_back(p.type);
  ASSERT_EQ(types, (std::vector<uint8_t>{2, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(packets[0].payload.empty());
  EXPECT_EQ(packets[1].payload, (Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}));
  EXPECT_EQ(packets[5].payload, (Bytes{1, 0x64, 0, 0x28, 0xff, 0xe0, 0}));
  const uint64_t base = packets[1].time_us;  // the receiver's base: the first packet with a payload
  EXPECT_EQ(packets[2].time_us - base, 0u) << "the configuration carries the first picture's time";
  // Scripted times 1000 and 34333 give 34333 − 1000 = 33333, and 67667 − 1000 = 66667 on the next
  // line.
  EXPECT_EQ(packets[3].time_us - base, 33333u);
  EXPECT_EQ(packets[4].time_us - base, 66667u);
  // The second source goes on one frame step (the last one seen, 33334 us) after the first
  // source's last picture.
  EXPECT_EQ(packets[5].time_us - base, 100001u);
  // The second source's times 0 and 33333 are shifted by 100001. This gives 100001 and 133334, and
  // its configuration takes its first picture's time.
  EXPECT_EQ(packets[6].time_us - base, 100001u);
  EXPECT_EQ(packets[7].time_us - base, 133334u);
  // The last byte of the payload is 67667 mod 256, which is 83. This confirms that packet 4 is the
  // third picture from the first source.
  EXPECT_EQ(packets[4].payload, (Bytes{0, 0, 0, 2, 0x65, uint8_t(67667)}));
}

TEST(MirrorSession, HeartbeatsWhilePacing) {
  std::vector<Packet> packets;
  {
    ScriptedReceiver receiver;
    std::string error;
    auto session = MirrorSession::connect("127.0.0.1", receiver.port(), error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->setup(SenderIdentity{}, error)) << error;
    std::vector<int64_t> times;
    // The last picture is due at 2.4 s, so with real-time pacing the stream lasts at least that
    // long.
    for (int i = 0; i < 25; ++i) times.push_back(i * 100000);  // 2.5 s at 10 fps
    std::vector<std::unique_ptr<VideoSource>> sources;
    sources.push_back(std::make_unique<ScriptedSource>(Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}, times));
    const StreamResult result = session->stream(sources, StreamOptions{true, 0, 0});
    EXPECT_EQ(result.frames, 25u);
    ASSERT_TRUE(session->teardown(error)) << error;
    session.reset();
    receiver.finish();
    packets = receiver.packets;
  }
  // Real-time pacing spreads the pictures over 2.4 s at least, so heartbeats were due at 0, 1
  // and 2 s; each lies between the pictures due around it.
  std::size_t heartbeats = 0;
  for (const auto& p : packets) heartbeats += p.type == 2;
  EXPECT_GE(heartbeats, 3u);
  // The first packet must be a heartbeat, even when pacing.
  EXPECT_EQ(packets.front().type, 2);
}

TEST(MirrorSession, SecondsLimitStopsTheStream) {
  ScriptedReceiver receiver;
  std::string error;
  auto session = MirrorSession::connect("127.0.0.1", receiver.port(), error);
  ASSERT_TRUE(session) << error;
  ASSERT_TRUE(session->setup(SenderIdentity{}, error)) << error;
  std::vector<int64_t> times;
  // Times run from 5.0 s to 7.9 s in steps of 100 ms.
  for (int i = 0; i < 30; ++i) times.push_back(5000000 + i * 100000);
  std::vector<std::unique_ptr<VideoSource>> sources;
  sources.push_back(std::make_unique<ScriptedSource>(Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}, times));
  // 1 s of media from a source whose times start at 5 s: pictures 0..9.
  const StreamResult result = session->stream(sources, StreamOptions{false, 1.0, 0});
  // Times 5.0 to 5.9 s fall within the 1 s limit measured from the first picture, while 6.0 s
  // already stops the stream.
  EXPECT_EQ(result.frames, 10u);
  EXPECT_TRUE(session->teardown(error)) << error;
}

namespace {

// A screen that changed once, at the start, and then stays still.
class StillScreen final : public VideoSource {
 public:
  // Hands out the same picture on every call and records that a picture was taken.
  std::optional<AccessUnit> next() override {
    taken_ = true;
    return AccessUnit{Bytes{0, 0, 0, 2, 0x65, 1}, 0, 0};
  }
  // Reports one picture ready before the first `next()`. After that it sleeps until the deadline
  // and reports none, so the stream can wake only at the deadlines it sets itself.
  bool wait_for_picture(std::chrono::steady_clock::time_point deadline) override {
    if (!taken_) return true;
    std::this_thread::sleep_until(deadline);
    return false;
  }
  const Bytes& config() const override { return config_; }
  int width() const override { return 64; }
  int height() const override { return 48; }

 private:
  Bytes config_{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0};
  bool taken_ = false;
};

}  // namespace

TEST(MirrorSession, StillScreenSendsHeartbeatsAndStopsOnTime) {
  std::vector<Packet> packets;
  StreamResult result;
  {
    ScriptedReceiver receiver;
    std::string error;
    auto session = MirrorSession::connect("127.0.0.1", receiver.port(), error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->setup(SenderIdentity{}, error)) << error;
    std::vector<std::unique_ptr<VideoSource>> sources;
    sources.push_back(std::make_unique<StillScreen>());
    // Paced with a 2.5 s limit. This source never reports a second picture, so the stream can end
    // only through that limit.
    result = session->stream(sources, StreamOptions{true, 2.5, 0});
    ASSERT_TRUE(session->teardown(error)) << error;
    session.reset();
    receiver.finish();
    packets = receiver.packets;
  }
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.frames, 1u);
  // --seconds ends the stream although no picture came to be checked against it.
  EXPECT_GE(result.seconds, 2.5);
  // heartbeat, configuration, the one picture, then heartbeats at 1 and 2 s.
  std::vector<uint8_t> types;
  for (const auto& p : packets) types.push_back(p.type);
  // Exactly two heartbeats follow the picture, so none is sent at the 2.5 s stop.
  EXPECT_EQ(types, (std::vector<uint8_t>{2, 1, 0, 2, 2}));
}
