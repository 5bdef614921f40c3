#include "bplist_bounds.h"

#include <cstring>
#include <unordered_map>

namespace {

constexpr size_t kHeaderSize = 8;    // "bplist00"
constexpr size_t kTrailerSize = 32;  // 6 unused bytes, offset size, reference size, 3 x 64-bit
// What libplist allocates for one node besides its payload: the node, its data record and the
// allocator's overhead, rounded up.
constexpr size_t kNodeBytes = 128;

enum Marker : uint8_t {
  kSimple = 0x0,  // null, false, true
  kInteger = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAscii = 0x5,
  kUtf16 = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kSet = 0xC,
  kDictionary = 0xD,
};

uint64_t read_be(const uint8_t* bytes, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = value << 8 | bytes[i];
  return value;
}

size_t saturating_add(size_t a, size_t b) { return a + b < a ? SIZE_MAX : a + b; }

// The expansion of one object: what the reader builds for it and everything below it.
struct Cost {
  size_t nodes = 0;
  size_t built_bytes = 0;
  size_t height = 0;  // containers from this object down, itself included
};

enum class Outcome { ok, malformed, over_limit };

class Walker {
 public:
  Walker(const uint8_t* bytes, size_t length, const bplist_limits& limits)
      : bytes_(bytes), length_(length), limits_(limits) {}

  bplist_measure run() {
    Outcome outcome = read_trailer();
    Cost total;
    if (outcome == Outcome::ok) outcome = visit(top_, 0, &total);
    measure_.verdict = outcome == Outcome::ok          ? bplist_verdict::fits
                       : outcome == Outcome::malformed ? bplist_verdict::malformed
                                                       : bplist_verdict::over_limit;
    if (outcome == Outcome::ok) {
      measure_.nodes = total.nodes;
      measure_.depth = total.height;
      measure_.built_bytes = total.built_bytes;
    }
    return measure_;
  }

 private:
  Outcome malformed(const char* reason) {
    measure_.reason = reason;
    return Outcome::malformed;
  }
  Outcome over(const char* reason, const Cost& partial, size_t depth) {
    measure_.reason = reason;
    measure_.nodes = partial.nodes;
    measure_.built_bytes = partial.built_bytes;
    measure_.depth = depth;
    return Outcome::over_limit;
  }

  Outcome read_trailer() {
    if (length_ < kHeaderSize + kTrailerSize + 1) return malformed("too short");
    if (std::memcmp(bytes_, "bplist00", kHeaderSize) != 0) return malformed("no binary property-list header");
    const uint8_t* trailer = bytes_ + length_ - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    objects_ = read_be(trailer + 8, 8);
    top_ = read_be(trailer + 16, 8);
    table_ = read_be(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return malformed("bad field sizes");
    if (objects_ < 1 || top_ >= objects_) return malformed("top object out of range");
    const size_t end = length_ - kTrailerSize;
    if (table_ < kHeaderSize + 1 || table_ > end) return malformed("offset table out of range");
    if (objects_ > (end - table_) / offset_size_) return malformed("offset table shorter than its count");
    return Outcome::ok;
  }

  // Where object `index` starts; 0 when its offset points outside the object area.
  size_t object_start(uint64_t index) const {
    uint64_t offset = read_be(bytes_ + table_ + index * offset_size_, offset_size_);
    return offset >= kHeaderSize && offset < table_ ? static_cast<size_t>(offset) : 0;
  }

  // Reads an object's element count: the marker's low four bits, or for 0xF an integer object
  // of 1, 2, 4 or 8 bytes right after the marker. Advances *at past it.
  bool read_count(size_t* at, uint8_t low, uint64_t* count) const {
    if (low != 0xF) {
      *count = low;
      return true;
    }
    if (*at >= table_) return false;
    uint8_t marker = bytes_[*at];
    if (marker >> 4 != kInteger || (marker & 0xF) > 3) return false;
    size_t width = size_t{1} << (marker & 0xF);
    if (width > table_ - *at - 1) return false;
    *count = read_be(bytes_ + *at + 1, width);
    *at += 1 + width;
    return true;
  }

  // True when one of `count` units of `unit` bytes from `at` is zero.
  bool holds_nul(size_t at, uint64_t count, size_t unit) const {
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* character = bytes_ + at + i * unit;
      if (character[0] == 0 && (unit == 1 || character[1] == 0)) return true;
    }
    return false;
  }

  // True when `count` units of `unit` bytes fit between `at` and the offset table.
  bool fits(size_t at, uint64_t count, size_t unit) const { return count <= (table_ - at) / unit; }

