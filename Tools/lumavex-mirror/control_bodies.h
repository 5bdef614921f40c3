// The binary property-list bodies the sender puts into its control requests, and the readers of
// the receiver's replies (GET /info, SETUP). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "avc.h"

namespace lumavex::mirror {

inline constexpr int kStreamMirroring = 110;
inline constexpr int kStreamAudio = 96;

struct SenderIdentity {
  std::string name = "lumavex-mirror";
  std::string model = "LumavexMirror1,1";
  std::string device_id = "02:4C:56:4D:52:01";
};

// First SETUP: announces the sender's timing port (and who the sender is); names no stream.
Bytes setup_timing_body(uint16_t timing_port, const SenderIdentity& identity);
// SETUP or TEARDOWN of one stream: {"streams": [{"type": stream_type}]}.
Bytes stream_body(int stream_type);

struct DisplayInfo {
  int width = 0;
  int height = 0;
  int max_fps = 0;
};
// The first entry of "displays" in a GET /info reply; nothing when the body is not a binary
// property list, has no display, or a size or rate is missing or out of range.
std::optional<DisplayInfo> parse_info_display(std::span<const uint8_t> body);

struct StreamPorts {
  uint16_t data_port = 0;
  uint16_t control_port = 0;  // audio only
};
// The ports of the stream of `stream_type` in a SETUP reply; nothing when the reply names no such
// stream or its data port is missing or not a port number.
std::optional<StreamPorts> parse_setup_reply(std::span<const uint8_t> body, int stream_type);

}  // namespace lumavex::mirror
