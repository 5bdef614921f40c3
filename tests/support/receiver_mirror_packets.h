// The sender's side of the mirroring data connection for tests: 128-byte-header packets written
// on a raw TCP client. Test threads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct airplay;

namespace lumavex::test {

// An NTP-format timestamp (seconds << 32 | fraction) that converts back to exactly `us`.
uint64_t ntp_from_us(uint64_t us);

// The 128-byte header (little-endian size, type, timestamp) followed by the payload. `size`
// overrides the header's size field when given (for packets that lie about their length).
std::vector<uint8_t> mirror_packet(uint8_t type, const std::vector<uint8_t>& payload, uint64_t ntp,
                                   int64_t size = -1);

// A TCP connection to 127.0.0.1:port from `source` (an address of the loopback network), or -1.
int connect_data(uint16_t port, const char* source = "127.0.0.1");

bool send_bytes(int fd, const std::vector<uint8_t>& bytes);

// Waits until the receiver has read everything this client sent (its send queue is empty).
bool wait_sent(int fd);

// Waits until the receiver's reader has taken everything this client sent (nothing left unsent,
// nothing unread in the receiver's socket), which means the reader has handled all but at most
// the last packet.
bool wait_read_by_receiver(int fd);

// True when the peer closed or reset the connection within the deadline.
bool wait_closed_by_peer(int fd);

// What repeated airplay_pull calls gave until `enough` pictures arrived, a -1 result, or the
// deadline (20 s).
struct Pulls {
  std::vector<std::string> md5;
  std::vector<int64_t> pts;
  std::vector<int> widths;
  std::vector<int> heights;
  int errors = 0;   // results below -1
  bool ended = false;  // a pull returned -1
};
// With stop_when_empty, also stops at the first pull that finds nothing queued.
Pulls pull_pictures(airplay* record, size_t enough, bool stop_at_end = true, bool stop_when_empty = false);

}  // namespace lumavex::test
