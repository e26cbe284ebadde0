// The palette libgd's PNG writer makes of a palette image: deallocated
// entries left out, entries that are not opaque moved to the front for a
// short tRNS, the bit depth the entry count needs and the sample each pixel
// value is written as; and whether every pixel is a sample of that palette.
#pragma once

#include <gd.h>

#include <cstdint>

struct png_palette_t {
  int colors = 0;                 // entries written
  int depth = 8;                  // bits per sample: 1, 2, 4 or 8
  uint8_t sample[256] = {};       // sample written for each pixel value, already masked to depth
  bool identity = false;          // every pixel value is written as itself at 8 bits
  uint8_t entries[256 * 3] = {};  // PLTE entries
  uint8_t alpha[256] = {};        // tRNS entries
  int alphaCount = 0;             // tRNS entries; 0 for no tRNS
};

// Fills palette as libgd's writer lays out img's colour table; false when no
// entry is left to write (img must be a palette image).
bool planPalette(gdImagePtr img, png_palette_t* palette);

// Whether a pixel of img would be written as a sample outside the palette.
// libgd refuses some such images and writes others, by rules of its own.
bool samplesOutsidePalette(gdImagePtr img, const png_palette_t& palette);
