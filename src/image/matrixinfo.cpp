#include "image/matrixinfo.h"

#include <cstdio>

MATRIXINFO_T* newMatrixInfo() {
  auto* info = static_cast<MATRIXINFO_T*>(mymalloc(sizeof(MATRIXINFO_T)));
  // Everything gets a value here so that no field is ever read uninitialised,
  // even by a caller that fills the record only in part.
  *info = MATRIXINFO_T{};
  info->numColors = 64;
  info->xminSize = -1;
  info->yminSize = -1;
  return info;
}

void dumpMatrixInfo(MATRIXINFO_T* matrixInfo) {
  warn("Rows: %d   Columns: %d\n", matrixInfo->numrows, matrixInfo->numcols);
  warn("Colors: %d\n", matrixInfo->numColors);
}
