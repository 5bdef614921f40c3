// The control connection end to end: a real receiver on loopback, a client speaking RTSP to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <poll.h>

#include "air.h"
#include "receiver_client.h"
#include "receiver_plist.h"

using namespace receiver_test;

namespace {

// Each test gets a receiver started on loopback and a client already connected to its control
// port, so test bodies can assume a live connection; if either step fails, SetUp stops the test.
class ControlConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(receiver.get(), nullptr);
    uint16_t port = receiver.wait_port();
    // A zero port is treated as the receiver never listening, and connecting is not attempted.
    ASSERT_NE(port, 0);
    ASSERT_TRUE(client.connect(port));
  }

  // Sends raw bytes and waits until the receiver has taken them in one receive of their own.
  void send_alone(const std::string& bytes) {
    ASSERT_TRUE(client.send(bytes));
    // Waiting on the client's descriptor makes the next step start only after the receiver has
    // read these bytes. Without it, two sends could merge into one receive, and the tests about
    // one request per receive would be testing something else.
    ASSERT_TRUE(receiver.wait_consumed(client.fd()));
  }

  // The receiver still serves: an OPTIONS gets its reply, and it is the next reply to arrive.
  void expect_serving(int32_t cseq) {
    // Replies arrive in order on one stream, so a matching CSeq proves that earlier input left no
    // stray reply queued ahead of this one.
    ASSERT_TRUE(client.send_request("OPTIONS", "*", cseq));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cseq(), cseq) << reply->header;
  }

  // Declared before client, so the client is destroyed first and the receiver outlives the
  // connection.
  Receiver receiver;
  RtspClient client;
};

// A raw request and the exact reply bytes expected for it.
struct FixedCase {
  const char* request;
  const char* reply;  // header and body, byte for byte
};

// Rows are sent in order on one connection. Each row pins header order and spacing: for example,
// RECORD's latency header has no space after its colon, and OPTIONS puts CSeq before Public.
const FixedCase kFixedReplies[] = {
    {"GET_PARAMETER rtsp://127.0.0.1/stream RTSP/1.0\r\nContent-Type: text/parameters\r\nContent-Length: 8\r\n"
     "CSeq: 3\r\n\r\nvolume\r\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nContent-Type: text/parameters\r\nContent-Length: 18\r\n"
     "CSeq: 3\r\n\r\nvolume: 0.000000\r\n"},
    {"RECORD rtsp://127.0.0.1/stream RTSP/1.0\r\nCSeq: 4\r\n\r\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Latency:3750\r\nCSeq: 4\r\n\r\n"},
    {"SET_PARAMETER rtsp://127.0.0.1/stream RTSP/1.0\r\nContent-Type: text/parameters\r\nContent-Length: 14\r\n"
     "CSeq: 5\r\n\r\nvolume: -20.0\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 5\r\n\r\n"},
    {"POST /feedback RTSP/1.0\r\nCSeq: 6\r\n\r\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
     "Content-Type: application/x-apple-binary-plist\r\nContent-Length: 0\r\nCSeq: 6\r\n\r\n"},
    {"FLUSH rtsp://127.0.0.1/stream RTSP/1.0\r\nCSeq: 7\r\n\r\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 7\r\n\r\n"},
    {"OPTIONS * RTSP/1.0\r\nCSeq: 8\r\n\r\n",
     "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 8\r\nPublic: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, "
     "TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET\r\n\r\n"},
    // Header names in any letter case.
    {"FLUSH * RTSP/1.0\r\ncseq: 12\r\n\r\n", "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 12\r\n\r\n"},
    {"FLUSH * RTSP/1.0\r\nCSEQ: 13\r\n\r\n", "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 13\r\n\r\n"},
    // No CSeq at all: answered with 0.
    {"SET_PARAMETER * RTSP/1.0\r\n\r\n", "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 0\r\n\r\n"},
    // The method is compared by prefix: FLUSHALL is a FLUSH.
    {"FLUSHALL * RTSP/1.0\r\nCSeq: 14\r\n\r\n", "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: 14\r\n\r\n"},
};

TEST_F(ControlConnection, FixedRepliesByteForByte) {
  for (const FixedCase& row : kFixedReplies) {
    // Plain send rather than send_alone, since each reply is read before the next request goes
    // out. Comparing header plus body makes a wrong Content-Length show up as a byte difference.
    ASSERT_TRUE(client.send(row.request));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << row.request;
    EXPECT_EQ(reply->header + reply->body, row.reply) << row.request;
  }
}

