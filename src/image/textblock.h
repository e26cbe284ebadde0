// Measuring and drawing blocks of text lines in libgd's built-in fonts.
#pragma once

#include <gd.h>

#include "foundation/string-list.h"
#include "foundation/utils.h"

// The font named tiny, small, medium, large or giant; null otherwise.
gdFontPtr chooseFont(const char* cmdlineflag);
void calcTextDimensions(STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding, int linespacing,
                        gdFontPtr font, int* width, int* height);
void stringlist2image(gdImagePtr img, STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding,
                      int linespacing, int initX, int initY, gdFontPtr font);
