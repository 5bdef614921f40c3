// Picture numbers: each picture of the sender's test pattern carries its index in a band of
// large black and white blocks across its top, so that a movie made from the stream can be
// judged by what it holds. The blocks are square cells, 16 to a row, two rows: the two ends of
// the first row are always white (they mark the picture's left and right edges, so a letterboxed
// or pillarboxed copy is found again), the 30 cells between and below hold a 22-bit index and an
// 8-bit check value. Cells are a sixteenth of the picture's width, so the number survives lossy
// coding and scaling down to a quarter of the width. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace lumavex::mirror {

// Indices wrap at this value (about 19 hours at 60 pictures per second).
constexpr uint32_t kPictureNumberLimit = 1u << 22;

// A plane of 8-bit samples: the luma of a picture, or the gray picture the checker reads.
struct LumaPlane {
  uint8_t* data;
  int linesize;
  int width;
  int height;
};

// The check value stored beside an index: CRC-8 (polynomial 0x07) of its three bytes.
uint8_t picture_number_check(uint32_t index);

// Draws `index` (modulo kPictureNumberLimit) into the top of a YUV picture: the luma plane gets
// the blocks (16 black, 235 white); `chroma` planes, if given, get neutral grey under them.
// `chroma_shift_y` is the chroma planes' vertical subsampling (1 for 4:2:0).
void stamp_picture_number(LumaPlane luma, LumaPlane* chroma_u, LumaPlane* chroma_v, int chroma_shift_y,
                          uint32_t index);

// Reads the index back from a picture's luma (or a gray picture), wherever the numbered picture
// sits inside it (black bars around it are allowed). Nothing when no number is there: no marks,
// a block that is neither clearly black nor clearly white, or a check value that does not match.
std::optional<uint32_t> read_picture_number(const LumaPlane& luma);

}  // namespace lumavex::mirror
