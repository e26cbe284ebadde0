// PNG encoding of the finished picture. The file decodes to exactly what
// libgd's PNG writer gives for the same image (palette, transparency,
// resolution, bit depth, interlacing and pixels); the pixel data is deflated
// in fixed-size pieces on several threads and written in order, a batch at
// a time, so the compressed file is never held whole.
#pragma once

#include <gd.h>

#include <cstddef>
#include <cstdio>

// Bytes of the filtered scanline stream deflated as one piece: the smallest
// piece; pictures that deflate very well get larger ones (a power of two
// times this, chosen from the pixels), so that the few bytes every piece adds
// stay a small part of the file. The file depends on the pixels, never on the
// number of threads; a stream of at most this size is one piece, as libgd
// writes it.
constexpr size_t kPngPieceSize = size_t{128} << 10;

enum png_result_T { png_written = 0, png_encode_failed = 1, png_write_failed = 2 };

// Writes img as PNG to out (not flushed). png_encode_failed: libgd refuses
// the image as well (nothing was written) or zlib failed; png_write_failed: a
// write to out failed. Images our encoder does not take on (true colour, or a
// pixel outside the palette) are written by libgd itself. Memory exhaustion
// throws std::bad_alloc.
png_result_T writePng(gdImagePtr img, FILE* out);
