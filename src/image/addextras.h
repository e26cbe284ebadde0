// Row and column labels, the title, the scale bar's entry and the highlight.
#pragma once

#include <gd.h>

#include "foundation/string-list.h"
#include "image/locations.h"
#include "image/matrixinfo.h"

void addRowLabels(gdImagePtr img, STRING_LIST_T* rowLabels, MATRIXINFO_T* matrixInfo);
void addColLabels(gdImagePtr img, STRING_LIST_T* colLabels, MATRIXINFO_T* matrixInfo);
void addTitle(gdImagePtr img, MATRIXINFO_T* matrixInfo, const char* titleText);
void addScaleBar(gdImagePtr img, MATRIXINFO_T* matrixInfo);
// Returns a copy of the highlighted area (caller owns; gdImageDestroy).
gdImagePtr addHighlight(gdImagePtr img, MATRIXINFO_T* matrixInfo, int firstx, int lastx, int firsty, int lasty,
                        REGION_T* region);
void restoreRegion(gdImagePtr img, gdImagePtr cachedImg, REGION_T* regionInfo);
