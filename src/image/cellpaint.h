// How the cells of one block row are painted: the loop body of the grid's
// drawing stage (cellgrid.cpp), on one thread or on several side by side.
#pragma once

#include <gd.h>

#include "colour/colordiscrete.h"
#include "image/ellipse.h"

// Everything a block row needs that is the same for the whole grid.
struct grid_drawing {
  double** matrix;               // row pointers
  const DISCRETEMAP_T* dmap;     // the discrete map, or null
  bool discrete;                 // discrete lookup instead of the ramp
  bool circles;                  // ellipses instead of rectangles
  bool dividers;                 // dividers between the cells
  int dividerColor;              // palette index of the dividers
  int X0, Y0;                    // grid origin
  int W, H;                      // block size, dividers included
  int colsToUse;                 // cells per row
  int gridWidth;                 // grid width in pixels
  double min, max, stepSize;     // the value range and one colour's share, all halved with halves
  bool clamp;                    // values may lie outside min .. max
  bool halves;                   // the range is wider than the doubles: each value is halved too
  int lastIndex;                 // the last palette index
  const ellipse_shape* ellipse;  // the cells' ellipse (ellipses only)
  long long fillLimit;           // fill_segment_limit of the canvas
};

// Pixel rows a drawing step may write: the whole canvas for the plain loop,
// one block row's own rows when block rows are drawn side by side.
struct row_band {
  int top;     // first row
  int bottom;  // last row, inclusive
};

// Block row r: its horizontal divider, then its cells left to right, each
// with its vertical divider. Writes only inside band.
void draw_block_row(gdImagePtr img, const grid_drawing& drawing, int r, row_band band);

// Every block row of ellipses, drawn on up to threads threads, the same
// pixels as draw_block_row row after row. The canvas's rows must be allocated.
void draw_ellipses(gdImagePtr img, const grid_drawing& g, int rowsToUse, int threads);
