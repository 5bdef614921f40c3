/*
 * Acts as a mirroring sender towards the receiver in tests and watches how the receiver consumes
 * the data. mirror_packet builds packets, taking its timestamp from ntp_from_us, and send_bytes
 * writes them over a loopback TCP connection opened by connect_data. The wait helpers then poll
 * kernel socket state: SIOCOUTQ for this client's unsent bytes, and /proc/net/tcp for bytes still
 * unread on the receiver's side. pull_pictures polls airplay_pull and records each picture. It
 * stops when enough pictures have arrived, when the stream ends, or when the 20 s deadline that
 * all the waits share has passed.
 */
#include "receiver_mirror_packets.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "airplay.h"
#include "receiver_media_clips.h"

namespace lumavex::test {

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

void put_le32(uint8_t* bytes, uint32_t value) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint64_t ntp_from_us(uint64_t us) {
  uint64_t seconds = us / 1'000'000;
  uint64_t rest = us % 1'000'000;
  // Rounded up, so that the receiver's (fraction * 10^6) >> 32 gives `rest` back.
  uint64_t fraction = ((rest << 32) + 999'999) / 1'000'000;
  return seconds << 32 | fraction;
}

std::vector<uint8_t> mirror_packet(uint8_t type, const std::vector<uint8_t>& payload, uint64_t ntp, int64_t size) {
  // Header fields not set below stay zero.
  std::vector<uint8_t> packet(128 + payload.size(), 0);
  // A negative size (the default -1) writes the payload's real length.
  put_le32(packet.data(), static_cast<uint32_t>(size >= 0 ? size : static_cast<int64_t>(payload.size())));
  packet[4] = type;
  // The 64-bit timestamp goes low word first at offset 8, then the high word at offset 12.
  put_le32(packet.data() + 8, static_cast<uint32_t>(ntp));
  put_le32(packet.data() + 12, static_cast<uint32_t>(ntp >> 32));
  std::copy(payload.begin(), payload.end(), packet.begin() + 128);
  return packet;
}

int connect_data(uint16_t port, const char* source) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Binding a chosen source address lets tests connect from different loopback addresses; the zero
  // port leaves the local port to the system.
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  // Either failure closes the socket and returns -1.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_bytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE;
    // partial sends loop until every byte is out.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool wait_sent(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int unsent = 0;
    // SIOCOUTQ gives the bytes still in this socket's send queue, including bytes sent but not yet
    // acknowledged; zero means the receiving kernel has them all.
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0) return false;
    if (unsent == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool wait_read_by_receiver(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The port the system chose for this client identifies the receiver's end of the connection in
  // /proc/net/tcp.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const unsigned client_port = ntohs(local.sin_port);
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int unsent = 0;
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0) return false;
    // The receiver's end of this connection is the one whose remote port is ours; its receive
    // queue holds what its reader has not taken yet.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the table's header line.
    std::getline(table, line);
    long unread = -1;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local_address, remote_address, state, queues;
      // The fields are slot, local address, remote address, state and tx_queue:rx_queue, with
      // addresses, ports and queues in hex.
      fields >> slot >> local_address >> remote_address >> state >> queues;
      unsigned remote_port = 0;
      // State 0A is the listening socket, which has no peer and is skipped.
      if (remote_address.size() < 5 || state == "0A") continue;  // not the listener
      // The port is the hex after the colon: "0100007F:1F90" gives 8080.
      remote_port = std::stoul(remote_address.substr(remote_address.find(':') + 1), nullptr, 16);
      if (remote_port != client_port) continue;
      // The receive queue is the hex after the colon in tx:rx. If no row matches, unread stays -1
      // and the wait goes on.
      unread = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    // Both queues must read empty in the same pass.
    if (unsent == 0 && unread == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool wait_closed_by_peer(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  // A peer that closes or resets makes the socket readable; no readiness within the deadline
  // counts as not closed.
  if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return false;
  char byte;
  // recv returns 0 on an orderly close and -1 on a reset; MSG_DONTWAIT keeps it from blocking, and
  // a byte of data counts as not closed.
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

Pulls pull_pictures(airplay* record, size_t enough, bool stop_at_end, bool stop_when_empty) {
  Pulls pulls;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Progress is counted in delivered pictures, not in pulls.
  while (pulls.md5.size() < enough && std::chrono::steady_clock::now() < deadline) {
    AVFrame* frame = av_frame_alloc();
    int result = airplay_pull(record, frame);
    if (result == 0 && frame->width > 0 && frame->height > 0) {
      pulls.md5.push_back(frame_md5(frame));
      pulls.pts.push_back(frame->pts);
      pulls.widths.push_back(frame->width);
      pulls.heights.push_back(frame->height);
    } else if (result < -1) {
      ++pulls.errors;
    }
    // The planes at data[0] are freed before the frame itself.
    av_freep(&frame->data[0]);
    av_frame_free(&frame);
    // An empty queue ends the loop only when asked; otherwise the next pull follows at once.
    if (result == 1 && stop_when_empty) break;
    // ended is set even when the loop keeps pulling past -1.
    if (result == -1) {
      pulls.ended = true;
      if (stop_at_end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no decoder yet: nothing paces the loop
    }
  }
  return pulls;
}

}  // namespace lumavex::test
