/*
 * Implements the receiver test helpers. Receiver owns one instance through air_create and
 * air_destroy and waits on its state with eventually. RtspClient writes RTSP requests on a
 * blocking socket and cuts replies out of pending_, which keeps any bytes read past one reply for
 * the next read_reply. Reply::field scans the header lines that follow the status line.
 */
#include "receiver_client.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "air.h"
#include "air_instance.h"

namespace receiver_test {

Receiver::Receiver(const char* name, int32_t width, int32_t height, int32_t fps, air_route_callback route,
                   void* route_context)
    : instance_(air_create(kHwaddr, name, width, height, fps, route, route_context)) {}

Receiver::~Receiver() { destroy(); }

void Receiver::destroy() { air_destroy(&instance_); }

// The lambda stores each reading, so the last one is returned: 0 if the port never opened before
// the deadline.
uint16_t Receiver::wait_port() const {
  uint16_t port = 0;
  eventually([&] { return (port = air_control_port(instance_)) != 0; });
  return port;
}

bool Receiver::wait_consumed(int client_fd) const {
  // First every byte must have reached the receiver's socket (acknowledged by its kernel), then
  // the control thread must have received it from there.
  bool delivered = eventually([&] {
    // SIOCOUTQ gives the bytes still in the send queue that the peer has not acknowledged.
    int unacknowledged = 0;
    return ioctl(client_fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  });
  return delivered && eventually([&] {
    // conn_fd is read under the instance's socket_lock; it counts as consumed only once a
    // connection exists (conn_fd >= 0) and FIONREAD finds nothing unread.
    std::lock_guard guard(instance_->socket_lock);
    int queued = 0;
    return instance_->conn_fd >= 0 && ioctl(instance_->conn_fd, FIONREAD, &queued) == 0 && queued == 0;
  });
}

std::optional<std::string> Reply::field(std::string_view name) const {
  size_t line_start = header.find("\r\n");
  // Starts after the first CRLF, skipping the status line; the blank line at the end matches
  // nothing, and the loop stops when no CRLF follows.
  while (line_start != std::string::npos && line_start + 2 < header.size()) {
    line_start += 2;
    size_t line_end = header.find("\r\n", line_start);
    if (line_end == std::string::npos) break;
    std::string_view line(header.data() + line_start, line_end - line_start);
    size_t colon = line.find(':');
    // The match ignores case and needs the colon right after the name, so "cseq" finds "CSeq: 3"
    // but not "CSeq-X: 3"; leading spaces of the value are dropped, trailing ones kept.
    if (colon != std::string_view::npos && colon == name.size() &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    line_start = line_end;
  }
  return std::nullopt;
}

int32_t Reply::cseq() const {
  auto value = field("CSeq");
  // A missing header gives -1; a value that is not a number gives 0.
  return value ? std::atoi(value->c_str()) : -1;
}

RtspClient::~RtspClient() { close(); }

bool RtspClient::connect(uint16_t port, const char* source) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return false;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RtspClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial sends
    // are resumed until every byte is out.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool RtspClient::send_request(std::string_view method, std::string_view uri, int32_t cseq,
                              std::string_view plist_body) {
  // send_request("GET", "/info", 1) sends "GET /info RTSP/1.0\r\nCSeq: 1\r\nUser-Agent:
  // lumavex-test\r\n\r\n"; the content headers appear only with a body.
  std::string request = std::string(method) + " " + std::string(uri) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!plist_body.empty()) {
    request += "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " +
               std::to_string(plist_body.size()) + "\r\n";
  }
  request += "User-Agent: lumavex-test\r\n\r\n";
  request += plist_body;
  return send(request);
}

namespace {

// Reads what arrives within the deadline into `into`; false on time-out or a closed connection.
bool read_more(int fd, std::string* into, std::chrono::steady_clock::time_point end) {
  // The remaining time is rounded down to milliseconds, so less than 1 ms left counts as timed
  // out.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  // One call takes at most 4096 bytes; 0 means the peer closed.
  ssize_t received = recv(fd, chunk, sizeof chunk, 0);
  if (received <= 0) return false;
  into->append(chunk, static_cast<size_t>(received));
  return true;
}

}  // namespace

std::optional<Reply> RtspClient::read_reply() {
  // One deadline covers header and body together.
  auto end = std::chrono::steady_clock::now() + kDeadline;
  size_t header_end;
  while ((header_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd_, &pending_, end)) return std::nullopt;
  }
  Reply reply;
  reply.header = pending_.substr(0, header_end + 4);
  auto length_text = reply.field("Content-Length");
  // Without Content-Length the body is empty; a 120-byte header with Content-Length 30 waits until
  // 150 bytes are pending.
  size_t length = length_text ? std::strtoul(length_text->c_str(), nullptr, 10) : 0;
  while (pending_.size() < header_end + 4 + length) {
    if (!read_more(fd_, &pending_, end)) return std::nullopt;
  }
  reply.body = pending_.substr(header_end + 4, length);
  // Bytes beyond this reply stay in pending_ for the next call.
  pending_.erase(0, header_end + 4 + length);
  return reply;
}

bool RtspClient::wait_closed() {
  auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    pollfd waiting{fd_, POLLIN, 0};
    // Polls in 100 ms slices and throws away any data; only a recv of 0 or an error counts as
    // closed.
    if (poll(&waiting, 1, 100) > 0) {
      char chunk[4096];
      ssize_t received = recv(fd_, chunk, sizeof chunk, 0);
      if (received <= 0) return true;
    }
  }
  return false;
}

// fd_ goes back to -1, so a later call or the destructor closes nothing twice.
void RtspClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

}  // namespace receiver_test
