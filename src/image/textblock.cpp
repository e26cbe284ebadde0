/*
 * Lays out and draws a block of text lines with libgd's built-in bitmap fonts. Measuring and
 * drawing clamp the line count the same way, and drawing calls the measurement again because
 * upward text starts from the block's bottom edge. Each line is split at its tabs, and the pieces
 * are drawn one by one along the text direction.
 */
#include "image/textblock.h"

#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "colour/colors.h"
#include "image/locations.h"

gdFontPtr chooseFont(const char* cmdlineflag) {
  // Must come first: building a string_view from a null pointer is undefined.
  if (cmdlineflag == nullptr) return nullptr;
  const std::string_view name(cmdlineflag);
  if (name == "tiny") return gdFontGetTiny();
  if (name == "small") return gdFontGetSmall();
  if (name == "medium") return gdFontGetMediumBold();
  if (name == "large") return gdFontGetLarge();
  if (name == "giant") return gdFontGetGiant();
  return nullptr;
}

namespace {

int lines_to_draw(STRING_LIST_T* strings, int numtodo) {
  // With 5 strings, numtodo 8 gives 5 and -1 gives 0, so an empty block is valid.
  return std::max(0, std::min(get_num_strings(strings), numtodo));
}

// The pieces of a line between runs of tabs; empty pieces are dropped.
std::vector<std::string> tab_pieces(const char* line) {
  std::vector<std::string> pieces;
  const std::string_view text(line);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\t', start);
    if (end == std::string_view::npos) end = text.size();
    // Tabs at the start of a line leave no gap: "\ta\t\tb" yields just "a" and "b".
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// libgd wants a mutable, NUL-terminated unsigned char pointer, hence the non-const string.
unsigned char* gd_text(std::string& piece) { return reinterpret_cast<unsigned char*>(piece.data()); }

}  // namespace

void calcTextDimensions(STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding, int linespacing,
                        gdFontPtr font, int* width, int* height) {
  const int64_t n = lines_to_draw(strings, numtodo);
  // Takes the whole list, not just the first numtodo strings, so a longer undrawn string can widen
  // the block.
  const int64_t longest = max_string_length(strings);
  const int64_t across = static_cast<int64_t>(font->w) * longest + 2 * static_cast<int64_t>(padding);
  const int64_t down =
      static_cast<int64_t>(font->h) * n + 2 * static_cast<int64_t>(padding) + static_cast<int64_t>(linespacing) * n;
  if ((across > kMaxBrowserPixels || down > kMaxBrowserPixels) && verbosity > 1) {
    warn(
        "Warning: Image is larger than %d pixels wide and/or high. It may not display properly in some web "
        "browsers\n",
        kMaxBrowserPixels);
  }
  *width = checkedPixels(across, "a text block");
  *height = checkedPixels(down, "a text block");
  // Swapped last: 70 across and 55 down become width 55, height 70, so height then holds the
  // text's length.
  if (vertical) std::swap(*width, *height);
}

void stringlist2image(gdImagePtr img, STRING_LIST_T* strings, int numtodo, BOOLEAN_T vertical, int padding,
                      int linespacing, int initX, int initY, gdFontPtr font) {
  const int n = lines_to_draw(strings, numtodo);
  int width = 0;
  int height = 0;
  calcTextDimensions(strings, numtodo, vertical, padding, linespacing, font, &width, &height);
  const int textColor = contrastingEntry(img);
  // Positions are kept in 64 bits: libgd clips whatever falls off the canvas,
  // but the arithmetic leading there must not overflow.
  const int64_t pitch = static_cast<int64_t>(linespacing) + font->h;
  for (int i = 0; i < n; ++i) {
    const int64_t lineStart = (vertical ? initX : initY) + i * pitch;
    // libgd takes int coordinates; leaving here keeps the casts below from changing the value.
    if (lineStart > INT_MAX || lineStart < INT_MIN) break;
    int64_t along = vertical ? static_cast<int64_t>(initY) + height - padding : static_cast<int64_t>(initX) + padding;
    for (std::string& piece : tab_pieces(get_nth_string(i, strings))) {
      if (along > INT_MAX || along < INT_MIN) break;
      // The extra character is the tab gap: 3 characters in a font 6 wide advance 24 pixels.
      const int64_t advance = (static_cast<int64_t>(piece.size()) + 1) * font->w;
      if (vertical) {
        gdImageStringUp(img, font, static_cast<int>(lineStart), static_cast<int>(along), gd_text(piece), textColor);
        along -= advance;
      } else {
        gdImageString(img, font, static_cast<int>(along), static_cast<int>(lineStart), gd_text(piece), textColor);
        along += advance;
      }
    }
  }
}
