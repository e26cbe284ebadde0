// The fifteen preset colour maps and the ramp through them.
#pragma once

#include <gd.h>

#include "colour/colors.h"
#include "colour/imagerecord.h"

extern const char* const blackbody[];
extern const char* const spectrum[];
extern const char* const redgreen[];
extern const char* const greenred[];
extern const char* const twocolorarray[];
extern const char* const quorindiv1[];
extern const char* const quorindiv2[];
extern const char* const quorindiv3[];
extern const char* const quorindiv4[];
extern const char* const quorindiv5[];
extern const char* const quorinseq1[];
extern const char* const quorinseq2[];
extern const char* const quorinseq3[];
extern const char* const quorinseq4[];
extern const char* const quorinseq5[];

// The null-terminated colour texts of map 1..15; any other number is fatal.
const char* const* getColorMap(int colorMap);
// Fills the whole palette: slots 0-4 as allocateColors, then a ramp through
// map |colorMap| (walked backwards for a negative number). Raises
// matrixInfo->numColors to the map's colour count when it is lower. Fatal for
// a map number outside +-1..15.
void allocateColorMap(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* missingColor, int colorMap,
                      MATRIXINFO_T* matrixInfo);
