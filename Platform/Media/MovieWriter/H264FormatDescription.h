// H264FormatDescription: what an H.264 stream's decoder configuration (an avcC record) says about
// its samples: the picture size its first sequence parameter set gives, the size of each NAL
// unit's length field, and its parameter sets. Built once per configuration; immutable, so any
// thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumavex {

// The largest picture a stream may announce, in pixels: an 8K display (8192 x 4320) either way
// round. A configuration announcing more is refused before anything is allocated for it.
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 4320;

class H264FormatDescription {
 public:
  // Parses an avcC record: version 1, a length size of 1, 2 or 4 bytes, at least one SPS whose
  // picture size can be read and is at most kMaxPicturePixels, every length inside the record.
  // Nothing (and *error, one line) otherwise.
  static std::optional<H264FormatDescription> fromAvcC(std::span<const uint8_t> record, std::string* error);

  const std::vector<uint8_t>& avcC() const { return avcC_; }
  int width() const { return width_; }    // displayed size: the SPS's cropping applied
  int height() const { return height_; }
  int nalLengthSize() const { return nalLengthSize_; }
  // The parameter sets (SPS then PPS), each as one NAL unit preceded by its length in
  // nalLengthSize() bytes: what goes in-band before a sample when the configuration changes.
  const std::vector<uint8_t>& parameterSetsInBand() const { return inBand_; }

  bool operator==(const H264FormatDescription& other) const { return avcC_ == other.avcC_; }

 private:
  std::vector<uint8_t> avcC_;
  int width_ = 0;
  int height_ = 0;
  int nalLengthSize_ = 4;
  std::vector<uint8_t> inBand_;
};

// What a length-prefixed access unit holds: whether its NAL unit lengths walk exactly to its end,
// and whether it carries an IDR slice (a key frame).
struct H264SampleLayout {
  bool wellFormed = false;
  bool keyFrame = false;
};
H264SampleLayout inspectH264Sample(std::span<const uint8_t> sample, int nalLengthSize);

// Converts Annex B (start codes) to NAL units preceded by their lengths in `nalLengthSize` bytes.
// Nothing when a NAL unit is too long for the length field.
std::optional<std::vector<uint8_t>> annexBToLengthPrefixed(std::span<const uint8_t> annexB, int nalLengthSize);

}  // namespace lumavex
