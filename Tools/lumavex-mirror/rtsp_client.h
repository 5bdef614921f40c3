// The sender's side of the control connection: formats requests, sends each whole in one send
// and reads each reply in full (by its Content-Length) before the next request goes out.
// An RtspClient is used by one thread; ReplyReader and format_request are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "avc.h"

namespace lumavex::mirror {

inline constexpr std::string_view kBinaryPlistType = "application/x-apple-binary-plist";

// "METHOD URI RTSP/1.0", CSeq, User-Agent, and Content-Type/Content-Length when there is a body;
// header and body in one buffer.
Bytes format_request(std::string_view method, std::string_view uri, int cseq,
                     std::span<const uint8_t> body = {},
                     std::string_view content_type = kBinaryPlistType);

struct RtspReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  Bytes body;
  std::string header(const std::string& lower_name) const;
};

// Collects the bytes of one reply as they arrive. Replies larger than its limits are errors:
// the sender never needs more than a few kilobytes.
class ReplyReader {
 public:
  static constexpr std::size_t kMaxHead = 16 * 1024;
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  enum class Status { need_more, done, error };
  // Adds received bytes; `done` once the head and Content-Length bytes of body are in. Bytes past
  // the reply are kept out of it (a receiver never sends unasked).
  Status feed(std::span<const uint8_t> bytes);
  const RtspReply& reply() const { return reply_; }
  const std::string& error() const { return error_; }

 private:
  Status parse_head(std::size_t head_end);
  Bytes buffer_;
  RtspReply reply_;
  std::size_t body_start_ = 0;
  std::size_t content_length_ = 0;
  bool head_done_ = false;
  std::string error_;
};

class RtspClient {
 public:
  // Connects over TCP; on failure returns nothing and sets `error` to one line.
  static std::optional<RtspClient> connect(const std::string& host, uint16_t port, std::string& error);
  RtspClient(RtspClient&& other) noexcept;
  RtspClient& operator=(RtspClient&&) = delete;
  ~RtspClient();

  // Sends one request with the next CSeq and waits for its reply (10 s at most). Nothing on a
  // send or receive failure, a malformed reply or a status other than 200; `error` says why.
  std::optional<RtspReply> request(std::string_view method, std::string_view uri,
                                   std::span<const uint8_t> body, std::string& error);

  // The connected peer's numeric address, for the data connection.
  const std::string& peer_address() const { return peer_; }
  // Our own numeric address on that connection, where the timing port is bound.
  const std::string& local_address() const { return local_; }

 private:
  RtspClient(int fd, std::string peer, std::string local)
      : fd_(fd), peer_(std::move(peer)), local_(std::move(local)) {}
  int fd_ = -1;
  int cseq_ = 0;
  std::string peer_;
  std::string local_;
};

// Opens a TCP connection to host:port (numeric or a name); -1 and one line in `error` on failure.
int connect_tcp(const std::string& host, uint16_t port, std::string& error, std::string* peer = nullptr);

}  // namespace lumavex::mirror
