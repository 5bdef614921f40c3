/*
 * Converts between Unix microseconds and NTP timestamps and builds the NTP server reply. put_be32
 * and put_timestamp write each 64-bit timestamp big-endian, seconds first, at the reply's fixed
 * offsets.
 */
#include "ntp_time.h"

#include <chrono>
#include <cstring>

namespace lumavex::mirror {
namespace {

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void put_timestamp(uint8_t* p, NtpTimestamp t) {
  put_be32(p, t.seconds);
  put_be32(p + 4, t.fraction);
}

}  // namespace

NtpTimestamp ntp_from_unix_us(uint64_t unix_us) {
  const uint64_t whole = unix_us / 1000000u;
  const uint64_t micros = unix_us % 1000000u;
  // ceil(micros * 2^32 / 1e6): fits in 64 bits since micros < 2^20.
  const uint64_t fraction = ((micros << 32) + 999999u) / 1000000u;
  return {uint32_t(whole + kNtpUnixOffset), uint32_t(fraction)};
}

uint64_t ntp_to_unix_us(NtpTimestamp t) {
  // For example, fraction 4295 gives 4295e6 >> 32 = 1 µs, and fraction 2^31 gives exactly 500000
  // µs.
  const uint64_t micros = (uint64_t{t.fraction} * 1000000u) >> 32;
  return (uint64_t{t.seconds} - kNtpUnixOffset) * 1000000u + micros;
}

uint64_t wall_clock_us() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::optional<NtpPacket> ntp_server_reply(std::span<const uint8_t> request, uint64_t receive_us,
                                          uint64_t transmit_us) {
  // The low three bits of the first byte are the mode, and 3 marks a client request.
  if (request.size() < kNtpPacketSize || (request[0] & 0x07) != 3) return std::nullopt;
  // Value-initialised, so the root delay and root dispersion fields at bytes 4 to 11 stay zero.
  NtpPacket reply{};
  const uint8_t version = (request[0] >> 3) & 0x07;
  // For example, a request whose first byte is 0x23 (version 4, mode 3) gets 0x24 (version 4, mode
  // 4).
  reply[0] = uint8_t((version ? version : 4) << 3 | 4);  // leap 0, the client's version, server
  reply[1] = 1;                                          // stratum 1: our own clock is the reference
  reply[2] = request[2];                                 // poll interval echoed
  reply[3] = uint8_t(-20);                               // precision about 1 microsecond
  std::memcpy(&reply[12], "LOCL", 4);                    // reference identifier
  put_timestamp(&reply[16], ntp_from_unix_us(transmit_us));  // reference time: now
  // The bytes are copied raw rather than converted, so the client finds its own transmit timestamp
  // unchanged.
  std::memcpy(&reply[24], &request[40], 8);                  // originate = client's transmit
  put_timestamp(&reply[32], ntp_from_unix_us(receive_us));
  put_timestamp(&reply[40], ntp_from_unix_us(transmit_us));
  return reply;
}

}  // namespace lumavex::mirror
