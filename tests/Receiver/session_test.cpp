// SETUP and TEARDOWN end to end, the timing exchange they start, and the route hook they drive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "air.h"
#include "receiver_client.h"
#include "receiver_mirror_packets.h"
#include "receiver_plist.h"

using namespace receiver_test;

namespace {

// The sender's end of the timing exchange: a UDP socket on loopback.
class TimingPeer {
 public:
  // Binding with port 0 lets the kernel choose a free loopback port, which getsockname then reads
  // back so SETUP can name it as the timing port.
  TimingPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TimingPeer() { close(fd_); }
  uint16_t port() const { return port_; }

  // The arrival time is kept so tests can measure how far apart the receiver paces its requests.
  struct Request {
    std::string bytes;
    uint16_t from_port = 0;
    std::chrono::steady_clock::time_point at;
  };
  // The next request within the deadline; answered at once when `reply` is set.
  std::optional<Request> next(bool reply) {
    // Waits up to kDeadline and gives nullopt on timeout or a receive error; larger datagrams are
    // cut to 256 bytes.
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(kDeadline.count())) <= 0) return std::nullopt;
    char buffer[256];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t received = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0) return std::nullopt;
    Request request{std::string(buffer, static_cast<size_t>(received)), ntohs(from.sin_port),
                    std::chrono::steady_clock::now()};
    // Echoing the request back to its source port serves as the reply; with `reply` false the
    // receiver's timing thread is left waiting.
    if (reply) sendto(fd_, buffer, static_cast<size_t>(received), 0, reinterpret_cast<sockaddr*>(&from), length);
    return request;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Records what the route callback reports about mirroring (the end of the control side, told
// after it, is counted apart). The callback also asks the receiver whether it mirrors, as the
// platform layer does: that deadlocks if the hook is called under the instance lock, and must
// agree with the news.
class RouteEvents {
 public:
  // Sets the instance the hook queries; nullptr stops the queries, which TearDown does before the
  // receiver member is destroyed.
  void watch(air* instance) { instance_.store(instance); }
  bool agreed() const { return agreed_.load(); }
  // True only once the recorded list equals `expected` exactly, in order; false when kDeadline
  // passes first.
  bool wait_for(const std::vector<int>& expected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return events_ == expected; });
  }
  std::vector<int> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  int connectionsEnded() {
    std::lock_guard guard(mutex_);
    return connections_ended_;
  }

  // Connection-ended news only bumps its own counter and never enters `events_`; every other event
  // is stored as 1 for started and 0 otherwise.
  static void hook(air_route_event event, void* context) {
    auto* self = static_cast<RouteEvents*>(context);
    if (event == AIR_ROUTE_CONNECTION_ENDED) {
      std::lock_guard guard(self->mutex_);
      ++self->connections_ended_;
      self->changed_.notify_all();
      return;
    }
    const int mirroring = event == AIR_ROUTE_MIRRORING_STARTED ? 1 : 0;
    // After a TEARDOWN the side is gone; after a lost connection it stays until air_destroy.
    if (air* instance = self->instance_.load(); instance && mirroring == 1 && air_mirroring(instance) != 1) {
      self->agreed_.store(false);
    }
    std::lock_guard guard(self->mutex_);
    self->events_.push_back(mirroring);
    self->changed_.notify_all();
  }
  std::atomic<air*> instance_{nullptr};
  std::atomic<bool> agreed_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> events_;
  int connections_ended_ = 0;
};

class Session : public ::testing::Test {
 protected:
  void TearDown() override {
    routes.watch(nullptr);
    // Any started event the receiver itself did not confirm during the test fails here.
    EXPECT_TRUE(routes.agreed());
  }

  // The control client connects only after the receiver reports its port; a zero port stops the
  // test.
  void SetUp() override {
    ASSERT_NE(receiver.get(), nullptr);
    routes.watch(receiver.get());
    control_port = receiver.wait_port();
    ASSERT_NE(control_port, 0);
    ASSERT_TRUE(client.connect(control_port));
  }

  // Returns nullopt when sending fails or no reply can be read, so callers can ASSERT on the
  // result directly.
  std::optional<Reply> setup(int32_t cseq, std::optional<uint64_t> timing_port, std::optional<uint64_t> type,
                             std::optional<std::string> model = std::nullopt) {
    if (!client.send_request("SETUP", "rtsp://127.0.0.1/1", cseq, setup_body(timing_port, type, model))) {
      return std::nullopt;
    }
    return client.read_reply();
  }

  std::optional<Reply> teardown(int32_t cseq, std::optional<uint64_t> type) {
    // Without a type, TEARDOWN carries an empty body instead of a plist.
    std::string body = type ? setup_body(std::nullopt, type) : std::string();
    if (!client.send_request("TEARDOWN", "rtsp://127.0.0.1/1", cseq, body)) return std::nullopt;
    return client.read_reply();
  }

