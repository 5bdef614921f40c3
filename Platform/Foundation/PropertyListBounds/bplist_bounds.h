// bplist_bounds: what a binary property list would cost to read, worked out from its structure
// alone before anything is built. A few hundred bytes of binary property list can describe a tree
// of billions of nodes (every reference to a shared object is expanded again by the reader), so
// request bodies from the wire are measured here first and handed to libplist only when they fit.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct bplist_limits {
  size_t max_nodes;        // nodes of the expanded tree, dictionary keys included
  size_t max_depth;        // containers nested inside each other, the top one included
  size_t max_built_bytes;  // memory the reader would allocate for the expanded tree
};

// Limits for a control request body: real bodies hold a few dozen objects four levels deep.
inline constexpr bplist_limits BPLIST_REQUEST_LIMITS = {1024, 16, 256 * 1024};

enum class bplist_verdict {
  fits,       // well formed and within every limit: safe to hand to libplist
  malformed,  // not a binary property list this reader accepts (libplist would fail or misread it)
  over_limit, // well formed, but its expansion passes a limit
};

struct bplist_measure {
  bplist_verdict verdict = bplist_verdict::malformed;
  const char* reason = "";  // what was wrong or which limit was passed (a static text)
  // Of the expanded tree, counted as far as the walk went (it stops at the first limit passed).
  size_t nodes = 0;
  size_t depth = 0;
  size_t built_bytes = 0;
};

// Walks the trailer, the offset table and every object reachable from the top object, checking
// each offset, count and reference against the bytes there are, and adds up the expansion with
// shared objects counted once per reference. Costs O(length) time and O(objects) memory.
bplist_measure bplist_measure_bounds(const uint8_t* bytes, size_t length, const bplist_limits& limits);
