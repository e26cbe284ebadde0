#include "image/pngscan.h"

#include <algorithm>
#include <cstring>

namespace {

// libpng refuses a wider or taller image (its default limits).
constexpr int kMaxDimension = 1000000;

// Adam7 passes: first column, column step, first row, row step.
constexpr int kAdam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                              {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// libgd's pixels per metre for a resolution in dots per inch; false when the
// value does not fit in 32 bits.
bool pixelsPerMetre(unsigned int dpi, uint32_t* out) {
  double value = dpi / 0.0254 + 0.5;
  if (!(value < 4294967296.0)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// libpng shrinks the window of a stream of at most 16 KiB that fits in a
// smaller one.
int streamWindowBits(uint64_t total) {
  int bits = 15;
  if (total <= 16384) {
    uint64_t half = uint64_t{1} << 14;
    while (total + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return bits;
}

// Writes bytes [skip, skip + take) of one line of a pass (filter byte 0,
// then the packed samples of its image row) to dst. A piece that starts or
// ends inside a wide line packs only its own part of it.
void packLine(gdImagePtr img, const png_layout_t& L, const scan_pass_t& pass, int index, size_t skip, size_t take,
              uint8_t* dst) {
  if (take == 0) return;
  if (skip == 0) {
    *dst++ = 0;
    --take;
  } else {
    --skip;
  }
  // From here on skip and take count bytes of packed samples.
  const size_t step = static_cast<size_t>(pass.colStep);
  const png_palette_t& P = L.palette;
  const unsigned char* row = img->pixels[pass.firstRow + index * pass.rowStep] + pass.firstCol;
  if (P.depth == 8) {
    const unsigned char* src = row + skip * step;
    if (P.identity && step == 1) {
      memcpy(dst, src, take);
      return;
    }
    for (size_t i = 0; i < take; ++i) dst[i] = P.sample[src[i * step]];
    return;
  }
  const size_t perByte = static_cast<size_t>(8 / P.depth);
  const size_t columns = static_cast<size_t>(pass.columns);
  for (size_t b = 0; b < take; ++b) {
    const size_t first = (skip + b) * perByte;
    const size_t count = std::min(perByte, columns - first);
    unsigned bits = 0;
    for (size_t i = 0; i < count; ++i) bits = (bits << P.depth) | P.sample[row[(first + i) * step]];
    dst[b] = static_cast<uint8_t>(bits << (P.depth * static_cast<int>(perByte - count)));
  }
}

}  // namespace

void zlibHeader(uint64_t total, int windowBits, uint8_t header[2]) {
  unsigned value = ((0x08u | static_cast<unsigned>(windowBits - 8) << 4) << 8) | (2u << 6);
  value += 31 - value % 31;
  unsigned cmf = value >> 8;
  unsigned flg = value & 0xff;
  if (total <= 16384) {
    unsigned cinfo = cmf >> 4;
    uint64_t half = uint64_t{1} << (cinfo + 7);
    if (total <= half) {
      do {
        half >>= 1;
        --cinfo;
      } while (cinfo > 0 && total <= half);
      cmf = (cinfo << 4) | 8;
      flg &= 0xe0;
      flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
    }
  }
  header[0] = static_cast<uint8_t>(cmf);
  header[1] = static_cast<uint8_t>(flg);
}

bool planImage(gdImagePtr img, png_layout_t* layout) {
  png_layout_t& L = *layout;
  if (img->trueColor || img->sx <= 0 || img->sy <= 0 || img->sx > kMaxDimension || img->sy > kMaxDimension)
    return false;
  if (img->colorsTotal < 0 || img->colorsTotal > gdMaxColors) return false;
  if (!pixelsPerMetre(img->res_x, &L.resolution[0]) || !pixelsPerMetre(img->res_y, &L.resolution[1])) return false;
  L.width = img->sx;
  L.height = img->sy;
  if (!planPalette(img, &L.palette)) return false;
  const int depth = L.palette.depth;

  L.interlaced = img->interlace != 0;
  static const int kWhole[4] = {0, 1, 0, 1};
  uint64_t offset = 0;
  for (int p = 0; p < (L.interlaced ? 7 : 1); ++p) {
    const int* adam = L.interlaced ? kAdam7[p] : kWhole;
    const int columns = L.width > adam[0] ? (L.width - adam[0] + adam[1] - 1) / adam[1] : 0;
    const int rows = L.height > adam[2] ? (L.height - adam[2] + adam[3] - 1) / adam[3] : 0;
    if (columns == 0 || rows == 0) continue;
    const size_t line = 1 + (static_cast<size_t>(columns) * static_cast<size_t>(depth) + 7) / 8;
    L.passes[L.passCount++] = {offset, line, adam[0], adam[1], adam[2], adam[3], columns, rows};
    L.widestLine = std::max(L.widestLine, line);
    offset += static_cast<uint64_t>(line) * static_cast<uint64_t>(rows);
  }
  L.total = offset;
  L.windowBits = streamWindowBits(L.total);
  return true;
}

void fillStream(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, uint8_t* out) {
  int p = 0;
  while (begin < end) {
    while (L.passes[p].begin + static_cast<uint64_t>(L.passes[p].line) * L.passes[p].rows <= begin) ++p;
    const scan_pass_t& pass = L.passes[p];
    const uint64_t index = (begin - pass.begin) / pass.line;
    const size_t skip = static_cast<size_t>(begin - (pass.begin + index * pass.line));
    const size_t take = static_cast<size_t>(std::min<uint64_t>(pass.line - skip, end - begin));
    packLine(img, L, pass, static_cast<int>(index), skip, take, out);
    out += take;
    begin += take;
  }
}
