// The cell grid renderer: creates the palette image and draws every cell.
#pragma once

#include <gd.h>

#include "colour/colors.h"
#include "foundation/matrix.h"
#include "image/matrixinfo.h"

// Draws the first rowsToUse x colsToUse cells of matrix as a new palette
// image (caller owns; gdImageDestroy), placed at "center" on the record's
// used region, and writes the grid's rectangle, the value range used and the
// divider flag back into matrixInfo. rawmatrix must be null (fatal otherwise).
// Nothing to draw, a grid too large and a value range that is not finite are
// fatal.
gdImagePtr matrix2img(MATRIX_T* matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                      BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                      const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                      int colorMap, MATRIXINFO_T* matrixInfo, double** rawmatrix);
// As matrix2img, with the matrix given as numrows row pointers of numcols
// values each; the values are read, never copied or changed.
gdImagePtr rawmatrix2img(double** matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                         BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                         const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                         int colorMap, MATRIXINFO_T* matrixInfo);
// gdImageFill(img, x, y, color) on a palette image, pixel for pixel: the
// 4-connected region of the starting pixel's colour takes color, the column just right
// of the canvas reading as index 0, with libgd's limit on pending segments.
// Its stack grows as the fill needs it instead of a quarter of the canvas
// allocated at every call.
void flood_fill(gdImagePtr img, int x, int y, int color);