TEST_F(ControlConnection, GetParameterWithInfoUriIsAnsweredAsInfo) {
  // With the /info URI, GET_PARAMETER is answered with the info property list instead of the
  // parameter reply, and the name is the fixture receiver's own.
  ASSERT_TRUE(client.send_request("GET_PARAMETER", "/info", 9));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->field("Content-Type"), "application/x-apple-binary-plist");
  EXPECT_EQ(reply->cseq(), 9);
  Plist info = from_binary(reply->body);
  ASSERT_TRUE(info);
  EXPECT_EQ(string_at(info.get(), "name"), "Lumavex");
}

TEST_F(ControlConnection, UnknownRequestsGetNoReplyAndTheConnectionStays) {
  const char* unknown[] = {
      "ANNOUNCE rtsp://127.0.0.1/stream RTSP/1.0\r\nCSeq: 1\r\n\r\n",
      "PAUSE rtsp://127.0.0.1/stream RTSP/1.0\r\nCSeq: 2\r\n\r\n",
      "POST /pair-setup RTSP/1.0\r\nCSeq: 3\r\n\r\n",
      "GET /server-info RTSP/1.0\r\nCSeq: 4\r\n\r\n",
      "get /info RTSP/1.0\r\nCSeq: 5\r\n\r\n",  // methods are compared with their letter case
  };
  // Counting starts at 100, so the OPTIONS probes use 101 to 105 and can never be confused with
  // the unknown requests' CSeq 1 to 5.
  int32_t cseq = 100;
  for (const char* request : unknown) {
    send_alone(request);
    expect_serving(++cseq);
  }
}

TEST_F(ControlConnection, RequestSplitOverTwoReceivesAnswersTheFirstPartOnly) {
  // The body is only split, never parsed whole, so here only its length matters.
  std::string body = setup_body(7000, std::nullopt);
  std::string header = "SET_PARAMETER * RTSP/1.0\r\nCSeq: 20\r\nContent-Type: application/x-apple-binary-plist\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Only ten body bytes arrive with the header, fewer than Content-Length declares, yet the
  // receiver still answers CSeq 20 from this first receive.
  send_alone(header + body.substr(0, 10));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->cseq(), 20);
  // The rest of the body is a request of its own that matches nothing.
  send_alone(body.substr(10));
  expect_serving(21);
}

TEST_F(ControlConnection, TwoRequestsInOneReceiveAnswerOnlyTheFirst) {
  // Both requests arrive in one receive. CSeq 31 is dropped, so the probe uses 32, and getting it
  // as the next reply proves that no answer to 31 is waiting.
  send_alone("FLUSH * RTSP/1.0\r\nCSeq: 30\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 31\r\n\r\n");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->cseq(), 30);
  expect_serving(32);
}

// answered says whether the receiver sends any reply to these bytes; what labels the case in
// failure traces.
struct BadInput {
  const char* what;
  std::string bytes;
  bool answered;
};

