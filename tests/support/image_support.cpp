/*
 * Builds small palette images with libgd, draws text on them and compares two images. A test can
 * paint its expected picture on a canvas from palette_canvas, with draw_text for the lettering,
 * and hand it to first_difference along with the real one. Pixels are compared as palette indexes,
 * so the order in which colours are allocated matters.
 */
#include "support/image_support.h"

owned<gdImage, gdImageDestroy> palette_canvas(int width, int height, test_rgb_t bg, int extra,
                                              test_rgb_t (*extra_colour)(int k)) {
  owned<gdImage, gdImageDestroy> img(gdImageCreate(width, height));
  // libgd gives each allocation a new index even for a repeated colour, so the two greys stay
  // apart as 3 and 4.
  for (const test_rgb_t& c :
       {bg, test_rgb_t{255, 255, 255}, test_rgb_t{0, 0, 0}, test_rgb_t{128, 128, 128}, test_rgb_t{128, 128, 128}})
    gdImageColorAllocate(img.get(), c.r, c.g, c.b);
  for (int k = 0; k < extra; ++k) {
    const test_rgb_t c = extra_colour(k);
    gdImageColorAllocate(img.get(), c.r, c.g, c.b);
  }
  return img;
}

void draw_text(gdImagePtr img, gdFontPtr font, int x, int y, std::string s, int color, bool up) {
  // libgd wants a mutable unsigned char pointer; s is passed by value, so this is a private copy.
  auto* p = reinterpret_cast<unsigned char*>(s.data());
  if (up)
    gdImageStringUp(img, font, x, y, p, color);
  else
    gdImageString(img, font, x, y, p, color);
}

std::string first_difference(gdImagePtr actual, gdImagePtr expected) {
  if (gdImageSX(actual) != gdImageSX(expected) || gdImageSY(actual) != gdImageSY(expected))
    return "size " + std::to_string(gdImageSX(actual)) + " x " + std::to_string(gdImageSY(actual)) + " vs " +
           std::to_string(gdImageSX(expected)) + " x " + std::to_string(gdImageSY(expected));
  for (int y = 0; y < gdImageSY(actual); ++y)
    for (int x = 0; x < gdImageSX(actual); ++x)
      if (gdImageGetPixel(actual, x, y) != gdImageGetPixel(expected, x, y))
        return "(" + std::to_string(x) + ", " + std::to_string(y) +
               "): " + std::to_string(gdImageGetPixel(actual, x, y)) + " vs " +
               std::to_string(gdImageGetPixel(expected, x, y));
  return "";
}
