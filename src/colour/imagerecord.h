// The image record's fields: the colour code reads and raises them while it
// fills a palette, and the image code carries the record through composition.
// Only forward declarations here, so that nothing above is included.
#pragma once

#include "foundation/utils.h"

struct discretemap_t;
struct usedspace_t;
struct matrix_t;

struct matrixinfo_t {
  int ulx;                     // grid's upper-left x in the canvas
  int uly;                     // grid's upper-left y
  int lrx;                     // ulx + grid width
  int lry;                     // uly + grid height
  int numrows;                 // rows of the matrix as read
  int numcols;                 // columns of the matrix as read
  int rowsToUse;               // rows drawn
  int colsToUse;               // columns drawn
  int numColors;               // ramp colours (discrete: map entries)
  int xblocksize;              // cell width, dividers not counted
  int yblocksize;              // cell height, dividers not counted
  double minval;               // value of the first ramp colour
  double maxval;               // value of the last ramp colour
  double outliers;             // percent trimmed from the data range
  int xminSize;                // minimum final width, -1 for none
  int yminSize;                // minimum final height, -1 for none
  discretemap_t* discreteMap;  // the discrete mapping, or null (not owned)
  usedspace_t* usedRegion;     // canvas region occupied so far (not owned)
  BOOLEAN_T dividers;          // cell dividers drawn
  BOOLEAN_T circles;           // ellipses instead of rectangles
  matrix_t* matrix;            // the numeric data (not owned)
};
using MATRIXINFO_T = matrixinfo_t;
