// Helpers for tests that compare libgd images pixel by pixel.
#pragma once

#include <gd.h>

#include <string>

// Draws s at (x, y) with font in palette index color (black by default),
// upward when up is set.
void draw_text(gdImagePtr img, gdFontPtr font, int x, int y, std::string s, int color = 2, bool up = false);

// The first pixel where the two images differ (or their sizes), "" when they agree.
std::string first_difference(gdImagePtr actual, gdImagePtr expected);
