/*
 * Turns an avcC decoder configuration into an H264FormatDescription: the displayed picture size is
 * read from its first sequence parameter set, and every parameter set is written again with a
 * length prefix for in-band use. BitReader removes emulation-prevention bytes and decodes
 * Exp-Golomb codes. A read past the end sets a lasting failure flag rather than stopping, and
 * readPictureSize checks that flag once, after the last field it needs. Two helpers serve the
 * writer's samples: one checks a length-prefixed access unit and finds IDR slices, the other turns
 * start-code output into length-prefixed NAL units.
 */
#include "H264FormatDescription.h"

namespace lumavex {

namespace {

// Reads the bits of one NAL unit's payload, emulation-prevention bytes (00 00 03) removed first.
class BitReader {
 public:
  // The zero count restarts after a removed 03, so in 00 00 03 00 00 03 both 03 bytes go; a 03
  // after a single zero is kept.
  explicit BitReader(std::span<const uint8_t> nal) {
    int zeros = 0;
    for (uint8_t byte : nal) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }
  bool failed() const { return failed_; }
  void markFailed() { failed_ = true; }
  // Past the end it returns 0 and sets failed_, so a parser can read on and check failed() once.
  uint32_t bit() {
    if (position_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // Exp-Golomb, unsigned: at most 31 leading zeros, as every field the SPS carries fits 32 bits.
  uint32_t ue() {
    int zeros = 0;
    while (!failed_ && bit() == 0) {
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (failed_) return 0;
    // For the code 00111, zeros is 2 and bits(2) reads 3, giving 4 - 1 + 3 = 6; the shift is done
    // in 64 bits, so 31 zeros cannot overflow it.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
  }
  int32_t se() {
    uint32_t code = ue();
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2; code 0 gives 0.
    return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool failed_ = false;
};

// The list is read only to move past it: once next becomes 0, no further deltas are in the
// bitstream.
void skipScalingList(BitReader& reader, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !reader.failed(); ++j) {
    if (next != 0) {
      // delta_scale lies in -128..127; anything else is not a sequence parameter set.
      const int32_t delta = reader.se();
      if (delta < -128 || delta > 127) return reader.markFailed();
      // With last 8 and delta -10, next is (8 - 10 + 256) % 256 = 254.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// Only these profiles carry chroma format, bit depth and scaling matrix fields; for any other
// profile, readPictureSize keeps chroma format 1.
bool hasChromaFormatFields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

// The displayed picture size of a sequence parameter set NAL unit (its header byte included).
bool readPictureSize(std::span<const uint8_t> sps, int* width, int* height) {
  // The low five bits of the header byte are the NAL unit type, and 7 marks a sequence parameter
  // set.
  if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return false;
  BitReader reader(sps.subspan(1));
  const uint32_t profile = reader.bits(8);
  reader.bits(16);  // constraint flags, level
  reader.ue();      // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  bool separateColourPlanes = false;
  if (hasChromaFormatFields(profile)) {
    chromaFormat = reader.ue();
    if (chromaFormat > 3) return false;
    if (chromaFormat == 3) separateColourPlanes = reader.bit();
    reader.ue();  // bit depths
    reader.ue();
    reader.bit();  // qpprime_y_zero_transform_bypass
    if (reader.bit()) {
      // There are eight list flags, or twelve at chroma format 3; the first six lists hold 16
      // entries and the rest hold 64.
      for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i)
        if (reader.bit()) skipScalingList(reader, i < 6 ? 16 : 64);
    }
  }
  reader.ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = reader.ue();
  // Each picture order count type has its own fields to skip; any type above 2 is refused.
  if (pocType == 0) {
    reader.ue();
  } else if (pocType == 1) {
    reader.bit();
    reader.se();
    reader.se();
    const uint32_t cycle = reader.ue();
    // The cap keeps a corrupt count from driving the loop through billions of reads.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) reader.se();
  } else if (pocType != 2) {
    return false;
  }
  reader.ue();  // max_num_ref_frames
  reader.bit();
  // The SPS stores both sizes minus one.
  const uint32_t widthInMbs = reader.ue() + 1;
  const uint32_t heightInMapUnits = reader.ue() + 1;
  const uint32_t frameMbsOnly = reader.bit();
  // When frames may be field-coded, one more flag follows.
  if (!frameMbsOnly) reader.bit();
  reader.bit();  // direct_8x8_inference
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (reader.bit()) {
    cropLeft = reader.ue();
    cropRight = reader.ue();
    cropTop = reader.ue();
    cropBottom = reader.ue();
  }
  // Failure is checked only here, because every read after a failure returns 0.
  if (reader.failed() || widthInMbs > 1024 || heightInMapUnits > 1024) return false;
  const uint32_t chromaArrayType = separateColourPlanes ? 0 : chromaFormat;
  const uint32_t cropUnitX = chromaArrayType == 0 || chromaArrayType == 3 ? 1 : 2;
  // For 1080p at 4:2:0, progressive: widthInMbs 120, heightInMapUnits 68, frameMbsOnly 1 and
  // cropBottom 4 give cropUnitY 2, h = 1088 - 8 = 1080 and w = 1920.
  const uint32_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
  const int64_t w = int64_t{widthInMbs} * 16 - int64_t{cropUnitX} * (int64_t{cropLeft} + cropRight);
  // The arithmetic is done in 64 bits, so large crop offsets yield a negative size that is refused
  // instead of a wrapped one.
  const int64_t h = int64_t{heightInMapUnits} * 16 * (2 - frameMbsOnly) - int64_t{cropUnitY} * (int64_t{cropTop} + cropBottom);
  if (w < 1 || h < 1) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Writes the length big-endian in lengthSize bytes; callers check first that it fits.
void appendLength(std::vector<uint8_t>& out, size_t length, int lengthSize) {
  for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

}  // namespace

std::optional<H264FormatDescription> H264FormatDescription::fromAvcC(std::span<const uint8_t> record,
                                                                     std::string* error) {
  auto refuse = [error](const char* why) {
    if (error) *error = std::string("the H.264 configuration does not parse: ") + why;
    return std::nullopt;
  };
  if (record.size() < 7 || record[0] != 1) return refuse("not an avcC record of version 1");
  H264FormatDescription description;
  description.avcC_.assign(record.begin(), record.end());
  // The low two bits of byte 4 hold the length size minus one, giving 1, 2, 3 or 4 bytes.
  description.nalLengthSize_ = (record[4] & 3) + 1;
  if (description.nalLengthSize_ == 3) return refuse("a NAL length of 3 bytes");
  size_t at = 5;
  std::vector<std::span<const uint8_t>> parameterSets;
  size_t spsCount = 0;
  for (int kind = 0; kind < 2; ++kind) {
    if (at >= record.size()) return refuse("cut short");
    // Pass 0 reads sequence parameter sets, whose count is the low five bits of its byte; pass 1
    // reads picture parameter sets, whose count is the whole byte.
    const size_t count = kind == 0 ? (record[at] & 0x1F) : record[at];
    ++at;
    if (kind == 0) spsCount = count;
    for (size_t i = 0; i < count; ++i) {
      if (at + 2 > record.size()) return refuse("cut short");
      // Each set is preceded by a 16-bit big-endian length.
      const size_t length = size_t{record[at]} << 8 | record[at + 1];
      at += 2;
      if (length == 0 || at + length > record.size()) return refuse("a parameter set runs past its end");
      parameterSets.push_back(record.subspan(at, length));
      at += length;
    }
  }
  if (spsCount == 0) return refuse("no sequence parameter set");
  if (!readPictureSize(parameterSets.front(), &description.width_, &description.height_))
    return refuse("the sequence parameter set gives no picture size");
  // The product is taken in 64 bits, so two large sides cannot overflow int.
  if (int64_t{description.width_} * description.height_ > kMaxPicturePixels) {
    if (error)
      *error = "the H.264 configuration announces pictures of " + std::to_string(description.width_) + "x" +
               std::to_string(description.height_) + ", larger than any display";
    return std::nullopt;
  }
  for (std::span<const uint8_t> set : parameterSets) {
    // With a 2-byte length field, for example, a set of 65536 bytes or more cannot be written.
    if (description.nalLengthSize_ < 4 && set.size() >= (size_t{1} << (8 * description.nalLengthSize_)))
      return refuse("a parameter set is too long for the NAL length");
    appendLength(description.inBand_, set.size(), description.nalLengthSize_);
    description.inBand_.insert(description.inBand_.end(), set.begin(), set.end());
  }
  return description;
}

// Any zero length, or a length running past the end, returns the default layout, which is not
// well-formed; an empty sample is also not well-formed.
H264SampleLayout inspectH264Sample(std::span<const uint8_t> sample, int nalLengthSize) {
  H264SampleLayout layout;
  size_t at = 0;
  while (at < sample.size()) {
    if (at + nalLengthSize > sample.size()) return {};
    size_t length = 0;
    for (int i = 0; i < nalLengthSize; ++i) length = length << 8 | sample[at + i];
    at += nalLengthSize;
    // Compared against the bytes left, so at + length cannot overflow.
    if (length == 0 || length > sample.size() - at) return {};
    // Any NAL unit of type 5 (an IDR slice) makes the whole sample a key frame.
    if ((sample[at] & 0x1F) == 5) layout.keyFrame = true;
    at += length;
  }
  layout.wellFormed = !sample.empty();
  return layout;
}

std::optional<std::vector<uint8_t>> annexBToLengthPrefixed(std::span<const uint8_t> annexB, int nalLengthSize) {
  // Start positions of every NAL unit (just after each 00 00 01).
  std::vector<size_t> starts;
  // For 00 00 00 01, the match is found at offset 1 and the unit starts at 4; bytes before the
  // first start code are never copied.
  for (size_t i = 0; i + 2 < annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(annexB.size() + starts.size() * 4);
  for (size_t n = 0; n < starts.size(); ++n) {
    // A unit ends where the next start code's 00 00 01 begins.
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : annexB.size();
    // Trailing zero bytes belong to the next start code (00 00 00 01) or are padding.
    while (end > starts[n] && annexB[end - 1] == 0) --end;
    const size_t length = end - starts[n];
    // Units left empty after trimming are dropped rather than written with a zero length.
    if (length == 0) continue;
    if (nalLengthSize < 4 && length >= (size_t{1} << (8 * nalLengthSize))) return std::nullopt;
    appendLength(out, length, nalLengthSize);
    out.insert(out.end(), annexB.begin() + static_cast<ptrdiff_t>(starts[n]), annexB.begin() + static_cast<ptrdiff_t>(end));
  }
  return out;
}

}  // namespace lumavex
