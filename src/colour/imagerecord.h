// The image record's fields: the colour code reads and raises them while it
// fills a palette, and the image code carries the record through composition.
// Only forward declarations here, so that nothing above is included.
#pragma once

#include "foundation/utils.h"

struct discretemap_t;
struct usedspace_t;
struct matrix_t;

// The fields are filled by the run (fill_record, heatloom.cpp) before the grid
// is drawn, unless their comment says who else writes them. Those written
// by one stage for a later one to read say who writes and who reads them.
struct matrixinfo_t {
  // The grid's rectangle in the canvas. Written by the grid's last stage
  // (record_grid, cellgrid.cpp); every feature whose placement grows the
  // canvas to the left or top moves it by the offsets it gets back (place,
  // addextras.cpp). Read by the highlight (addHighlight).
  int ulx;        // grid's upper-left x in the canvas
  int uly;        // grid's upper-left y
  int lrx;        // ulx + grid width
  int lry;        // uly + grid height
  int numrows;    // rows of the matrix as read
  int numcols;    // columns of the matrix as read
  int rowsToUse;  // rows drawn
  int colsToUse;  // columns drawn
  // Raised by a preset map with more colours (allocateColorMap, colormap.cpp)
  // while the grid fills its palette. Read by the grid's palette stage right
  // after (fill_palette, cellgrid.cpp, which hands it on in its own record)
  // and by the scale bar, which takes its length from it (addScaleBar).
  int numColors;   // ramp colours (discrete: map entries)
  int xblocksize;  // cell width, dividers not counted
  int yblocksize;  // cell height, dividers not counted
  // Written by the grid's last stage (record_grid); read by the scale bar's
  // labels (colorscalebar.cpp).
  double minval;               // value of the first ramp colour
  double maxval;               // value of the last ramp colour
  double outliers;             // percent trimmed from the data range
  int xminSize;                // minimum final width, -1 for none
  int yminSize;                // minimum final height, -1 for none
  discretemap_t* discreteMap;  // the discrete mapping, or null (not owned)
  // Widened by every placement (placeFeature, locations.cpp): the grid's, then
  // each feature's, each placed next to what the ones before occupy.
  usedspace_t* usedRegion;  // canvas region occupied so far (not owned)
  // Written by the grid's last stage (record_grid); read by the labels, whose
  // pitch it widens (labelPitch, addextras.cpp), and by the highlight.
  BOOLEAN_T dividers;  // cell dividers drawn
  BOOLEAN_T circles;   // ellipses instead of rectangles
  matrix_t* matrix;    // the numeric data (not owned)
};
using MATRIXINFO_T = matrixinfo_t;
