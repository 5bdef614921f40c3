/*
 * Implements the client side of an RTSP exchange with the receiver. `connect` opens an IPv4 TCP
 * socket and sets a 10-second receive timeout. `request` numbers each request with the next CSeq,
 * formats it, and sends it in one call. It then feeds received chunks to a `ReplyReader` until the
 * reply's head and body are complete. `ReplyReader` parses the head once, when it first sees the
 * blank line, and afterwards only waits for the announced body length. A reply counts as success
 * only with status 200 and the same CSeq, so one request is outstanding at a time.
 */
#include "rtsp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace lumavex::mirror {
namespace {

// Header names are stored through this, so lookups with `header()` must pass lowercase names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs at both ends and a trailing CR: " Content-Length : 12\r" splits into
// "Content-Length" and "12".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Content-Type and Content-Length appear only with a non-empty body. For example, OPTIONS * with
// CSeq 1 gives "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: …\r\n\r\n".
Bytes format_request(std::string_view method, std::string_view uri, int cseq,
                     std::span<const uint8_t> body, std::string_view content_type) {
  std::string head;
  head.append(method).append(" ").append(uri).append(" RTSP/1.0\r\n");
  head.append("CSeq: ").append(std::to_string(cseq)).append("\r\n");
  head.append("User-Agent: lumavex-mirror/1.0\r\n");
  if (!body.empty()) {
    head.append("Content-Type: ").append(content_type).append("\r\n");
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  head.append("\r\n");
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An absent header and an empty one both come back as an empty string.
std::string RtspReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Once an error is recorded, every later call returns error without looking at the bytes. Bytes
// past the body's end stay in the buffer unused.
ReplyReader::Status ReplyReader::feed(std::span<const uint8_t> bytes) {
  if (!error_.empty()) return Status::error;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (!head_done_) {
    static constexpr uint8_t kBlank[] = {'\r', '\n', '\r', '\n'};
    auto it = std::search(buffer_.begin(), buffer_.end(), std::begin(kBlank), std::end(kBlank));
    if (it == buffer_.end()) {
      // The head limit applies only while no blank line has been found yet.
      if (buffer_.size() > kMaxHead) {
        error_ = "reply header longer than " + std::to_string(kMaxHead) + " bytes";
        return Status::error;
      }
      return Status::need_more;
    }
    if (parse_head(std::size_t(it - buffer_.begin())) == Status::error) return Status::error;
  }
  // If the head ends at offset 60, the body starts at 64; with Content-Length 10 the reply is done
  // once the buffer holds 74 bytes.
  if (buffer_.size() - body_start_ < content_length_) return Status::need_more;
  reply_.body.assign(buffer_.begin() + long(body_start_),
                     buffer_.begin() + long(body_start_ + content_length_));
  return Status::done;
}

// Runs once; it returns need_more even on success, so `feed` goes on to check whether the body is
// complete.
ReplyReader::Status ReplyReader::parse_head(std::size_t head_end) {
  head_done_ = true;
  body_start_ = head_end + 4;
  std::string_view head(reinterpret_cast<const char*>(buffer_.data()), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "RTSP/1.0 200 OK"
  int status = 0;
  if (status_line.substr(0, 5) != "RTSP/" || status_line.find(' ') == std::string_view::npos) {
    error_ = "not an RTSP reply";
    return Status::error;
  }
  // Takes the three characters after the first space: "RTSP/1.0 200 OK" gives "200". A two-digit
  // code such as "20" parses but fails the range check.
  std::string_view code = status_line.substr(status_line.find(' ') + 1, 3);
  if (std::from_chars(code.data(), code.data() + code.size(), status).ec != std::errc() ||
      status < 100 || status > 999) {
    error_ = "reply without a status code";
    return Status::error;
  }
  reply_.status = status;
  // Lines without a colon are skipped. A repeated header keeps its last value.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // The final header line has no CRLF of its own because the head stops before the blank line.
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    reply_.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  const std::string length = reply_.header("content-length");
  if (!length.empty()) {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
    // The whole value must be digits: "12abc" and "-5" are both rejected.
    if (ec != std::errc() || end != length.data() + length.size()) {
      error_ = "reply with a malformed Content-Length: " + length;
      return Status::error;
    }
    if (value > kMaxBody) {
      error_ = "reply body of " + length + " bytes is too large";
      return Status::error;
    }
    content_length_ = value;
  }
  return Status::need_more;
}

int connect_tcp(const std::string& host, uint16_t port, std::string& error, std::string* peer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the receiver listens on IPv4
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  int last_errno = 0;
  // Tries each resolved address in turn. The first that connects is returned, and the errno of the
  // last failure goes into the message.
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      int one = 1;
      // Turns off Nagle's algorithm so a short request leaves at once instead of waiting to be
      // coalesced.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (peer) {
        char text[INET_ADDRSTRLEN] = {};
        // The cast holds because the hints allow only AF_INET results.
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        *peer = text;
      }
      return fd;
    }
    last_errno = errno;
    ::close(fd);
  }
  error = "cannot connect to " + host + ":" + service + ": " + std::strerror(last_errno);
  return -1;
}

std::optional<RtspClient> RtspClient::connect(const std::string& host, uint16_t port, std::string& error) {
  std::string peer;
  int fd = connect_tcp(host, port, error, &peer);
  if (fd < 0) return std::nullopt;
  // This timeout is what makes `recv` fail with EAGAIN, reported by `request` as "no reply within
  // 10 s".
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return RtspClient(fd, peer, text);
}

// The moved-from client gets fd -1, so its destructor does not close the shared socket.
RtspClient::RtspClient(RtspClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      cseq_(other.cseq_),
      peer_(std::move(other.peer_)),
      local_(std::move(other.local_)) {}

RtspClient::~RtspClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<RtspReply> RtspClient::request(std::string_view method, std::string_view uri,
                                             std::span<const uint8_t> body, std::string& error) {
  // The counter advances even if this request later fails, and the CSeq check below compares
  // against the new value.
  const Bytes bytes = format_request(method, uri, ++cseq_, body);
  // One send: the receiver takes each receive as one whole request. A short send on a fresh,
  // idle connection of a few hundred bytes does not happen; if it does, the request is lost.
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const std::string what = std::string(method) + " " + std::string(uri);
  if (sent != ssize_t(bytes.size())) {
    error = what + ": send failed: " + (sent < 0 ? std::strerror(errno) : "short send");
    return std::nullopt;
  }
  ReplyReader reader;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A signal interrupting the wait is not a failure; the read is retried.
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means the peer closed the connection; EAGAIN means the receive timeout expired.
    if (n <= 0) {
      error = what + ": " + (n == 0 ? std::string("connection closed before the reply")
                                    : errno == EAGAIN ? std::string("no reply within 10 s")
                                                      : std::string(std::strerror(errno)));
      return std::nullopt;
    }
    auto status = reader.feed(std::span(buffer, std::size_t(n)));
    if (status == ReplyReader::Status::error) {
      error = what + ": " + reader.error();
      return std::nullopt;
    }
    if (status == ReplyReader::Status::done) break;
  }
  // Any status other than 200, including other 2xx codes, fails the request.
  if (reader.reply().status != 200) {
    error = what + ": status " + std::to_string(reader.reply().status);
    return std::nullopt;
  }
  // The comparison is textual, so a reply echoing "01" for CSeq 1 is rejected.
  if (reader.reply().header("cseq") != std::to_string(cseq_)) {
    error = what + ": reply carries CSeq " + reader.reply().header("cseq") + ", expected " +
            std::to_string(cseq_);
    return std::nullopt;
  }
  return reader.reply();
}

}  // namespace lumavex::mirror
