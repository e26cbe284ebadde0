// The colour scale bar: measuring, checking, drawing and labelling.
#pragma once

#include <gd.h>

#include "foundation/utils.h"
#include "image/matrixinfo.h"

void getTotalScaleBarDims(BOOLEAN_T addLabels, BOOLEAN_T includeMidVal, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                          int barLength, int barThickness, MATRIXINFO_T* matrixInfo, int* width, int* height,
                          int* widthoffset, int* heightoffset);
void checkScaleBarDims(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length);
void drawScaleBar(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length,
                  double* blockLength, MATRIXINFO_T* matrixInfo);
void labelScaleBar(gdImagePtr img, BOOLEAN_T includemiddleval, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                   int scaleBarxStart, int scaleBaryStart, int scaleBarthickness, int scaleBarlength, double blocksize,
                   MATRIXINFO_T* matrixInfo);
