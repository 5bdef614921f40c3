/*
 * Builds and reads binary property lists on top of libplist, plus a hand encoder for bodies that
 * libplist cannot produce. to_binary and from_binary convert between plist_t trees and bytes, and
 * setup_body builds a SETUP request from its optional parts. The *_at readers return a value only
 * when the key exists with the expected node type. RawBplist collects encoded objects in order,
 * each known by its index. finish lays them after the "bplist00" header, appends an offset table
 * and the 32-byte trailer, and lets the caller alter the trailer before it is written.
 */
#include "receiver_plist.h"

#include <cstdlib>

namespace receiver_test {

std::string to_binary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // When the conversion yields no bytes, the pointer stays null and the result is an empty string.
  std::string result(bytes ? bytes : "", bytes ? length : 0);
  std::free(bytes);
  return result;
}

Plist from_binary(const std::string& bytes) {
  plist_t root = nullptr;
  // On bytes that do not parse, root stays null and the returned Plist holds null.
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return Plist(root);
}

std::string setup_body(std::optional<uint64_t> timing_port, std::optional<uint64_t> stream_type,
                       std::optional<std::string> model) {
  // Nodes set into root or its children belong to that tree from then on.
  Plist root(plist_new_dict());
  if (timing_port) plist_dict_set_item(root.get(), "timingPort", plist_new_uint(*timing_port));
  if (stream_type) {
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(*stream_type));
    plist_t streams = plist_new_array();
    // streams becomes an array holding one dictionary, {"type": n}.
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root.get(), "streams", streams);
  }
  if (model) plist_dict_set_item(root.get(), "model", plist_new_string(model->c_str()));
  return to_binary(root.get());
}

std::vector<std::string> keys_of(plist_t dict) {
  std::vector<std::string> keys;
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return keys;
  // The iterator walks the dictionary in stored order and signals the end with a null key.
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    if (!key) break;
    keys.emplace_back(key);
    std::free(key);
  }
  std::free(iter);
  return keys;
}

namespace {
plist_t typed(plist_t dict, const char* key, plist_type type) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  plist_t node = plist_dict_get_item(dict, key);
  // A node of another type is treated as absent, so a string is never read as a number.
  return node && plist_get_node_type(node) == type ? node : nullptr;
}
}  // namespace

std::optional<uint64_t> uint_at(plist_t dict, const char* key) {
  plist_t node = typed(dict, key, PLIST_UINT);
  if (!node) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

std::optional<std::string> string_at(plist_t dict, const char* key) {
  plist_t node = typed(dict, key, PLIST_STRING);
  if (!node) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string result(text ? text : "");
  std::free(text);
  return result;
}

std::optional<bool> bool_at(plist_t dict, const char* key) {
  plist_t node = typed(dict, key, PLIST_BOOLEAN);
  if (!node) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

std::optional<double> real_at(plist_t dict, const char* key) {
  plist_t node = typed(dict, key, PLIST_REAL);
  if (!node) return std::nullopt;
  double value = 0;
  plist_get_real_val(node, &value);
  return value;
}

std::optional<std::string> data_at(plist_t dict, const char* key) {
  plist_t node = typed(dict, key, PLIST_DATA);
  if (!node) return std::nullopt;
  char* bytes = nullptr;
  uint64_t length = 0;
  plist_get_data_val(node, &bytes, &length);
  // Data may contain zero bytes, so the length, not a terminator, bounds the string.
  std::string result(bytes ? bytes : "", bytes ? length : 0);
  std::free(bytes);
  return result;
}

plist_t first_of(plist_t dict, const char* key) {
  plist_t array = typed(dict, key, PLIST_ARRAY);
  // An empty array, or a value that is not an array, also yields null.
  return array && plist_array_get_size(array) > 0 ? plist_array_get_item(array, 0) : nullptr;
}

size_t RawBplist::add(std::vector<uint8_t> encoded) {
  objects_.push_back(std::move(encoded));
  // Indexes start at 0 in the order objects are added; the top object passed to finish is one of
  // them.
  return objects_.size() - 1;
}

std::vector<uint8_t> RawBplist::marker(uint8_t type, uint64_t count) {
  // Counts 0 to 14 fit in the low nibble: a 5-character ASCII string gets marker 0x55.
  if (count < 15) return {static_cast<uint8_t>(type << 4 | count)};
  // From 15 up, the nibble is 0xF and an 8-byte big-endian integer (0x13) follows: 20 gives 5F 13
  // 00 00 00 00 00 00 00 14.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(type << 4 | 0xF), 0x13};
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(count >> shift));
  return bytes;
}

size_t RawBplist::ascii(const std::string& text) {
  std::vector<uint8_t> bytes = marker(0x5, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
  return add(std::move(bytes));
}

size_t RawBplist::integer(uint64_t value) {
  // Always written as an 8-byte big-endian integer, whatever the value's size.
  std::vector<uint8_t> bytes = {0x13};
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  return add(std::move(bytes));
}

std::vector<uint8_t> RawBplist::refs(const std::vector<size_t>& indexes) const {
  std::vector<uint8_t> bytes;
  for (size_t index : indexes)
    for (int byte = ref_size_ - 1; byte >= 0; --byte) bytes.push_back(static_cast<uint8_t>(index >> (8 * byte)));
  return bytes;
}

size_t RawBplist::array(const std::vector<size_t>& elements, std::optional<uint64_t> claimed) {
  // A claimed count changes only the marker; the references written are still those of the
  // elements given.
  std::vector<uint8_t> bytes = marker(0xA, claimed.value_or(elements.size()));
  std::vector<uint8_t> references = refs(elements);
  bytes.insert(bytes.end(), references.begin(), references.end());
  return add(std::move(bytes));
}

size_t RawBplist::dictionary(const std::vector<size_t>& keys, const std::vector<size_t>& values) {
  // The bytes are the marker, then all key references, then all value references; the count comes
  // from keys alone.
  std::vector<uint8_t> bytes = marker(0xD, keys.size());
  for (const auto* list : {&keys, &values}) {
    std::vector<uint8_t> references = refs(*list);
    bytes.insert(bytes.end(), references.begin(), references.end());
  }
  return add(std::move(bytes));
}

std::string RawBplist::finish(size_t top, const std::function<void(uint8_t* trailer)>& edit) const {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects_) {
    // Each object's offset is its position in the output, the first being 8, right after the
    // header.
    offsets.push_back(out.size());
    out.append(object.begin(), object.end());
  }
  uint64_t table = out.size();
  // Every offset is written 4 bytes wide, big-endian.
  constexpr int kOffsetSize = 4;
  for (uint64_t offset : offsets)
    for (int byte = kOffsetSize - 1; byte >= 0; --byte) out.push_back(static_cast<char>(offset >> (8 * byte)));
  uint8_t trailer[32] = {};
  // Trailer bytes 6 and 7 hold the offset and reference widths. Bytes 8-15, 16-23 and 24-31 hold
  // the object count, the top index and the offset table's position, each big-endian.
  trailer[6] = kOffsetSize;
  trailer[7] = ref_size_;
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<uint8_t>(uint64_t{objects_.size()} >> (56 - 8 * i));
    trailer[16 + i] = static_cast<uint8_t>(uint64_t{top} >> (56 - 8 * i));
    trailer[24 + i] = static_cast<uint8_t>(table >> (56 - 8 * i));
  }
  // The edit runs after the true values are in place, so it can overwrite any of them.
  if (edit) edit(trailer);
  out.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  return out;
}

}  // namespace receiver_test
