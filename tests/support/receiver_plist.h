// Binary property-list helpers for the receiver's tests: build request bodies, read reply bodies.
// Pure; any thread.
#pragma once

#include <plist/plist.h>

#include "LibraryHandles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace receiver_test {

using Plist = lumavex::PlistPtr;

// The binary form of `root` (owned by the caller).
std::string to_binary(plist_t root);
// Parses a binary property list; null when the bytes are not one.
Plist from_binary(const std::string& bytes);

// A SETUP body: timingPort (when given), streams [{type}] (when given) and model (when given).
std::string setup_body(std::optional<uint64_t> timing_port, std::optional<uint64_t> stream_type,
                       std::optional<std::string> model = std::nullopt);

// The keys of a dictionary in their stored order.
std::vector<std::string> keys_of(plist_t dict);
// Typed reads; nullopt when the key is absent or of another type.
std::optional<uint64_t> uint_at(plist_t dict, const char* key);
std::optional<std::string> string_at(plist_t dict, const char* key);
std::optional<bool> bool_at(plist_t dict, const char* key);
std::optional<double> real_at(plist_t dict, const char* key);
std::optional<std::string> data_at(plist_t dict, const char* key);
// The first element of the array under `key`; null when absent.
plist_t first_of(plist_t dict, const char* key);

// A binary property list written object by object, for bodies libplist never writes: objects
// shared by many references, nesting without end, counts and offsets that lie. Each add returns
// the new object's index, which later objects reference.
class RawBplist {
 public:
  explicit RawBplist(uint8_t ref_size = 2) : ref_size_(ref_size) {}
  // An object's encoded bytes as they stand.
  size_t add(std::vector<uint8_t> encoded);
  size_t ascii(const std::string& text);
  size_t integer(uint64_t value);
  // `claimed` replaces the element count written in the marker (a count that lies).
  size_t array(const std::vector<size_t>& refs, std::optional<uint64_t> claimed = std::nullopt);
  size_t dictionary(const std::vector<size_t>& keys, const std::vector<size_t>& values);
  // A marker of the given type (high four bits) and element count, the count after it when it is
  // 15 or more.
  static std::vector<uint8_t> marker(uint8_t type, uint64_t count);
  // The whole list with `top` as its top object; `edit` may change the 32-byte trailer.
  std::string finish(size_t top, const std::function<void(uint8_t* trailer)>& edit = {}) const;

 private:
  std::vector<uint8_t> refs(const std::vector<size_t>& indexes) const;
  uint8_t ref_size_;
  std::vector<std::vector<uint8_t>> objects_;
};

}  // namespace receiver_test
