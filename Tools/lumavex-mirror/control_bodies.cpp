/*
 * Builds the sender's control request bodies as libplist dictionaries serialized to binary, and
 * reads the receiver's replies. A reply must parse as a binary property list whose root is a
 * dictionary. Values are then taken as unsigned integers and range-checked, and a missing or
 * out-of-range value makes the whole reply count as nothing. PlistPtr and PlistBinPtr hold what
 * libplist allocates, so each tree and buffer is freed on every return path.
 */
#include "control_bodies.h"

#include <plist/plist.h>

#include <memory>

#include "LibraryHandles.h"

namespace lumavex::mirror {
namespace {

// When libplist produces no buffer, the body is empty; otherwise the buffer is copied and freed as
// it leaves scope.
Bytes to_binary(plist_t dict) {
  char* raw = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &raw, &length);
  PlistBinPtr owned(raw);
  if (!raw) return {};
  return Bytes(raw, raw + length);
}

PlistPtr from_binary(std::span<const uint8_t> body) {
  // plist_from_bin takes a 32-bit length, so larger bodies are refused before the cast, and an
  // empty body is refused too.
  if (body.empty() || body.size() > UINT32_MAX) return PlistPtr();
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(body.data()), uint32_t(body.size()), &root);
  PlistPtr owned(root);
  // A root that is not a dictionary is freed here by `owned`, and an empty pointer is returned.
  if (!root || plist_get_node_type(root) != PLIST_DICT) return PlistPtr();
  return owned;
}

std::optional<uint64_t> uint_item(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  // Only unsigned integer nodes count, so a key holding a string or a real gives nothing.
  if (!item || plist_get_node_type(item) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(item, &value);
  return value;
}

// Integers in a binary property list are signed 64-bit; libplist hands negative ones out as
// huge unsigned values, which the range checks below reject.
std::optional<uint16_t> port_item(plist_t dict, const char* key) {
  auto value = uint_item(dict, key);
  // Zero is refused as well as values above 65535.
  if (!value || *value == 0 || *value > 65535) return std::nullopt;
  return uint16_t(*value);
}

}  // namespace

Bytes setup_timing_body(uint16_t timing_port, const SenderIdentity& identity) {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "timingPort", plist_new_uint(timing_port));
  plist_dict_set_item(dict.get(), "model", plist_new_string(identity.model.c_str()));
  plist_dict_set_item(dict.get(), "name", plist_new_string(identity.name.c_str()));
  plist_dict_set_item(dict.get(), "deviceID", plist_new_string(identity.device_id.c_str()));
  plist_dict_set_item(dict.get(), "timingProtocol", plist_new_string("NTP"));
  return to_binary(dict.get());
}

Bytes stream_body(int stream_type) {
  PlistPtr dict(plist_new_dict());
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(uint64_t(stream_type)));
  plist_t streams = plist_new_array();
  plist_array_append_item(streams, stream);
  plist_dict_set_item(dict.get(), "streams", streams);
  return to_binary(dict.get());
}

std::optional<DisplayInfo> parse_info_display(std::span<const uint8_t> body) {
  PlistPtr root = from_binary(body);
  if (!root) return std::nullopt;
  plist_t displays = plist_dict_get_item(root.get(), "displays");
  // The array must hold at least one entry, and only the first entry is read.
  if (!displays || plist_get_node_type(displays) != PLIST_ARRAY || plist_array_get_size(displays) < 1)
    return std::nullopt;
  plist_t display = plist_array_get_item(displays, 0);
  if (!display || plist_get_node_type(display) != PLIST_DICT) return std::nullopt;
  auto width = uint_item(display, "width");
  auto height = uint_item(display, "height");
  auto fps = uint_item(display, "maxFPS");
  // Sizes an H.264 level can carry and rates a screen can have; anything else is a broken reply.
  if (!width || !height || !fps || *width < 2 || *width > 8192 || *height < 2 || *height > 8192 ||
      *fps < 1 || *fps > 240)
    return std::nullopt;
  return DisplayInfo{int(*width), int(*height), int(*fps)};
}

std::optional<StreamPorts> parse_setup_reply(std::span<const uint8_t> body, int stream_type) {
  PlistPtr root = from_binary(body);
  if (!root) return std::nullopt;
  plist_t streams = plist_dict_get_item(root.get(), "streams");
  if (!streams || plist_get_node_type(streams) != PLIST_ARRAY) return std::nullopt;
  for (uint32_t i = 0; i < plist_array_get_size(streams); ++i) {
    plist_t stream = plist_array_get_item(streams, i);
    if (!stream || plist_get_node_type(stream) != PLIST_DICT) continue;
    // A stream with no "type" compares unequal and is skipped.
    if (uint_item(stream, "type") != uint64_t(stream_type)) continue;
    auto data_port = port_item(stream, "dataPort");
    // The first stream of the type decides. A bad port there gives nothing rather than a search
    // for a later match.
    if (!data_port) return std::nullopt;
    // Streams other than audio keep control port 0.
    StreamPorts ports{*data_port, 0};
    if (stream_type == kStreamAudio) {
      auto control_port = port_item(stream, "controlPort");
      if (!control_port) return std::nullopt;
      ports.control_port = *control_port;
    }
    return ports;
  }
  // No stream entry of that type.
  return std::nullopt;
}

}  // namespace lumavex::mirror