  // The exact SETUP reply header, compared byte for byte, so header order and the Content-Length
  // value both matter.
  static std::string setup_header(size_t length, int32_t cseq) {
    return "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
           "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " +
           std::to_string(length) + "\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
  }

  RouteEvents routes;  // made before the receiver that tells it, gone after it
  // Name, a 854x480 display at 30 fps, and the route hook with `routes` as its context.
  Receiver receiver{"Lumavex", 854, 480, 30, &RouteEvents::hook, &routes};
  RtspClient client;
  TimingPeer peer;
  uint16_t control_port = 0;
};

bool tcp_port_accepts(uint16_t port) {
  // A bare connect attempt: true only while something listens on the port.
  RtspClient probe;
  return probe.connect(port);
}

TEST_F(Session, TimingOnlyRepliesWithoutBodyAndStartsTheExchange) {
  // Stderr is captured because a SETUP without a stream type logs the invalid type 0, yet it still
  // starts the timing exchange and no mirroring.
  testing::internal::CaptureStderr();
  auto reply = setup(2, peer.port(), std::nullopt);
  std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header, setup_header(0, 2));
  EXPECT_TRUE(reply->body.empty());
  EXPECT_NE(errors.find("invalid stream type to setup 0\n"), std::string::npos) << errors;
  EXPECT_TRUE(peer.next(true));
  EXPECT_EQ(air_mirroring(receiver.get()), 0);
}

TEST_F(Session, MirroringWithoutTimingPortNamesOnlyTheStream) {
  auto reply = setup(3, std::nullopt, 110);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header, setup_header(reply->body.size(), 3));
  Plist body = from_binary(reply->body);
  ASSERT_TRUE(body);
  // With no timing port, only "streams" appears, with exactly "type" and "dataPort" in that order.
  EXPECT_EQ(keys_of(body.get()), std::vector<std::string>{"streams"});
  plist_t stream = first_of(body.get(), "streams");
  EXPECT_EQ(keys_of(stream), (std::vector<std::string>{"type", "dataPort"}));
  EXPECT_EQ(uint_at(stream, "type"), 110u);
  uint16_t data_port = static_cast<uint16_t>(uint_at(stream, "dataPort").value_or(0));
  EXPECT_NE(data_port, 0);
  EXPECT_TRUE(tcp_port_accepts(data_port));
  EXPECT_EQ(air_mirroring(receiver.get()), 1);
  EXPECT_TRUE(routes.wait_for({1}));
}

TEST_F(Session, MirroringWithTimingPortNamesTheTimingAndEventPorts) {
  auto reply = setup(4, peer.port(), 110);
  ASSERT_TRUE(reply);
  Plist body = from_binary(reply->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(keys_of(body.get()), (std::vector<std::string>{"streams", "timingPort", "eventPort"}));
  // eventPort repeats the control port the client is connected to.
  EXPECT_EQ(uint_at(body.get(), "eventPort"), control_port);
  uint64_t timing_port = uint_at(body.get(), "timingPort").value_or(0);
  EXPECT_NE(timing_port, 0u);
  // The requests come from the port the reply named.
  auto request = peer.next(true);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->from_port, timing_port);
}

