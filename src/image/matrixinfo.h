// The image record that travels through rendering and composition. Its
// fields are declared in the colour layer, which fills palettes from them.
#pragma once

#include "colour/imagerecord.h"

// New record (caller owns; std::free releases it): numColors 64, no discrete
// map, no used region or matrix, no minimum size (-1), every other field 0.
// Never null; exhaustion is fatal.
MATRIXINFO_T* newMatrixInfo();

// Helpers the run never calls.
// Debugging aid: writes the rows, columns and colours as warnings.
void dumpMatrixInfo(MATRIXINFO_T* matrixInfo);
