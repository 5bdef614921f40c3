// The 128-byte header of a packet on the mirroring data connection, and the writer that sends
// whole packets on that connection. The encoder is pure; a PacketWriter is used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ntp_time.h"

namespace lumavex::mirror {

inline constexpr std::size_t kPacketHeaderSize = 128;
using PacketHeader = std::array<uint8_t, kPacketHeaderSize>;

enum class PayloadType : uint8_t {
  video = 0,         // one access unit, NAL units with 4-byte big-endian lengths
  codec_config = 1,  // an AVC decoder configuration record (avcC)
  heartbeat = 2,     // no payload
};

// Header fields: payload size (bytes 0..3), type (byte 4), the NTP timestamp as one
// little-endian 64-bit value with the seconds in the upper half (bytes 8..15). For a codec
// configuration the picture size goes into bytes 40..47 as two little-endian floats, as real
// senders write it; receivers do not depend on it.
PacketHeader encode_packet_header(PayloadType type, uint32_t payload_size, NtpTimestamp timestamp,
                                  int width = 0, int height = 0);

// Sends packets on a connected stream socket it does not own. Every send is complete or fails:
// a failure (the receiver closed the connection) is reported once through ok() and error().
class PacketWriter {
 public:
  explicit PacketWriter(int fd) : fd_(fd) {}
  bool send(PayloadType type, std::span<const uint8_t> payload, NtpTimestamp timestamp,
            int width = 0, int height = 0);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  bool send_all(const uint8_t* data, std::size_t size);
  int fd_;
  std::string error_;
  uint64_t bytes_sent_ = 0;
};

}  // namespace lumavex::mirror
