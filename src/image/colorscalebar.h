// The colour scale bar: measuring, checking, drawing and labelling. A bar is
// given by the upper-left corner of its blocks (xStart, yStart), its length
// along the blocks and its thickness across them. Labels are in the small
// font; a ramp's are its end values (and middle) written with "%.2g", a
// discrete map's are the entries' labels (and the default label).
#pragma once

#include <gd.h>

#include "foundation/utils.h"
#include "image/matrixinfo.h"

// Size of the whole feature (bar, labels and margins) and the bar's offset
// inside it, for a bar of barLength x barThickness.
void getTotalScaleBarDims(BOOLEAN_T addLabels, BOOLEAN_T includeMidVal, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                          int barLength, int barThickness, MATRIXINFO_T* matrixInfo, int* width, int* height,
                          int* widthoffset, int* heightoffset);
// Returns only when the palette holds colours beyond its first six entries
// (the five fixed ones and slot kFirstRampIndex, the discrete default colour),
// the bar has an extent, lies inside the canvas and is long enough for one
// pixel per colour; otherwise fatal.
void checkScaleBarDims(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length);
// Checks the bar, draws one block per ramp colour (or per discrete entry,
// then the default colour's block when the data use it) and a black outline
// around the blocks drawn; *blockLength receives the block length (>= 1).
// A horizontal discrete bar runs left to right in map order, default last.
void drawScaleBar(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length,
                  double* blockLength, MATRIXINFO_T* matrixInfo);
// Checks the bar and writes its labels in the background's contrasting grey;
// blocksize is the block length drawScaleBar returned. A horizontal discrete
// bar gets its labels turned, bottom to top, above the blocks they name.
void labelScaleBar(gdImagePtr img, BOOLEAN_T includemiddleval, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                   int scaleBarxStart, int scaleBaryStart, int scaleBarthickness, int scaleBarlength, double blocksize,
                   MATRIXINFO_T* matrixInfo);
