// The control side of the sender: request formatting, reply reading (in any split), the property
// list bodies and the readers of the receiver's replies, and the client against a loopback peer
// that answers as the receiver does (header and body in two sends).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "control_bodies.h"
#include "rtsp_client.h"
#include "LibraryHandles.h"

using namespace lumavex::mirror;

namespace {

using lumavex::PlistPtr;

// root starts null, so bytes that are not a binary property list give an empty handle, which the
// tests check before use.
PlistPtr from_bin(const Bytes& b) {
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(b.data()), uint32_t(b.size()), &root);
  return PlistPtr(root);
}

// Turns a readable XML fixture into the binary form that the readers take. owned frees the tree
// when the function returns, and the binary buffer is copied out before plist_to_bin_free releases
// it.
Bytes bin_from_xml(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.c_str(), uint32_t(xml.size()), &root);
  PlistPtr owned(root);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  Bytes out(bin, bin + length);
  plist_to_bin_free(bin);
  return out;
}

// Wraps key and value elements in a complete property-list document whose root is a dict.
std::string dict_xml(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + inner + "</dict></plist>";
}

// v starts at 0, so the result stays 0 unless the call fills it.
uint64_t uint_at(plist_t dict, const char* key) {
  uint64_t v = 0;
  plist_get_uint_val(plist_dict_get_item(dict, key), &v);
  return v;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Request, OneBufferWithLengthAndType) {
  const Bytes body{1, 2, 3, 0, 5};
  const Bytes request = format_request("SETUP", "rtsp://127.0.0.1/mirror", 7, body);
  const std::string s(request.begin(), request.end());
  EXPECT_EQ(s.rfind("SETUP rtsp://127.0.0.1/mirror RTSP/1.0\r\n", 0), 0u);
  EXPECT_NE(s.find("\r\nCSeq: 7\r\n"), s.npos);
  EXPECT_NE(s.find("\r\nContent-Type: application/x-apple-binary-plist\r\n"), s.npos);
  // The length 5 counts the zero byte inside the body, so the body is not treated as a C string.
  EXPECT_NE(s.find("\r\nContent-Length: 5\r\n"), s.npos);
  // The last 9 bytes are the blank line's 4 bytes followed by the 5 body bytes. The explicit
  // length keeps the embedded zero in the expected string.
  EXPECT_EQ(s.substr(s.size() - 9), std::string("\r\n\r\n\x01\x02\x03\x00\x05", 9));

  // A request without a body carries no Content-Length and ends at the blank line.
  const Bytes bare = format_request("GET", "/info", 1);
  const std::string b(bare.begin(), bare.end());
  EXPECT_EQ(b.find("Content-Length"), b.npos);
  EXPECT_EQ(b.substr(b.size() - 4), "\r\n\r\n");
}

TEST(ReplyReader, AnySplitGivesTheSameReply) {
  const std::string reply =
      "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\ncontent-length: 6\r\nCSeq: 3\r\n\r\nbody!!";
  // A chunk of 1 feeds byte by byte, 7 cuts inside the status line, 66 stops just after "CSeq: "
  // in the last header line, and the full size feeds everything at once.
  for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(66), reply.size()}) {
    SCOPED_TRACE(chunk);
    ReplyReader reader;
    ReplyReader::Status status = ReplyReader::Status::need_more;
    for (std::size_t at = 0; at < reply.size(); at += chunk) {
      // Before every feed the status must still be need_more, so done may come only with the final
      // body byte.
      ASSERT_EQ(status, ReplyReader::Status::need_more);
      status = reader.feed(std::span(reinterpret_cast<const uint8_t*>(reply.data()) + at,
                                     std::min(chunk, reply.size() - at)));
    }
    ASSERT_EQ(status, ReplyReader::Status::done);
    EXPECT_EQ(reader.reply().status, 200);
    // Lower-case lookups find "CSeq" and "Server", and the lower-case content-length in the reply
    // still sizes the body.
    EXPECT_EQ(reader.reply().header("cseq"), "3");
    EXPECT_EQ(reader.reply().header("server"), "AirTunes/211.3");
    EXPECT_EQ(reader.reply().body, text("body!!"));
  }
}

