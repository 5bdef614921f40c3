// H.264 bitstream forms: Annex B (start codes) and length-prefixed NAL units with an AVC decoder
// configuration record (avcC). The sender always sends 4-byte lengths and an avcC that says so.
// Pure functions and a per-stream converter; used by the source thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumavex::mirror {

using Bytes = std::vector<uint8_t>;

// True when the bytes start with a 3- or 4-byte start code.
bool is_annexb(std::span<const uint8_t> data);

// The NAL units of an Annex B buffer, without start codes and trailing zero bytes. Bytes before
// the first start code are not a NAL unit and are skipped.
std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> data);

// One access unit from Annex B to NAL units each preceded by its 4-byte big-endian length.
Bytes annexb_to_length_prefixed(std::span<const uint8_t> data);

struct AvcConfig {
  int length_size = 4;  // bytes of each NAL length in the samples: 1, 2 or 4
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
};

// Reads an avcC; nothing when it is cut short, not version 1, or has no SPS.
std::optional<AvcConfig> parse_avcc(std::span<const uint8_t> data);

// Writes an avcC (version 1, profile, compatibility and level from the first SPS) for the
// given parameter sets and 4-byte lengths. Needs at least one SPS of 4 bytes or more.
std::optional<Bytes> build_avcc(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps);

// Rewrites length-prefixed NAL units from `length_size`-byte lengths to 4-byte lengths; nothing
// when a length runs past the end of the data.
std::optional<Bytes> relength_nal_units(std::span<const uint8_t> data, int length_size);

// Turns the packets of one H.264 stream, whatever their form, into what goes on the wire: an avcC
// with 4-byte lengths and 4-byte length-prefixed access units. The configuration comes from the
// stream's extradata (avcC or Annex B) or, when there is none, from the parameter sets of the
// first access unit that carries them; access units before that cannot be decoded and are dropped.
class H264Normalizer {
 public:
  explicit H264Normalizer(std::span<const uint8_t> extradata);

  // The wire configuration; empty until known.
  const Bytes& config() const { return config_; }

  // The access unit in wire form, or nothing when it is dropped (no configuration yet) or
  // malformed.
  std::optional<Bytes> convert(std::span<const uint8_t> packet);

 private:
  Bytes config_;
  int length_size_ = 0;  // 0: packets are Annex B
};

}  // namespace lumavex::mirror