// The receive queue of a UDP socket bound to 127.0.0.1:port, from /proc/net/udp; -1 if none.
long udp_receive_queue(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // The fifth field is "tx_queue:rx_queue" in hex; the part after the colon is the receive
    // queue.
    if (local == wanted) return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

TEST_F(Session, AudioNamesTwoUdpPortsThatDrainDatagrams) {
  auto reply = setup(5, std::nullopt, 96);
  ASSERT_TRUE(reply);
  Plist body = from_binary(reply->body);
  plist_t stream = first_of(body.get(), "streams");
  EXPECT_EQ(keys_of(stream), (std::vector<std::string>{"type", "dataPort", "controlPort"}));
  EXPECT_EQ(uint_at(stream, "type"), 96u);
  uint16_t data_port = static_cast<uint16_t>(uint_at(stream, "dataPort").value_or(0));
  uint16_t control = static_cast<uint16_t>(uint_at(stream, "controlPort").value_or(0));
  EXPECT_NE(data_port, 0);
  EXPECT_NE(control, 0);
  EXPECT_NE(data_port, control);
  EXPECT_EQ(air_mirroring(receiver.get()), 0);

  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  for (uint16_t port : {data_port, control}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const char datagram[512] = {};
    // Twenty 512-byte datagrams per port; a queue that returns to 0 shows the receiver reads and
    // drops them.
    for (int i = 0; i < 20; ++i) sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // -1 would mean no socket is bound on that loopback port at all.
    EXPECT_NE(udp_receive_queue(port), -1) << port;
    EXPECT_TRUE(eventually([&] { return udp_receive_queue(port) == 0; })) << port;
  }
  close(sender);
}

TEST_F(Session, SecondMirroringSetupReplacesTheFirst) {
  auto first = setup(6, std::nullopt, 110);
  ASSERT_TRUE(first);
  uint64_t first_port = uint_at(first_of(from_binary(first->body).get(), "streams"), "dataPort").value_or(0);
  auto second = setup(7, std::nullopt, 110);
  ASSERT_TRUE(second);
  uint64_t second_port = uint_at(first_of(from_binary(second->body).get(), "streams"), "dataPort").value_or(0);
  EXPECT_NE(second_port, 0u);
  EXPECT_NE(second_port, first_port);
  // The first data port must stop accepting once the second SETUP replaces it.
  EXPECT_FALSE(tcp_port_accepts(static_cast<uint16_t>(first_port)));
  EXPECT_TRUE(tcp_port_accepts(static_cast<uint16_t>(second_port)));
  EXPECT_EQ(air_mirroring(receiver.get()), 1);
}

TEST_F(Session, TeardownStopsOnlyTheStreamItNames) {
  ASSERT_TRUE(setup(8, peer.port(), 110));
  ASSERT_TRUE(routes.wait_for({1}));
  // Types other than 110, and no type at all, must leave mirroring running and get a bare 200
  // reply with no body headers.
  const std::optional<uint64_t> harmless[] = {std::nullopt, 0, 97, 111};
  int32_t cseq = 9;
  for (auto type : harmless) {
    auto reply = teardown(++cseq, type);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header + reply->body,
              "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
    EXPECT_EQ(air_mirroring(receiver.get()), 1);
  }
  // Stopping the audio side that was never set up changes nothing either.
  ASSERT_TRUE(teardown(++cseq, 96));
  EXPECT_EQ(air_mirroring(receiver.get()), 1);

  // Only type 110 ends mirroring; afterwards there are no frames, the route reports {1, 0}, and
  // the control connection stays running.
  auto reply = teardown(++cseq, 110);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->cseq(), cseq);
  EXPECT_EQ(air_mirroring(receiver.get()), 0);
  EXPECT_EQ(air_next_frame(receiver.get(), nullptr), -1);
  EXPECT_TRUE(routes.wait_for({1, 0}));
  EXPECT_EQ(air_running(receiver.get()), 1);
  EXPECT_TRUE(peer.next(true));  // the timing exchange goes on
}

TEST_F(Session, ControlConnectionEndEndsTheRouteButKeepsTheStream) {
  ASSERT_TRUE(setup(2, peer.port(), 110));
  // Without a reply, the timing thread is blocked in its receive when the control connection
  // closes.
  ASSERT_TRUE(peer.next(false));  // the timing thread now waits for a reply that never comes
  client.close();
  EXPECT_TRUE(routes.wait_for({1, 0}));
  // After the control side ends, running drops to 0 while mirroring stays 1, as the hook comment
  // describes.
  EXPECT_TRUE(eventually([&] { return air_running(receiver.get()) == 0; }));
  EXPECT_EQ(air_mirroring(receiver.get()), 1);
  EXPECT_TRUE(eventually([&] { return routes.connectionsEnded() == 1; }));
}

// A connection that goes away before any mirroring: no route news, but the host hears that this
// receiver will take no other connection (the engine then arms a fresh one).
TEST_F(Session, ControlConnectionEndBeforeMirroringIsToldOnce) {
  client.close();
  EXPECT_TRUE(eventually([&] { return routes.connectionsEnded() == 1; }));
  EXPECT_EQ(air_running(receiver.get()), 0);
  EXPECT_TRUE(routes.events().empty());
  // Destroying the receiver afterward must not report the connection end a second time.
  receiver.destroy();
  EXPECT_EQ(routes.connectionsEnded(), 1);
}

// The data port takes a connection only from the address the control connection came from.
TEST(SessionPeer, MirroringDataIsAcceptedOnlyFromTheControlPeer) {
  using lumavex::test::connect_data;
  using lumavex::test::wait_closed_by_peer;
  Receiver receiver;
  RtspClient control;
  ASSERT_TRUE(control.connect(receiver.wait_port(), "127.0.0.2"));
  ASSERT_TRUE(control.send_request("SETUP", "rtsp://127.0.0.1/1", 1, setup_body(std::nullopt, 110)));
  auto reply = control.read_reply();
  ASSERT_TRUE(reply);
  Plist body = from_binary(reply->body);
  uint16_t data_port = static_cast<uint16_t>(uint_at(first_of(body.get(), "streams"), "dataPort").value_or(0));
  ASSERT_NE(data_port, 0);

  testing::internal::CaptureStderr();
  int stranger = connect_data(data_port, "127.0.0.1");
  ASSERT_GE(stranger, 0);
  // The receiver closes the stranger's connection and logs its address on stderr.
  EXPECT_TRUE(wait_closed_by_peer(stranger));
  close(stranger);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("127.0.0.1"), std::string::npos) << errors;
  int sender = connect_data(data_port, "127.0.0.2");
  ASSERT_GE(sender, 0);
  close(sender);
}

