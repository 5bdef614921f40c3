/*
 * Builds the fixed 128-byte packet header and writes the header, then the payload, to the data
 * socket. Partial and interrupted sends become either complete writes or one recorded failure.
 */
#include "mirror_packet.h"

#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace lumavex::mirror {
namespace {

void put_le32(uint8_t* p, uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

PacketHeader encode_packet_header(PayloadType type, uint32_t payload_size, NtpTimestamp timestamp,
                                  int width, int height) {
  // Zero-initialized, so every byte not written below stays zero.
  PacketHeader header{};
  put_le32(&header[0], payload_size);
  header[4] = uint8_t(type);
  put_le32(&header[8], timestamp.fraction);
  put_le32(&header[12], timestamp.seconds);
  if (type == PayloadType::codec_config && width > 0 && height > 0) {
    // Writes the float's bit pattern, not an integer: 1920 goes out as the bits of 1920.0f.
    put_le32(&header[40], std::bit_cast<uint32_t>(float(width)));
    put_le32(&header[44], std::bit_cast<uint32_t>(float(height)));
  }
  return header;
}

bool PacketWriter::send(PayloadType type, std::span<const uint8_t> payload, NtpTimestamp timestamp,
                        int width, int height) {
  // After a failure nothing more is sent, so the first error stays the one reported.
  if (!ok()) return false;
  if (payload.size() > UINT32_MAX) {
    error_ = "payload of " + std::to_string(payload.size()) + " bytes does not fit a packet";
    return false;
  }
  const PacketHeader header =
      encode_packet_header(type, uint32_t(payload.size()), timestamp, width, height);
  return send_all(header.data(), header.size()) && send_all(payload.data(), payload.size());
}

bool PacketWriter::send_all(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE that would
    // end the process. EINTR is retried, and a 0 return counts as a closed connection.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? std::strerror(errno) : "connection closed";
      return false;
    }
    data += n;
    size -= std::size_t(n);
    bytes_sent_ += uint64_t(n);
  }
  return true;
}

}  // namespace lumavex::mirror
