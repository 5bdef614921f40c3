#include "picture_number.h"

#include <algorithm>
#include <cstring>

namespace lumavex::mirror {
namespace {

constexpr int kColumns = 16;
constexpr int kRows = 2;
constexpr int kDataCells = kColumns * kRows - 2;  // all but the two edge marks
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;
// A block reads as black at or below this mean, as white at or above the other; anything in
// between means the picture is not (or no longer) a numbered one.
constexpr int kBlackAtMost = 80;
constexpr int kWhiteAtLeast = 170;
constexpr int kBright = 128;

// The data cells in reading order: the first row between its marks, then the whole second row.
struct Cell {
  int column;
  int row;
};
constexpr Cell data_cell(int n) {
  return n < kColumns - 2 ? Cell{n + 1, 0} : Cell{n - (kColumns - 2), 1};
}

uint32_t code_for(uint32_t index) {
  index %= kPictureNumberLimit;
  return (index << 8) | picture_number_check(index);
}

void fill(LumaPlane plane, int x0, int y0, int x1, int y1, uint8_t value) {
  x1 = std::min(x1, plane.width);
  y1 = std::min(y1, plane.height);
  if (x0 >= x1) return;
  for (int y = std::max(0, y0); y < y1; ++y)
    std::memset(plane.data + std::ptrdiff_t(y) * plane.linesize + x0, value, std::size_t(x1 - x0));
}

// Mean of the central half of the rectangle [x0,x1) x [y0,y1), clipped to the plane.
int central_mean(const LumaPlane& plane, double x0, double y0, double x1, double y1) {
  const double qx = (x1 - x0) / 4;
  const double qy = (y1 - y0) / 4;
  const int ax = std::clamp(int(x0 + qx + 0.5), 0, plane.width - 1);
  const int bx = std::clamp(int(x1 - qx + 0.5), ax + 1, plane.width);
  const int ay = std::clamp(int(y0 + qy + 0.5), 0, plane.height - 1);
  const int by = std::clamp(int(y1 - qy + 0.5), ay + 1, plane.height);
  long sum = 0;
  for (int y = ay; y < by; ++y) {
    const uint8_t* row = plane.data + std::ptrdiff_t(y) * plane.linesize;
    for (int x = ax; x < bx; ++x) sum += row[x];
  }
  return int(sum / (long(bx - ax) * (by - ay)));
}

// The first and last bright sample of row y; false when the row has none.
bool bright_span(const LumaPlane& plane, int y, int& first, int& last) {
  const uint8_t* row = plane.data + std::ptrdiff_t(y) * plane.linesize;
  first = -1;
  for (int x = 0; x < plane.width; ++x) {
    if (row[x] >= kBright) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first >= 0;
}

}  // namespace

uint8_t picture_number_check(uint32_t index) {
  uint8_t crc = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    crc ^= uint8_t(index >> shift);
    for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

void stamp_picture_number(LumaPlane luma, LumaPlane* chroma_u, LumaPlane* chroma_v, int chroma_shift_y,
                          uint32_t index) {
  const int cell = std::max(1, luma.width / kColumns);
  const int band = cell * kRows;
  for (LumaPlane* chroma : {chroma_u, chroma_v})
    if (chroma) fill(*chroma, 0, 0, chroma->width, (band + (1 << chroma_shift_y) - 1) >> chroma_shift_y, 128);
  const auto x_of = [&](int column) { return column * luma.width / kColumns; };
  const auto draw = [&](int column, int row, bool white) {
    fill(luma, x_of(column), row * cell, x_of(column + 1), (row + 1) * cell, white ? kWhite : kBlack);
  };
  draw(0, 0, true);
  draw(kColumns - 1, 0, true);
  const uint32_t code = code_for(index);
  for (int n = 0; n < kDataCells; ++n) {
    const Cell c = data_cell(n);
    draw(c.column, c.row, (code >> (kDataCells - 1 - n)) & 1);
  }
}

std::optional<uint32_t> read_picture_number(const LumaPlane& luma) {
  if (luma.width < kColumns || luma.height < kRows) return std::nullopt;
  // The top of the numbered picture is the first row with anything bright: the first row of
  // blocks always has its two white marks.
  int top = 0, left = 0, right = 0;
  while (top < luma.height && !bright_span(luma, top, left, right)) ++top;
  if (top == luma.height) return std::nullopt;
  // Measure the marks again half a block lower, clear of the blurred top edge.
  const int estimated_cell = (right - left + 1) / kColumns;
  const int middle = std::min(luma.height - 1, top + estimated_cell / 2);
  if (!bright_span(luma, middle, left, right)) return std::nullopt;
  const double width = right - left + 1;
  const double cell = width / kColumns;
  if (cell < 2 || top + cell * kRows > luma.height + cell / 4) return std::nullopt;

  const auto level = [&](int column, int row) {
    return central_mean(luma, left + column * cell, top + row * cell, left + (column + 1) * cell,
                        top + (row + 1) * cell);
  };
  if (level(0, 0) < kWhiteAtLeast || level(kColumns - 1, 0) < kWhiteAtLeast) return std::nullopt;
  uint32_t code = 0;
  for (int n = 0; n < kDataCells; ++n) {
    const Cell c = data_cell(n);
    const int mean = level(c.column, c.row);
    if (mean > kBlackAtMost && mean < kWhiteAtLeast) return std::nullopt;
    code = (code << 1) | (mean >= kWhiteAtLeast ? 1u : 0u);
  }
  const uint32_t index = code >> 8;
  if (picture_number_check(index) != uint8_t(code & 0xff)) return std::nullopt;
  return index;
}

}  // namespace lumavex::mirror
