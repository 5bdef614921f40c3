// NTP-format timestamps (seconds since 1900 and a 2^-32 fraction) and the 48-byte NTP server reply
// the sender's timing port returns. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumavex::mirror {

// Seconds between the NTP era (1900) and the Unix epoch (1970).
inline constexpr uint64_t kNtpUnixOffset = 2208988800u;

struct NtpTimestamp {
  uint32_t seconds = 0;
  uint32_t fraction = 0;  // units of 2^-32 s
  uint64_t packed() const { return (uint64_t{seconds} << 32) | fraction; }
  friend bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

// Converts microseconds since the Unix epoch. The fraction is rounded up so that a reader that
// converts back by truncating ((fraction * 1e6) >> 32) recovers exactly the same microsecond.
NtpTimestamp ntp_from_unix_us(uint64_t unix_us);

// Microseconds since the Unix epoch, truncating the fraction as the receiver does.
uint64_t ntp_to_unix_us(NtpTimestamp t);

// The current wall-clock time as microseconds since the Unix epoch.
uint64_t wall_clock_us();

inline constexpr std::size_t kNtpPacketSize = 48;
using NtpPacket = std::array<uint8_t, kNtpPacketSize>;

// Builds the server reply (version 4, mode 4, stratum 1) to an NTP client request received at
// `receive_us` and answered at `transmit_us` (both Unix microseconds). The request's transmit
// timestamp becomes the reply's originate timestamp. Returns nothing for a datagram that is not
// a client request (shorter than 48 bytes, or mode other than 3).
std::optional<NtpPacket> ntp_server_reply(std::span<const uint8_t> request, uint64_t receive_us,
                                          uint64_t transmit_us);

}  // namespace lumavex::mirror