TEST(ReplyReader, MalformedReplies) {
  struct Case {
    const char* name;
    std::string bytes;
    ReplyReader::Status status;
  } cases[] = {
      {"no length: no body", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", ReplyReader::Status::done},
      {"body still missing", "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab", ReplyReader::Status::need_more},
      {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n", ReplyReader::Status::error},
      {"no status code", "RTSP/1.0 OK\r\n\r\n", ReplyReader::Status::error},
      {"length not a number", "RTSP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", ReplyReader::Status::error},
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", ReplyReader::Status::error},
      {"length too large", "RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", ReplyReader::Status::error},
      {"endless header", "RTSP/1.0 200 OK\r\nX: " + std::string(ReplyReader::kMaxHead, 'a'),
       ReplyReader::Status::error},
  };
  // Each case is fed whole to a fresh reader. A header that passes kMaxHead without a blank line
  // is an error, not a wait for more, and 4294967296 is 2^32, one past what 32 bits hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader reader;
    EXPECT_EQ(reader.feed(text(c.bytes)), c.status);
  }
}

TEST(Bodies, SetupAndTeardownBodies) {
  SenderIdentity identity;
  auto timing = from_bin(setup_timing_body(50123, identity));
  ASSERT_TRUE(timing);
  EXPECT_EQ(uint_at(timing.get(), "timingPort"), 50123u);
  char* model = nullptr;
  plist_get_string_val(plist_dict_get_item(timing.get(), "model"), &model);
  ASSERT_TRUE(model);
  EXPECT_EQ(std::string(model), identity.model);
  // plist_get_string_val hands back an allocated copy, which the caller frees.
  free(model);
  EXPECT_FALSE(plist_dict_get_item(timing.get(), "streams")) << "the timing SETUP starts no stream";

  // Each stream body holds exactly one stream entry of the asked type and, unlike the timing body,
  // no timingPort.
  for (int type : {kStreamMirroring, kStreamAudio}) {
    SCOPED_TRACE(type);
    auto body = from_bin(stream_body(type));
    ASSERT_TRUE(body);
    plist_t streams = plist_dict_get_item(body.get(), "streams");
    ASSERT_EQ(plist_get_node_type(streams), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(streams), 1u);
    EXPECT_EQ(uint_at(plist_array_get_item(streams, 0), "type"), uint64_t(type));
    EXPECT_FALSE(plist_dict_get_item(body.get(), "timingPort"));
  }
}

TEST(Bodies, InfoDisplay) {
  const std::string display =
      "<key>height</key><integer>2532</integer><key>width</key><integer>1170</integer>"
      "<key>rotation</key><true/><key>refreshRate</key><real>0.016667</real>"
      "<key>maxFPS</key><integer>60</integer>";
  struct Case {
    const char* name;
    Bytes body;
    // The expected tuple is width, height and max_fps. rotation and refreshRate in the fixture are
    // not part of the result.
    std::optional<std::tuple<int, int, int>> expected;
  } cases[] = {
      {"receiver's reply",
       bin_from_xml(dict_xml("<key>name</key><string>Lumavex</string><key>displays</key><array><dict>" +
                             display + "</dict></array>")),
       std::tuple{1170, 2532, 60}},
      {"second display ignored",
       bin_from_xml(dict_xml("<key>displays</key><array><dict>" + display +
                             "</dict><dict><key>width</key><integer>1</integer></dict></array>")),
       std::tuple{1170, 2532, 60}},
      {"no maxFPS",
       bin_from_xml(dict_xml("<key>displays</key><array><dict><key>height</key><integer>2</integer>"
                             "<key>width</key><integer>2</integer></dict></array>")),
       std::nullopt},
      {"negative width",
       bin_from_xml(dict_xml("<key>displays</key><array><dict><key>height</key><integer>480</integer>"
                             "<key>width</key><integer>-640</integer><key>maxFPS</key><integer>30</integer>"
                             "</dict></array>")),
       std::nullopt},
      {"width as text",
       bin_from_xml(dict_xml("<key>displays</key><array><dict><key>height</key><integer>480</integer>"
                             "<key>width</key><string>640</string><key>maxFPS</key><integer>30</integer>"
                             "</dict></array>")),
       std::nullopt},
      {"empty displays", bin_from_xml(dict_xml("<key>displays</key><array/>")), std::nullopt},
      {"empty body (Content-Length: 0)", Bytes{}, std::nullopt},
      {"not a property list", text("bplist00garbage"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_info_display(c.body);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Values are compared only when a result exists; the assertion above has already made presence
    // match.
    if (got) EXPECT_EQ(std::tuple(got->width, got->height, got->max_fps), *c.expected);
  }
}

TEST(Bodies, SetupReplyPorts) {
  const Bytes video = bin_from_xml(dict_xml(
      "<key>streams</key><array><dict><key>type</key><integer>110</integer><key>dataPort</key>"
      "<integer>41234</integer></dict></array><key>timingPort</key><integer>5</integer>"));
  const Bytes audio = bin_from_xml(dict_xml(
      "<key>streams</key><array><dict><key>type</key><integer>96</integer><key>dataPort</key>"
      "<integer>40001</integer><key>controlPort</key><integer>40002</integer></dict></array>"));
  const Bytes zero_port = bin_from_xml(dict_xml(
      "<key>streams</key><array><dict><key>type</key><integer>110</integer><key>dataPort</key>"
      "<integer>0</integer></dict></array>"));
  const Bytes big_port = bin_from_xml(dict_xml(
      "<key>streams</key><array><dict><key>type</key><integer>110</integer><key>dataPort</key>"
      "<integer>65536</integer></dict></array>"));
  const Bytes audio_without_control = bin_from_xml(dict_xml(
      "<key>streams</key><array><dict><key>type</key><integer>96</integer><key>dataPort</key>"
      "<integer>40001</integer></dict></array>"));

  // A reply is read only for the stream type asked for. A port of 0 or 65536, one past the 16-bit
  // range, is rejected, as are an audio stream without controlPort and an empty body.
  auto v = parse_setup_reply(video, kStreamMirroring);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data_port, 41234);
  auto a = parse_setup_reply(audio, kStreamAudio);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data_port, 40001);
  EXPECT_EQ(a->control_port, 40002);
  EXPECT_FALSE(parse_setup_reply(video, kStreamAudio)) << "the reply is for another stream";
  EXPECT_FALSE(parse_setup_reply(zero_port, kStreamMirroring));
  EXPECT_FALSE(parse_setup_reply(big_port, kStreamMirroring));
  EXPECT_FALSE(parse_setup_reply(audio_without_control, kStreamAudio));
  EXPECT_FALSE(parse_setup_reply({}, kStreamMirroring));
}

// A peer that takes each request from a single receive, as the receiver does, and answers it
// with a header send and a body send.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    // addr is zeroed, so the port is 0 and the kernel picks a free loopback port, which
    // getsockname then reads back.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 1);
  }
  ~LoopbackPeer() {
    // Joins the server thread if finish was not called, before the listener it accepts on is
    // closed.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

  // Serves `replies` (header, body) one per received request; records each receive.
  void serve(std::vector<std::pair<std::string, std::string>> replies) {
    // replies is copied into the thread. received_ is written only by that thread until finish
    // joins it.
    thread_ = std::thread([this, replies] {
      int conn = accept(listener_, nullptr, nullptr);
      for (const auto& [head, body] : replies) {
        char buffer[8192] = {};
        // One recv per request: a client that sent a request in two pieces would get the next
        // reply to its second piece.
        ssize_t n = recv(conn, buffer, sizeof buffer, 0);
        // The client closing, or a failed receive, ends serving early.
        if (n <= 0) break;
        received_.emplace_back(buffer, std::size_t(n));
        send(conn, head.data(), head.size(), 0);
        if (!body.empty()) {
          // Yielding between the sends lets the body arrive apart from the header, so the client
          // has to wait for Content-Length bytes.
          std::this_thread::yield();
          send(conn, body.data(), body.size(), 0);
        }
      }
      // With no replies, serve accepts and closes at once; the closing-peer test relies on this.
      close(conn);
    });
  }
  std::vector<std::string> finish() {
    // Joining first means received_ is complete and no longer being written when it is copied out.
    thread_.join();
    return received_;
  }

 private:
  int listener_;
  uint16_t port_;
  std::thread thread_;
  std::vector<std::string> received_;
};

