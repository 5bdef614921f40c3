// Test helpers for the receiver: a receiver on loopback, and an RTSP client that speaks to it.
// Used by the receiver's tests on the test's own thread; each object belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct air;
enum air_route_event : int;

namespace receiver_test {

using namespace std::chrono_literals;

// Generous: the machines are shared and slow; this bounds waits, it is never a timing assertion.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

inline constexpr uint8_t kHwaddr[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};

// One receiver, created in the constructor and destroyed in the destructor (or by destroy()).
class Receiver {
 public:
  explicit Receiver(const char* name = "Lumavex", int32_t width = 1920, int32_t height = 1080, int32_t fps = 60,
                    void (*route)(enum air_route_event, void*) = nullptr, void* route_context = nullptr);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  air* get() const { return instance_; }
  // Waits until the control port listens and returns it (0 after the deadline).
  uint16_t wait_port() const;
  // Waits until the receiver's control thread has taken every byte sent so far on the control
  // connection out of its socket, so the next send arrives in a receive of its own.
  bool wait_consumed(int client_fd) const;
  void destroy();

 private:
  air* instance_ = nullptr;
};

struct Reply {
  std::string header;  // up to and including the blank line
  std::string body;    // Content-Length bytes
  std::optional<std::string> field(std::string_view name) const;  // a header's value
  int32_t cseq() const;
};

// A blocking TCP client on loopback. Reads wait at most kDeadline.
class RtspClient {
 public:
  RtspClient() = default;
  explicit RtspClient(uint16_t port, const char* source = nullptr) { connect(port, source); }
  ~RtspClient();
  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  // Connects to 127.0.0.1:port, from `source` (an address of the loopback network) when given.
  bool connect(uint16_t port, const char* source = nullptr);
  int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // Sends a request with a CSeq header and an optional binary property-list body.
  bool send_request(std::string_view method, std::string_view uri, int32_t cseq, std::string_view plist_body = {});
  // Reads one reply; nullopt on time-out or a closed connection.
  std::optional<Reply> read_reply();
  // True when the receiver closed the connection (reads 0) within the deadline.
  bool wait_closed();
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// Polls `condition` (a few ms apart) until it holds or the deadline passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = kDeadline);

}  // namespace receiver_test

#include "receiver_client_inl.h"
