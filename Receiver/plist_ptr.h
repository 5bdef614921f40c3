// Owning handles for libplist objects used by the receiver. Any thread.
#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// plist_to_bin hands out a malloc'ed buffer.
struct PlistBinFree {
  void operator()(char* bytes) const { std::free(bytes); }
};
using PlistBin = std::unique_ptr<char, PlistBinFree>;
