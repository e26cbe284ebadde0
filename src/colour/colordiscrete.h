// Discrete mapping of integer values to colours and labels, from a map file
// or built in.
#pragma once

#include <cstdio>

#include <gd.h>

#include "colour/colors.h"
#include "colour/imagerecord.h"
#include "foundation/hash.h"
#include "foundation/string-list.h"

constexpr int DEFAULT_DISCRETE_LABEL_BUFSIZE = 25;
// Entries a map may hold: with slots 0-5 they fill the 256-entry palette.
constexpr int kMaxDiscreteEntries = 250;
// Palette slots of a discrete image: the default colour, then entry k at
// kFirstDiscreteIndex + k.
constexpr int kDiscreteDefaultIndex = kFirstRampIndex;
constexpr int kFirstDiscreteIndex = kFirstRampIndex + 1;

struct discretemap_t {
  colorV_T** colors;        // maxcount colour values; entry k's at k
  HASHTABLE_T* mapping;     // "%d" text of a value -> pointer to its entry number
  int* values;              // value of entry k
  int* consecints;          // consecints[k] == k
  HASHTABLE_T* usedValues;  // mapped values that occur in the data
  // Written by checkDiscreteUsedValues, which the scale bar calls before it
  // measures itself (addScaleBar); read by the scale bar's blocks and labels
  // (colorscalebar.cpp).
  BOOLEAN_T default_used;                                 // some present value has no entry
  STRING_LIST_T* labels;                                  // label of entry k
  int count;                                              // entries
  int maxcount;                                           // capacity of colors, values, consecints
  colorV_T* default_colorcode;                            // colour for values without an entry
  char defaultlabel[DEFAULT_DISCRETE_LABEL_BUFSIZE + 1];  // its label
};
using DISCRETEMAP_T = discretemap_t;

// New empty map owned by the caller: capacity 200, two 200-slot tables,
// default colour grey labelled "Other". Never null.
DISCRETEMAP_T* allocateDiscreteMap();
// New map read from the open file (the caller keeps the stream), or the
// preset of values 1..11 for null. Every problem in the file is fatal, a
// failed read too, and more than 250 entries (reported once the whole file
// is read).
DISCRETEMAP_T* readDiscreteMap(FILE* file);
// Raises the capacity to count + 200 (never lowers it), giving each new
// colour slot an empty value. The pointers in mapping follow consecints.
void growDiscreteMap(DISCRETEMAP_T* dmap);
// Sets default_used and adds to usedValues from the cells of matrixInfo's
// matrix (values truncated toward zero; missing ones skipped). Nothing
// without a discrete map.
void checkDiscreteUsedValues(MATRIXINFO_T* matrixInfo);
// Fills the palette of a new image: slots 0-4, the default colour at 5 and
// entry k at 6 + k. Fatal when a colour does not resolve or fit.
void allocateColorsDiscrete(gdImagePtr img, DISCRETEMAP_T* dmap, const colorV_T* backgroundColor,
                            const colorV_T* missingColor);
// Releases the map with everything it owns; null is ignored.
void freeDiscreteMap(DISCRETEMAP_T* dmap);
using discretemap_ptr = owned<DISCRETEMAP_T, freeDiscreteMap>;
