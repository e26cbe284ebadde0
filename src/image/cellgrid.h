// The cell grid renderer: creates the palette image and draws every cell.
#pragma once

#include <gd.h>

#include <cstddef>

#include "colour/colors.h"
#include "foundation/matrix.h"
#include "image/floodfill.h"  // flood_fill, which the tests compare with gdImageFill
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
// A palette image of sx x sy pixels as gdImageCreate makes it, every field
// alike, but with its rows still null: allocate_canvas_rows gives them, so
// that several threads can fault them in. Each row and the row table
// are malloc storage, as libgd's, so gdImageDestroy and every later function
// take the image as they take gdImageCreate's at any point (a null row is
// freed as nothing). Null when sx or sy is not positive or memory is short;
// caller owns.
gdImagePtr create_canvas(int sx, int sy);
// Gives rows first .. last of img that are still null their pixels, every
// one at index 0. Throws std::bad_alloc when memory is short.
void allocate_canvas_rows(gdImagePtr img, int first, int last);
// Grids of fewer pixels are drawn on the calling thread alone; tests lower the
// size (0 restores it) to draw small grids the way large ones are drawn.
// Not for use while a grid is drawn.
void set_parallel_grid_pixels(size_t pixels);