  Outcome add_child(uint64_t ref_at, size_t depth, Cost* cost, bool must_be_string = false) {
    uint64_t child = read_be(bytes_ + ref_at, ref_size_);
    if (child >= objects_) return malformed("reference out of range");
    if (must_be_string) {
      size_t start = object_start(child);
      if (!start) return malformed("object offset out of range");
      uint8_t type = bytes_[start] >> 4;
      if (type != kAscii && type != kUtf16) return malformed("dictionary key is not a string");
    }
    Cost below;
    Outcome outcome = visit(child, depth, &below);
    if (outcome != Outcome::ok) return outcome;
    cost->nodes = saturating_add(cost->nodes, below.nodes);
    cost->built_bytes = saturating_add(cost->built_bytes, below.built_bytes);
    if (below.height > cost->height) cost->height = below.height;
    if (cost->nodes > limits_.max_nodes) return over("too many objects", *cost, depth);
    if (cost->built_bytes > limits_.max_built_bytes) return over("too large", *cost, depth);
    return Outcome::ok;
  }

  // The cost of object `index` reached under `depth` containers. Shared objects are measured
  // once and their cost reused for every further reference, so the walk stays linear.
  Outcome visit(uint64_t index, size_t depth, Cost* cost) {
    auto [entry, fresh] = memo_.try_emplace(index);
    if (!fresh) {
      if (entry->second.in_progress) return malformed("a container holds itself");
      *cost = entry->second.cost;
      if (depth + cost->height > limits_.max_depth) return over("nested too deeply", *cost, depth + cost->height);
      return Outcome::ok;
    }
    entry->second.in_progress = true;
    Outcome outcome = measure_object(index, depth, cost);
    // The map may have grown meanwhile; look the entry up again.
    Memo& memo = memo_[index];
    memo.in_progress = false;
    memo.cost = *cost;
    return outcome;
  }

  Outcome measure_object(uint64_t index, size_t depth, Cost* cost) {
    size_t at = object_start(index);
    if (!at) return malformed("object offset out of range");
    uint8_t marker = bytes_[at++];
    uint8_t type = marker >> 4;
    uint8_t low = marker & 0xF;
    *cost = Cost{1, kNodeBytes, 0};
    switch (type) {
      case kSimple:
        return low == 0x0 || low == 0x8 || low == 0x9 ? Outcome::ok : malformed("unknown simple object");
      case kInteger:
        return low <= 4 && fits(at, size_t{1} << low, 1) ? Outcome::ok : malformed("bad integer");
      case kReal:
        return (low == 2 || low == 3) && fits(at, size_t{1} << low, 1) ? Outcome::ok : malformed("bad real");
      case kDate:
        return low == 3 && fits(at, 8, 1) ? Outcome::ok : malformed("bad date");
      case kUid:
        return low <= 7 && fits(at, low + 1u, 1) ? Outcome::ok : malformed("bad uid");
      case kData:
      case kAscii:
      case kUtf16: {
        uint64_t count = 0;
        size_t unit = type == kUtf16 ? 2 : 1;
        if (!read_count(&at, low, &count) || !fits(at, count, unit)) return malformed("string or data out of range");
        // libplist keeps text as a C string but also its length, and aborts the process when the
        // two disagree: text holding a NUL character cannot be read through it.
        if (type != kData && holds_nul(at, count, unit)) return malformed("text holding a NUL character");
        // UTF-16 text is converted into a buffer of four bytes per unit; text gets a terminator.
        size_t payload = type == kUtf16 ? 4 * (count + 1) : type == kAscii ? count + 1 : count;
        cost->built_bytes = saturating_add(cost->built_bytes, payload);
        if (cost->built_bytes > limits_.max_built_bytes) return over("too large", *cost, depth);
        return Outcome::ok;
      }
      case kArray:
      case kSet:
      case kDictionary: {
        if (depth + 1 > limits_.max_depth) return over("nested too deeply", *cost, depth + 1);
        uint64_t count = 0;
        size_t refs_per_entry = type == kDictionary ? 2 : 1;
        if (!read_count(&at, low, &count) || !fits(at, count, refs_per_entry * ref_size_))
          return malformed("container out of range");
        for (uint64_t i = 0; i < count; ++i) {
          Outcome outcome = Outcome::ok;
          if (type == kDictionary) {
            // A key becomes a node of its own, like its value.
            outcome = add_child(at + i * ref_size_, depth + 1, cost, true);
            if (outcome == Outcome::ok) outcome = add_child(at + (count + i) * ref_size_, depth + 1, cost);
          } else {
            outcome = add_child(at + i * ref_size_, depth + 1, cost);
          }
          if (outcome != Outcome::ok) return outcome;
        }
        cost->height += 1;
        return Outcome::ok;
      }
      default:
        return malformed("unknown object type");
    }
  }

  struct Memo {
    bool in_progress = false;
    Cost cost;
  };

  const uint8_t* bytes_;
  size_t length_;
  bplist_limits limits_;
  bplist_measure measure_;
  uint8_t offset_size_ = 0;
  uint8_t ref_size_ = 0;
  uint64_t objects_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;  // offset of the offset table: the end of the object area
  // One entry per distinct object reached; every one adds at least a node to the expansion, so
  // the map holds at most max_nodes + 1 entries.
  std::unordered_map<uint64_t, Memo> memo_;
};

}  // namespace

bplist_measure bplist_measure_bounds(const uint8_t* bytes, size_t length, const bplist_limits& limits) {
  return Walker(bytes, length, limits).run();
}
