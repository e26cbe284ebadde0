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

// Writes img as PNG to out (not flushed); false when a write to out fell
// short (the caller knows what its stream's failure means). An image libgd
// refuses as well (nothing is written), or a zlib failure, raises the output
// failure "Failed to encode the PNG image."; memory exhaustion throws
// std::bad_alloc. Images our encoder does not take on (true colour, or a
// pixel outside the palette) are written by libgd itself.
bool writePng(gdImagePtr img, FILE* out);

// The same file in memory: a buffer of *size bytes the caller releases with
// free. Failures are raised as writePng raises them; memory exhaustion throws
// std::bad_alloc.
unsigned char* writePngToMemory(gdImagePtr img, size_t* size);
