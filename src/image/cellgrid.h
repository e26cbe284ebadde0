// The cell grid renderer: creates the palette image and draws every cell.
#pragma once

#include <gd.h>

#include <cstddef>

#include "colour/colors.h"
#include "foundation/matrix.h"
#include "image/floodfill.h"  // flood_fill, which the tests compare with gdImageFill
#include "image/matrixinfo.h"

// How the grid is drawn: the settings matrix2img takes one by one. The cell
// size, the ellipses and the data's extent come from the image record.
struct grid_style_t {
  double contrast;                  // the data range is divided by it
  BOOLEAN_T useDataRange;           // the range from the data, else minVal .. maxVal
  BOOLEAN_T includeDividers;        // one-pixel grey dividers between the cells
  BOOLEAN_T passThroughBlack;       // the ramp passes through black halfway
  double minVal;                    // the first ramp colour's value without useDataRange
  double maxVal;                    // the last ramp colour's value without useDataRange
  const colorV_T* minColor;         // the ramp's first colour
  const colorV_T* maxColor;         // the ramp's last colour
  const colorV_T* backgroundColor;  // palette slot 0
  const colorV_T* missingColor;     // palette slot 4, for missing values
  int colorMap;                     // the preset map, 0 for none
};
using GRID_STYLE_T = grid_style_t;

// Draws the first rowsToUse x colsToUse cells of matrix as a new palette
// image (caller owns; gdImageDestroy), placed at "center" on the record's
// used region, and writes the grid's rectangle, the value range used and the
// divider flag back into matrixInfo. Nothing to draw, a record larger than
// the matrix, a grid too large and a value range that is not finite are
// fatal.
gdImagePtr draw_grid(MATRIX_T* matrix, const GRID_STYLE_T* style, MATRIXINFO_T* matrixInfo);
// As draw_grid, with the matrix given as numrows row pointers of numcols
// values each; the values are read, never copied or changed.
gdImagePtr draw_grid_rows(double** matrix, const GRID_STYLE_T* style, MATRIXINFO_T* matrixInfo);

// draw_grid and draw_grid_rows with the style's fields as arguments, in its
// order; rawmatrix must be null (fatal otherwise). The run draws through
// draw_grid and never calls these two.
gdImagePtr matrix2img(MATRIX_T* matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                      BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                      const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                      int colorMap, MATRIXINFO_T* matrixInfo, double** rawmatrix);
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
