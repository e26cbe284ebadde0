// Discrete mapping of integer values to colours and labels, from a map file
// or built in.
#pragma once

#include <cstdio>

#include <gd.h>

#include "colour/colors.h"
#include "foundation/hash.h"
#include "foundation/string-list.h"
#include "image/matrixinfo.h"

constexpr int DEFAULT_DISCRETE_LABEL_BUFSIZE = 25;

struct discretemap_t {
  colorV_T** colors;          // maxcount colour values; entry k's at k
  HASHTABLE_T* mapping;       // "%d" text of a value -> pointer to its entry number
  int* values;                // value of entry k
  int* consecints;            // consecints[k] == k
  HASHTABLE_T* usedValues;    // mapped values that occur in the data
  BOOLEAN_T default_used;     // some present value has no entry
  STRING_LIST_T* labels;      // label of entry k
  int count;                  // entries
  int maxcount;               // capacity of colors, values, consecints
  colorV_T* default_colorcode;  // colour for values without an entry
  char defaultlabel[DEFAULT_DISCRETE_LABEL_BUFSIZE + 1];  // its label
};
using DISCRETEMAP_T = discretemap_t;

DISCRETEMAP_T* allocateDiscreteMap();
// Reads the map from the open file, or builds the preset mapping for null.
DISCRETEMAP_T* readDiscreteMap(FILE* file);
void growDiscreteMap(DISCRETEMAP_T* dmap);
void checkDiscreteUsedValues(MATRIXINFO_T* matrixInfo);
void allocateColorsDiscrete(gdImagePtr img, DISCRETEMAP_T* dmap, const colorV_T* backgroundColor,
                            const colorV_T* missingColor);
// Null is ignored.
void freeDiscreteMap(DISCRETEMAP_T* dmap);
