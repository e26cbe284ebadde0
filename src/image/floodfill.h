// The flood fill of the ellipses: gdImageFill's scan-line algorithm on a
// palette image, pixel for pixel and step for step, with the runs of one
// colour found and painted a word at a time.
#pragma once

#include <gd.h>

#include <cstddef>

// gdImageFill(img, x, y, color) on a palette image, pixel for pixel: the
// 4-connected region of the starting pixel's colour takes color, the column
// just right of the canvas reading as index 0, with libgd's limit on pending
// segments. Its stack grows as the fill needs it instead of a quarter of the
// canvas allocated at every call.
void flood_fill(gdImagePtr img, int x, int y, int color);

// The number of pending segments gdImageFill allows on img (a quarter of its
// pixels), or 0 where gdImageFill takes a path of its own that flood_fill
// leaves to it: canvases narrower than 4 pixels (filled row by row) and
// those of 2^29 pixels and more (whose stack size overflows, so libgd only
// warns).
long long fill_segment_limit(gdImagePtr img);

// gdImageFill's steps from (x, y) over the region of colour oc, with at most
// limit pending segments (a push beyond is dropped); *deepest receives the
// largest number that were pending at once. For shapes drawn on a scratch
// canvas, where the limit is the real canvas's and not the scratch's.
void scan_line_fill(gdImagePtr img, int x, int y, int oc, int color, size_t limit, size_t* deepest);
