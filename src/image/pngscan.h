// The stream of filtered scanlines libgd's PNG writer would make of a
// palette image: what it decides about the image (palette, resolution,
// interlacing, window) and where each line of each pass sits in the stream,
// so that any range of the stream can be packed straight from the pixels.
#pragma once

#include <gd.h>

#include <cstddef>
#include <cstdint>

#include "image/pngpalette.h"

// The lines of one interlace pass (or of the whole image) in the stream.
struct scan_pass_t {
  uint64_t begin;  // stream offset of the first line
  size_t line;     // bytes per line: filter byte and packed samples
  int firstCol;    // image column of the first sample
  int colStep;     // image columns between samples
  int firstRow;    // image row of the first line
  int rowStep;     // image rows between lines
  int columns;     // samples per line
  int rows;        // lines
};

// Everything libgd's writer decides about an image, and where each line
// sits in the stream of filtered scanlines.
struct png_layout_t {
  int width = 0;                // pixels
  int height = 0;               // pixels
  png_palette_t palette;        // entries, tRNS, depth and the sample of each pixel value
  uint32_t resolution[2] = {};  // pHYs, pixels per metre
  bool interlaced = false;      // Adam7
  scan_pass_t passes[7] = {};   // non-empty passes in stream order
  int passCount = 0;            // passes used
  size_t widestLine = 0;        // bytes of the longest line of any pass
  uint64_t total = 0;           // stream bytes
  int windowBits = 15;          // deflate window
  uint64_t pieceSize = 0;       // stream bytes deflated as one piece
};

// Fills the layout as libgd's writer would encode img (all but pieceSize);
// false when libgd refuses the image or our encoder leaves it to libgd.
bool planImage(gdImagePtr img, png_layout_t* layout);

// Writes stream bytes [begin, end) to out, straight from the pixels.
void fillStream(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, uint8_t* out);

// The zlib header as libpng writes it for a stream of `total` bytes: deflate's
// header for the window and the default level, then the window size lowered
// to the smallest that holds a stream of at most 16 KiB.
void zlibHeader(uint64_t total, int windowBits, uint8_t header[2]);
