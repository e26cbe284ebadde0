// PNG encoding of the finished picture. The file decodes to exactly what
// libgd's PNG writer gives for the same image (palette, transparency,
// resolution, bit depth, interlacing and pixels) and is at most about 1 %
// larger; a stream of one piece is libgd's file byte for byte. The pixel data
// is deflated in pieces on several threads (pngpieces.h) and written in
// order, a batch at a time; the file depends on the pixels, never on the
// number of threads.
#pragma once

#include <gd.h>

#include <cstdio>

#include "image/pngpieces.h"

enum png_result_T { png_written = 0, png_encode_failed = 1, png_write_failed = 2 };

// Writes img as PNG to out (not flushed). png_encode_failed: libgd refuses
// the image as well (nothing was written) or zlib failed; png_write_failed: a
// write to out failed. Images our encoder does not take on (true colour, or a
// pixel outside the palette) are written by libgd itself. Memory exhaustion
// throws std::bad_alloc.
png_result_T writePng(gdImagePtr img, FILE* out);