// Pads one header line with 'p' so the request is exactly size bytes. size must be at least the
// head and tail lengths combined. For 8192: head 41 plus tail 4 leaves 8147 padding bytes.
std::string request_of_exact_size(size_t size) {
  std::string head = "OPTIONS * RTSP/1.0\r\nCSeq: 41\r\nX-Padding: ";
  std::string tail = "\r\n\r\n";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// Starts with a NUL byte, so it is sent with an explicit length rather than as a C string.
constexpr char kGarbage[] = "\x00\xff\x13\n\n\r\x80 \x01\x02 bplist00\r\n\r\n\xfe";

TEST_F(ControlConnection, BadInputNeverStopsTheReceiver) {
  const BadInput cases[] = {
      {"a body that is not a property list",
       "SET_PARAMETER * RTSP/1.0\r\nCSeq: 41\r\nContent-Type: application/x-apple-binary-plist\r\n"
       "Content-Length: 12\r\n\r\nnot a plist!",
       true},
      {"a Content-Length larger than what arrived",
       "SET_PARAMETER * RTSP/1.0\r\nCSeq: 41\r\nContent-Type: application/x-apple-binary-plist\r\n"
       "Content-Length: 100000\r\n\r\nbplist00",
       true},
      {"a negative Content-Length",
       "SET_PARAMETER * RTSP/1.0\r\nCSeq: 41\r\nContent-Type: application/x-apple-binary-plist\r\n"
       "Content-Length: -5\r\n\r\nbplist00",
       true},
      {"a request of exactly 8192 bytes", request_of_exact_size(8192), true},
      {"binary garbage", std::string(kGarbage, sizeof kGarbage - 1), false},
      {"a request that starts with a space", " OPTIONS * RTSP/1.0\r\nCSeq: 41\r\n\r\n", false},
      {"a request line without spaces", "OPTIONS\r\nCSeq: 41\r\n\r\n", true},
  };
  // Each case is followed by an OPTIONS probe with a fresh CSeq from 201 upward, so a reply to an
  // unanswered case would be read in place of the probe's and fail the check.
  int32_t cseq = 200;
  for (const BadInput& input : cases) {
    SCOPED_TRACE(input.what);
    send_alone(input.bytes);
    if (input.answered) {
      auto reply = client.read_reply();
      ASSERT_TRUE(reply);
      // Only the Server header is compared; the status line and CSeq of these replies are not
      // pinned.
      EXPECT_EQ(reply->field("Server"), "AirTunes/211.3");
    }
    expect_serving(++cseq);
  }
  // After every case the instance still reports running, so bad input has not ended the control
  // thread.
  EXPECT_EQ(air_running(receiver.get()), 1);
}

TEST_F(ControlConnection, PeerCloseStopsTheReceiverForGood) {
  expect_serving(1);
  client.close();
  // The stop follows the close asynchronously, so it is waited for rather than checked at once.
  EXPECT_TRUE(eventually([&] { return air_running(receiver.get()) == 0; }));
  EXPECT_EQ(air_mirroring(receiver.get()), 0);

  // The control port still holds the connection in its backlog, but nothing accepts it.
  RtspClient second(air_control_port(receiver.get()));
  ASSERT_TRUE(second.send_request("OPTIONS", "*", 2));
  pollfd waiting{second.fd(), POLLIN, 0};
  // poll returning 0 after one second means the OPTIONS sat unread: the new connection was never
  // accepted.
  EXPECT_EQ(poll(&waiting, 1, 1000), 0);
}

TEST_F(ControlConnection, ReplyToAPeerThatHasGoneDoesNotEndTheProcess) {
  // The socket is closed before the reply can be read, so the receiver writes to a peer that has
  // gone. The process must survive that, and the receiver then stops as on any close.
  ASSERT_TRUE(client.send_request("GET", "/info", 1));
  client.close();
  EXPECT_TRUE(eventually([&] { return air_running(receiver.get()) == 0; }));
}

TEST_F(ControlConnection, NoFramesBeforeMirroringIsSetUp) {
  expect_serving(1);
  EXPECT_EQ(air_mirroring(receiver.get()), 0);
  // Before any mirroring session exists, air_next_frame returns -1 and does not touch its frame
  // argument, which may be null.
  EXPECT_EQ(air_next_frame(receiver.get(), nullptr), -1);
}

TEST_F(ControlConnection, DestroyWithAConnectedSilentSenderReturnsPromptly) {
  expect_serving(1);
  auto start = std::chrono::steady_clock::now();
  receiver.destroy();
  // The receive time-out is 5 s; the stop must wake the receive rather than wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(receiver.get(), nullptr);
  // The receiver closes its end of the connection, which the client sees once destroy has
  // returned.
  EXPECT_TRUE(client.wait_closed());
}

TEST(AirLifecycle, DestroyRightAfterCreateReturnsAndNullsThePointer) {
  // Repeated so that the stop meets the control thread at every stage of its start-up.
  for (int i = 0; i < 20; ++i) {
    air* instance = air_create(kHwaddr, "Lumavex", 1920, 1080, 60);
    ASSERT_NE(instance, nullptr);
    auto start = std::chrono::steady_clock::now();
    // air_destroy takes the pointer's address so it can null it, and each round must finish within
    // four seconds.
    air_destroy(&instance);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(instance, nullptr);
  }
}

TEST(AirLifecycle, NullArgumentsAreHarmless) {
  // Every entry point accepts null: destroy does nothing, and the queries report not running, not
  // mirroring and -1.
  air_destroy(nullptr);
  air* none = nullptr;
  air_destroy(&none);
  EXPECT_EQ(air_running(nullptr), 0);
  EXPECT_EQ(air_mirroring(nullptr), 0);
  EXPECT_EQ(air_next_frame(nullptr, nullptr), -1);
}

TEST(AirLifecycle, NamesOverTheLimitAreRefused) {
  std::string longest(AIR_NAME_MAX, 'n');
  air* fits = air_create(kHwaddr, longest.c_str(), 1920, 1080, 60);
  EXPECT_NE(fits, nullptr);
  air_destroy(&fits);
  std::string too_long(AIR_NAME_MAX + 1, 'n');
  // One byte past AIR_NAME_MAX makes air_create return null, so there is nothing to destroy.
  EXPECT_EQ(air_create(kHwaddr, too_long.c_str(), 1920, 1080, 60), nullptr);
}

}  // namespace
