// Helpers for tests that compare libgd images pixel by pixel.
#pragma once

#include <gd.h>

#include <string>

#include "foundation/utils.h"

struct test_rgb_t {
  int r, g, b;
};

// A palette canvas of width x height with the five entries every picture
// starts with (the background bg, white, black, grey and the missing
// colour's grey), then `extra` more, entry 5 + k being extra_colour(k).
owned<gdImage, gdImageDestroy> palette_canvas(int width, int height, test_rgb_t bg, int extra = 0,
                                              test_rgb_t (*extra_colour)(int k) = nullptr);

// Draws s at (x, y) with font in palette index color (black by default),
// upward when up is set.
void draw_text(gdImagePtr img, gdFontPtr font, int x, int y, std::string s, int color = 2, bool up = false);

// The first pixel where the two images differ (or their sizes), "" when they agree.
std::string first_difference(gdImagePtr actual, gdImagePtr expected);
