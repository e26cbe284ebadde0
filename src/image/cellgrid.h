// The cell grid renderer: creates the palette image and draws every cell.
#pragma once

#include <gd.h>

#include "colour/colors.h"
#include "foundation/matrix.h"
#include "image/matrixinfo.h"

// Returns the new image (caller owns; gdImageDestroy). rawmatrix must be null.
gdImagePtr matrix2img(MATRIX_T* matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                      BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                      const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                      int colorMap, MATRIXINFO_T* matrixInfo, double** rawmatrix);
gdImagePtr rawmatrix2img(double** matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                         BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                         const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                         int colorMap, MATRIXINFO_T* matrixInfo);