TEST_F(Session, ModelOfTheSetupDrivesTheDisplaySize) {
  // A SETUP naming this model, even for audio type 96, replaces the 854x480 display in every later
  // /info with 960 by 640 pixels at 30 fps.
  ASSERT_TRUE(setup(2, std::nullopt, 96, "iPad6,8"));
  for (int32_t cseq : {3, 4}) {
    ASSERT_TRUE(client.send_request("GET", "/info", cseq));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    Plist info = from_binary(reply->body);
    plist_t display = first_of(info.get(), "displays");
    EXPECT_EQ(uint_at(display, "width"), 960u);
    EXPECT_EQ(uint_at(display, "heightPixels"), 640u);
    EXPECT_EQ(uint_at(display, "maxFPS"), 30u);
  }
}

TEST_F(Session, TimingRequestsArePacedAndWellFormed) {
  ASSERT_TRUE(setup(2, peer.port(), std::nullopt));
  auto first = peer.next(true);
  auto second = peer.next(true);
  ASSERT_TRUE(first && second);
  for (const auto& request : {*first, *second}) {
    // Each request is 48 bytes: 0x23 first, zeros through byte 39, then the transmit timestamp's
    // seconds in big-endian at 40–43.
    ASSERT_EQ(request.bytes.size(), 48u);
    EXPECT_EQ(static_cast<uint8_t>(request.bytes[0]), 0x23);
    EXPECT_EQ(request.bytes.substr(1, 39), std::string(39, '\0'));
    const auto* bytes = reinterpret_cast<const uint8_t*>(request.bytes.data());
    uint32_t ntp_seconds = uint32_t{bytes[40]} << 24 | uint32_t{bytes[41]} << 16 | uint32_t{bytes[42]} << 8 | bytes[43];
    // 2208988800 is the number of seconds from the NTP epoch (1900) to the Unix epoch, so the
    // difference is Unix time, allowed within a minute of now.
    int64_t unix_seconds = static_cast<int64_t>(ntp_seconds) - 2208988800LL;
    EXPECT_LT(std::llabs(unix_seconds - static_cast<int64_t>(time(nullptr))), 60);
  }
  // A sender that answers at once gets one request about every 3 seconds.
  EXPECT_GE(second->at - first->at, std::chrono::milliseconds(2900));
}

TEST_F(Session, SecondTimingPortKeepsTheRunningExchange) {
  auto first = setup(2, peer.port(), 110);
  ASSERT_TRUE(first);
  TimingPeer other;
  auto second = setup(3, other.port(), 110);
  ASSERT_TRUE(second);
  // The second SETUP names another peer, but the reply keeps the same timingPort and requests
  // still go to the first peer.
  EXPECT_EQ(uint_at(from_binary(first->body).get(), "timingPort"), uint_at(from_binary(second->body).get(), "timingPort"));
  EXPECT_TRUE(peer.next(true));
}

TEST_F(Session, DestroyWithAnIdleSenderReturnsPromptly) {
  ASSERT_TRUE(setup(2, peer.port(), 110));
  ASSERT_TRUE(setup(3, std::nullopt, 96));
  // Destroy must not wait out the blocked receive: it has to finish within 4 seconds, leave get()
  // null and still report the route's end.
  ASSERT_TRUE(peer.next(false));  // no reply: the timing thread stays in its receive
  auto start = std::chrono::steady_clock::now();
  receiver.destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(receiver.get(), nullptr);
  EXPECT_TRUE(routes.wait_for({1, 0}));
}

// Host-style pulls on one thread while the control thread replaces and clears the mirroring side.
TEST_F(Session, PullsRaceSetupsAndTeardowns) {
  std::atomic<bool> done{false};
  // The host thread keeps calling air_mirroring and air_next_frame while the control side swaps
  // and tears down the data side five times; the final teardown must leave mirroring at 0.
  std::thread host([&] {
    while (!done.load()) {
      air_mirroring(receiver.get());
      EXPECT_EQ(air_next_frame(receiver.get(), nullptr), -1);  // no frames without a sender
    }
  });
  int32_t cseq = 1;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(setup(++cseq, std::nullopt, 110));
    ASSERT_TRUE(setup(++cseq, std::nullopt, 110));
    ASSERT_TRUE(teardown(++cseq, 110));
  }
  done.store(true);
  host.join();
  EXPECT_EQ(air_mirroring(receiver.get()), 0);
}

}  // namespace
