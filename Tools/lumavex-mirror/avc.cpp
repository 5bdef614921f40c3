/*
 * Converts H.264 data between Annex B form, with start codes, and length-prefixed NAL units with
 * an avcC record. Annex B buffers are split at start codes and each unit gets a 4-byte big-endian
 * length. avcC records are parsed and rebuilt to say 4-byte lengths, and length-prefixed samples
 * are rewritten to 4-byte lengths. H264Normalizer decides once, from the extradata, which form its
 * packets take. When no configuration could be learned there, it builds one from the first Annex B
 * packet that carries a PPS.
 */
#include "avc.h"

namespace lumavex::mirror {
namespace {

// Position just past the next start code at or after `from`, and where that start code began.
struct StartCode {
  // Index of the first zero of the start code; for a 4-byte code this includes the leading extra
  // zero.
  std::size_t begin;
  std::size_t end;
};

std::optional<StartCode> find_start_code(std::span<const uint8_t> d, std::size_t from) {
  for (std::size_t i = from; i + 3 <= d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      // Looking one byte back is allowed only inside the search window. For 00 00 00 01 at index
      // 0, the match is found at i = 1, so begin is 0 and end is 4.
      const std::size_t begin = (i > from && d[i - 1] == 0) ? i - 1 : i;
      return StartCode{begin, i + 3};
    }
  }
  return std::nullopt;
}

// Writes the low `size` bytes of v, most significant first: 0x1234 with size 4 gives 00 00 12 34.
// Higher bytes are dropped.
void put_be(Bytes& out, uint32_t v, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// The low 5 bits of the NAL header; the callers look for 7 (SPS) and 8 (PPS). An empty unit gives
// 0.
uint8_t nal_type(std::span<const uint8_t> nal) { return nal.empty() ? 0 : nal[0] & 0x1f; }

}  // namespace

// Only the very start is checked, so a buffer with bytes before its first start code is not Annex
// B here.
bool is_annexb(std::span<const uint8_t> d) {
  return (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
         (d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> d) {
  std::vector<std::span<const uint8_t>> nals;
  auto code = find_start_code(d, 0);
  while (code) {
    const auto next = find_start_code(d, code->end);
    std::size_t end = next ? next->begin : d.size();
    while (end > code->end && d[end - 1] == 0) --end;  // trailing_zero_8bits
    // Two adjacent start codes, or a unit made only of zeros, give no NAL unit.
    if (end > code->end) nals.push_back(d.subspan(code->end, end - code->end));
    code = next;
  }
  return nals;
}

Bytes annexb_to_length_prefixed(std::span<const uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + 16);
  for (auto nal : split_annexb(data)) {
    put_be(out, uint32_t(nal.size()), 4);
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

std::optional<AvcConfig> parse_avcc(std::span<const uint8_t> d) {
  if (d.size() < 7 || d[0] != 1) return std::nullopt;
  AvcConfig config;
  // The low 2 bits of byte 4 hold the length size minus one: 0 gives 1, 1 gives 2, 3 gives 4, and
  // 2 (giving 3) is refused.
  config.length_size = (d[4] & 0x03) + 1;
  if (config.length_size == 3) return std::nullopt;  // not a valid NAL length size
  std::size_t pos = 6;  // d[5] holds the SPS count in its low 5 bits
  auto read_sets = [&](int count, std::vector<Bytes>& into) {
    for (int i = 0; i < count; ++i) {
      if (pos + 2 > d.size()) return false;
      // Each parameter set is preceded by a 16-bit big-endian size, and a size of zero is refused.
      const std::size_t size = std::size_t(d[pos]) << 8 | d[pos + 1];
      pos += 2;
      if (size == 0 || pos + size > d.size()) return false;
      into.emplace_back(d.begin() + long(pos), d.begin() + long(pos + size));
      pos += size;
    }
    return true;
  };
  if (!read_sets(d[5] & 0x1f, config.sps) || config.sps.empty()) return std::nullopt;
  if (pos >= d.size()) return std::nullopt;  // the PPS count is missing
  // The PPS count is a full byte, and zero PPS is accepted here.
  const int pps_count = d[pos++];
  if (!read_sets(pps_count, config.pps)) return std::nullopt;
  return config;
}

std::optional<Bytes> build_avcc(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
  // The counts must fit their avcC fields: 5 bits for the SPS count, 8 bits for the PPS count.
  // Bytes 1 to 3 of the first SPS supply the profile, compatibility and level.
  if (sps.empty() || sps[0].size() < 4 || sps.size() > 31 || pps.size() > 255) return std::nullopt;
  // 0xff sets the reserved bits and a length-size field of 3, meaning 4-byte lengths. 0xe0 sets
  // the reserved bits above the SPS count.
  Bytes out{1, sps[0][1], sps[0][2], sps[0][3], 0xff, uint8_t(0xe0 | sps.size())};
  for (const auto& set : sps) {
    if (set.empty() || set.size() > 0xffff) return std::nullopt;
    put_be(out, uint32_t(set.size()), 2);
    out.insert(out.end(), set.begin(), set.end());
  }
  out.push_back(uint8_t(pps.size()));
  for (const auto& set : pps) {
    if (set.empty() || set.size() > 0xffff) return std::nullopt;
    put_be(out, uint32_t(set.size()), 2);
    out.insert(out.end(), set.begin(), set.end());
  }
  return out;
}

std::optional<Bytes> relength_nal_units(std::span<const uint8_t> d, int length_size) {
  // Empty input gives an empty result, not nothing, and a zero-length unit is written as four zero
  // bytes.
  if (length_size != 1 && length_size != 2 && length_size != 4) return std::nullopt;
  Bytes out;
  out.reserve(d.size() + 16);
  std::size_t pos = 0;
  while (pos < d.size()) {
    if (pos + std::size_t(length_size) > d.size()) return std::nullopt;
    std::size_t size = 0;
    for (int i = 0; i < length_size; ++i) size = size << 8 | d[pos + std::size_t(i)];
    pos += std::size_t(length_size);
    // Compared against what is left rather than pos + size, so a huge length cannot wrap around.
    if (size > d.size() - pos) return std::nullopt;
    put_be(out, uint32_t(size), 4);
    out.insert(out.end(), d.begin() + long(pos), d.begin() + long(pos + size));
    pos += size;
  }
  return out;
}

H264Normalizer::H264Normalizer(std::span<const uint8_t> extradata) {
  // A first byte of 1 marks avcC extradata. When it parses but cannot be rebuilt, length_size_ is
  // set while config_ stays empty, so convert drops every packet. When it does not parse, the
  // packets are treated as Annex B.
  if (!extradata.empty() && extradata[0] == 1) {
    if (auto avcc = parse_avcc(extradata)) {
      length_size_ = avcc->length_size;
      if (auto rebuilt = build_avcc(avcc->sps, avcc->pps)) config_ = *rebuilt;
    }
    return;
  }
  std::vector<Bytes> sps, pps;
  for (auto nal : split_annexb(extradata)) {
    if (nal_type(nal) == 7) sps.emplace_back(nal.begin(), nal.end());
    if (nal_type(nal) == 8) pps.emplace_back(nal.begin(), nal.end());
  }
  // Annex B extradata needs at least one SPS and one PPS. Without them, the configuration is
  // learned from the packets.
  if (auto built = build_avcc(sps, pps); built && !pps.empty()) config_ = *built;
}

std::optional<Bytes> H264Normalizer::convert(std::span<const uint8_t> packet) {
  if (length_size_ != 0) {
    if (config_.empty()) return std::nullopt;
    return relength_nal_units(packet, length_size_);
  }
  if (!is_annexb(packet)) return std::nullopt;
  // The configuration is learned only once. Parameter sets in later packets stay in the units and
  // do not change config_.
  if (config_.empty()) {
    std::vector<Bytes> sps, pps;
    for (auto nal : split_annexb(packet)) {
      if (nal_type(nal) == 7) sps.emplace_back(nal.begin(), nal.end());
      if (nal_type(nal) == 8) pps.emplace_back(nal.begin(), nal.end());
    }
    if (pps.empty()) return std::nullopt;
    auto built = build_avcc(sps, pps);
    if (!built) return std::nullopt;
    config_ = *built;
  }
  return annexb_to_length_prefixed(packet);
}

}  // namespace lumavex::mirror
