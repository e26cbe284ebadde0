// Measuring and drawing blocks of text lines in libgd's built-in fonts.
#pragma once

#include <gd.h>

#include "foundation/string-list.h"
#include "foundation/utils.h"

// Blocks larger than this in either direction draw a warning (verbosity > 1).
constexpr int kMaxBrowserPixels = 40000;

// Size of the block of the first numtodo strings: the font width times the
// list's width figure plus 2 * padding across, one font height plus
// linespacing per line (and 2 * padding) down; exchanged when vertical.
// Warns when a side exceeds kMaxBrowserPixels; a side beyond the int range
// is fatal.
void calcTextDimensions(STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding, int linespacing,
                        gdFontPtr font, int* width, int* height);
// Draws the block with its upper-left corner at (initX, initY) in the
// palette entry closest to the background's contrasting grey (nothing is
// allocated). Lines run top to bottom (vertical: columns left to right,
// text bottom to top); a run of tabs shows as a one-character gap.
void stringlist2image(gdImagePtr img, STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding,
                      int linespacing, int initX, int initY, gdFontPtr font);

// Helpers the run never calls.
// The font named tiny, small, medium, large or giant (exact names); null for
// any other text, including null.
gdFontPtr chooseFont(const char* cmdlineflag);
