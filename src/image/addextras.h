// Row and column labels, the title, the scale bar's entry and the highlight.
// Each feature measures itself, is placed next to what is already drawn
// (the canvas may grow), moves the record's grid corners by the offsets the
// placement returns, and draws itself.
#pragma once

#include <gd.h>

#include "foundation/string-list.h"
#include "image/locations.h"
#include "image/matrixinfo.h"

// The smallest row or column pitch that holds a line of the tiny font.
constexpr int kMinLabelPitch = 8;

// Font and extra line spacing for text lines one pitch apart: large from a
// pitch of 16, small from 13, tiny from 8. A pitch below 8 is fatal (the row
// or the column message, as rowLabels says).
void chooseLabelFont(int pitch, BOOLEAN_T rowLabels, gdFontPtr* font, int* linespacing);
// The row (or column) pitch: the cell size plus 1 with dividers.
int labelPitch(const MATRIXINFO_T* matrixInfo, BOOLEAN_T rows);

// Writes up to rowsToUse strings of rowLabels, one per grid row, to the right
// of everything placed so far, level with the top of the used region.
void addRowLabels(gdImagePtr img, STRING_LIST_T* rowLabels, MATRIXINFO_T* matrixInfo);
// Writes up to numcols strings of colLabels bottom to top, one per grid
// column, on top of everything placed so far, flush with its left edge.
void addColLabels(gdImagePtr img, STRING_LIST_T* colLabels, MATRIXINFO_T* matrixInfo);
// Writes titleText in the large font centred on top of everything placed so
// far. A null title draws nothing.
void addTitle(gdImagePtr img, MATRIXINFO_T* matrixInfo, const char* titleText);
// The colour key on top of everything placed so far, flush with its left
// edge: a horizontal bar for a ramp, a vertical one for a discrete map.
void addScaleBar(gdImagePtr img, MATRIXINFO_T* matrixInfo);

// Helpers the run never calls.
// Lightens and outlines the cells of columns firstx..lastx and rows
// firsty..lasty, stores the rectangle in region and returns a copy of the
// area as it was (caller owns; gdImageDestroy). A range that leaves no
// pixels is fatal.
gdImagePtr addHighlight(gdImagePtr img, MATRIXINFO_T* matrixInfo, int firstx, int lastx, int firsty, int lasty,
                        REGION_T* region);
// Copies cachedImg back into img at the region's corner; null arguments are
// fatal.
void restoreRegion(gdImagePtr img, gdImagePtr cachedImg, REGION_T* regionInfo);
