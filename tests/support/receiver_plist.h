// Binary property-list helpers for the receiver's tests: build request bodies, read reply bodies.
// Pure; any thread.
#pragma once

#include <plist/plist.h>

#include "LibraryHandles.h"

#include <cstdint>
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

}  // namespace receiver_test
