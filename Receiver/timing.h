// air_timing: the receiver's timing exchange, an NTP client request to the sender about every
// 3 seconds. Runs on the timing thread, started by the SETUP handler; the request filler is pure.
#pragma once

#include <cstddef>
#include <cstdint>

struct air;

inline constexpr size_t AIR_NTP_PACKET_SIZE = 48;

// Fills an NTP version 4 client request for the wall-clock time `seconds` + `microseconds` since
// 1970: byte 0 is 0x23, the transmit timestamp (bytes 40 to 47, big-endian) holds the time in
// NTP form, every other byte is zero.
void air_timing_fill_request(uint8_t packet[AIR_NTP_PACKET_SIZE], int64_t seconds, int64_t microseconds);

// The thread routine. Binds the local timing port (published in the instance's timing_port),
// then sends requests to the sender's timing port and drops the replies until the instance stops.
void air_timing(air* instance);