TEST(RtspClient, RequestsInOrderWithWholeReplies) {
  LoopbackPeer peer;
  const std::string info_body = "0123456789";
  peer.serve({{"RTSP/1.0 200 OK\r\nContent-Length: 10\r\nCSeq: 1\r\n\r\n", info_body},
              {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", ""},
              {"RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n", ""}});
  std::string error;
  auto client = RtspClient::connect("127.0.0.1", peer.port(), error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(client->peer_address(), "127.0.0.1");
  EXPECT_EQ(client->local_address(), "127.0.0.1");

  auto info = client->request("GET", "/info", {}, error);
  ASSERT_TRUE(info) << error;
  // The reply's body is whole even though the peer sent it after the header in a separate send.
  EXPECT_EQ(info->body, text(info_body)) << "the body came in a second send";
  const Bytes body = stream_body(kStreamMirroring);
  ASSERT_TRUE(client->request("SETUP", "rtsp://127.0.0.1/mirror", body, error)) << error;
  EXPECT_FALSE(client->request("RECORD", "rtsp://127.0.0.1/mirror", {}, error));
  EXPECT_NE(error.find("CSeq 7"), std::string::npos) << error;

  const auto received = peer.finish();
  ASSERT_EQ(received.size(), 3u);
  // Sequence numbers start at 1 and rise by one per request, since the third receive carries CSeq
  // 3.
  EXPECT_EQ(received[0].rfind("GET /info RTSP/1.0\r\nCSeq: 1\r\n", 0), 0u);
  EXPECT_NE(received[1].find("CSeq: 2\r\n"), std::string::npos);
  // The body ends the second receive, so the client sent header and body as one buffer.
  EXPECT_EQ(received[1].substr(received[1].size() - body.size()), std::string(body.begin(), body.end()))
      << "header and body arrived in one receive";
  EXPECT_NE(received[2].find("CSeq: 3\r\n"), std::string::npos);
}

TEST(RtspClient, PeerClosingBeforeReplyIsAnError) {
  LoopbackPeer peer;
  peer.serve({});
  std::string error;
  auto client = RtspClient::connect("127.0.0.1", peer.port(), error);
  ASSERT_TRUE(client) << error;
  // Joining here makes sure the peer has closed the connection before the request goes out.
  peer.finish();
  EXPECT_FALSE(client->request("GET", "/info", {}, error));
  EXPECT_FALSE(error.empty());
}

TEST(RtspClient, NothingListening) {
  // A port that was bound and released: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  // Closing releases the kernel-chosen port, so a connect to it is refused.
  close(fd);
  const uint16_t port = ntohs(addr.sin_port);
  std::string error;
  EXPECT_FALSE(RtspClient::connect("127.0.0.1", port, error));
  // The error reads "cannot connect to", then host:port, then the system's text for the failure.
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}
