// Random palette pictures through our PNG encoder, against libgd's own
// writer on the same image: both files decode (with libpng) to the same
// palette, transparency and pixels, ours to the input's colours pixel for
// pixel, the same bytes at every thread count, and ours at most 1.01 x the
// size of libgd's. The first bytes choose the picture: palette size (1 to
// 256, so every bit depth), transparency, deallocated entries, interlacing,
// the size class (from a few pixels to over a megapixel, so that every piece
// size comes up) and how the pixels repeat; the rest are the pixels' source.
// Half the inputs also scale the encoder's pieces down (set_png_piece_scale),
// so that a picture of a few kilobytes is cut, joined and shared out as one
// of megabytes is; such files are held to the same pixels and the same bytes
// at every thread count, not to the size bound.
//
// A file over the size bound is reported on standard error, and the input
// saved in HEATLOOM_FUZZ_SIZE_DIR when that is set; with
// HEATLOOM_FUZZ_SIZE_STRICT=1 it is a crash like any other difference.
#include <gd.h>
#if defined(__SANITIZE_ADDRESS__)
#define HEATLOOM_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEATLOOM_FUZZ_LSAN 1
#endif
#endif
#ifdef HEATLOOM_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "foundation/utils.h"
#include "image/pngwrite.h"
#include "support/test_support.h"

// Loops over every pixel need no coverage of their own, and its
// instrumentation of every comparison is most of their time.
#if defined(__clang__)
#define PIXEL_LOOP __attribute__((no_sanitize("coverage")))
#else
#define PIXEL_LOOP
#endif

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// Parameters from the front of the input; zeros once it runs out.
struct byte_source {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  unsigned next16() { return next() | static_cast<unsigned>(next()) << 8; }
};

void quiet(int, const char*, va_list) {}

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "fuzz_encoder: %s\n", what.c_str());
  __builtin_trap();
}

// The file writePng gives for img, and whether it encoded the image (or
// raised the encode failure).
std::string encode(gdImagePtr img, bool* encoded) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) abort();
  try {
    *encoded = writePng(img, out);
  } catch (const fatal_error&) {
    *encoded = false;
  }
  fclose(out);
  std::string bytes(buffer, length);
  free(buffer);
  return bytes;
}

// The same through writePngToMemory, the writer the run uses.
std::string encode_in_memory(gdImagePtr img, bool* encoded) {
  size_t length = 0;
  unsigned char* buffer = nullptr;
  try {
    buffer = writePngToMemory(img, &length);
    *encoded = true;
  } catch (const fatal_error&) {
    *encoded = false;
  }
  std::string bytes(reinterpret_cast<const char*>(buffer), buffer == nullptr ? 0 : length);
  free(buffer);
  return bytes;
}

// libgd's PNG writer leaks its row buffers when it refuses an image (its
// error path jumps over their release); what it allocates is not ours to
// report. Our own encoder runs outside this scope except where it hands the
// image to libgd.
struct libgd_leaks_ignored {
#ifdef HEATLOOM_FUZZ_LSAN
  explicit libgd_leaks_ignored(bool ignore = true) : on(ignore) {
    if (on) __lsan_disable();
  }
  ~libgd_leaks_ignored() {
    if (on) __lsan_enable();
  }
  bool on;
#else
  explicit libgd_leaks_ignored(bool = true) {}
#endif
};

std::string libgd_file(gdImagePtr img) {
  libgd_leaks_ignored ignored;
  int size = 0;
  std::unique_ptr<void, free_with<gdFree>> png(gdImagePngPtr(img, &size));
  if (png == nullptr || size <= 0) return "";
  return std::string(static_cast<const char*>(png.get()), static_cast<size_t>(size));
}

void save_input(const char* folder, const uint8_t* data, size_t size) {
  // FNV-1a names the file, so that one input is kept once.
  uint64_t hash = 1469598103934665603u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211u;
  char name[32];
  snprintf(name, sizeof name, "size-%016llx", static_cast<unsigned long long>(hash));
  std::string path = std::string(folder) + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

// 8-bit opacity as libgd writes it from 7-bit alpha (127 transparent).
int opacity(int alpha) { return 255 - ((alpha << 1) + (alpha >> 6)); }

struct picture {
  image_ptr img;
  bool tame = true;  // every pixel is an allocated entry
};

PIXEL_LOOP picture make_picture(byte_source* in, const uint8_t* pixels_source, size_t source_size, bool scaled) {
  const int colours = 1 + in->next();
  const uint8_t flags = in->next();
  const uint8_t shape = in->next();
  const bool interlaced = flags & 0x01;
  const bool translucent = flags & 0x02;
  const bool deallocate = flags & 0x04;
  const bool wild = (flags & 0x38) == 0x38;  // pixels may fall outside the palette
  const int pattern = flags >> 6;
  // Mostly small pictures, some of a piece or so, a few of several pieces,
  // up to over a megapixel (a 1-bit stream of more than one piece). With the
  // pieces scaled down, 40,000 pixels take every path of large pictures, and
  // more would only be slower.
  const size_t classes = shape < 200   ? 4096
                         : shape < 240 ? 40000
                         : shape < 250 ? 160000
                         : shape < 255 ? 400000
                                       : 1300000;
  const size_t limit = scaled ? std::min<size_t>(classes, 40000) : classes;
  const unsigned a = in->next16(), b = in->next16();
  const int width = 1 + static_cast<int>(a % std::min<size_t>(limit, 65536));
  const int height = 1 + static_cast<int>(b % std::max<size_t>(1, limit / static_cast<size_t>(width)));

  picture p;
  p.img.reset(gdImageCreate(width, height));
  if (p.img == nullptr) return p;
  gdImagePtr img = p.img.get();
  for (int i = 0; i < colours; ++i) {
    const int r = in->next(), g = in->next(), bl = in->next();
    int alpha = gdAlphaOpaque;
    if (translucent) {
      const uint8_t choice = in->next();
      alpha = choice < 128 ? gdAlphaOpaque : choice < 160 ? gdAlphaTransparent : choice & 0x7f;
    }
    gdImageColorAllocateAlpha(img, r, g, bl, alpha);
  }
  if (deallocate) {
    const unsigned count = in->next() % 8;
    for (unsigned i = 0; i < count; ++i) gdImageColorDeallocate(img, in->next() % colours);
  }
  if (flags & 0x08 && !wild) gdImageColorTransparent(img, in->next() % (colours + 1) - 1);
  if (interlaced) gdImageInterlace(img, 1);
  const uint8_t resolution = in->next();
  if (resolution >= 0xf0) {
    img->res_x = in->next16();
    img->res_y = in->next16();
    if (resolution == 0xff) img->res_x = 0xffffffffu;  // beyond the 32 bits of pHYs
  }

  std::vector<int> entries;  // allocated entries
  for (int i = 0; i < gdImageColorsTotal(img); ++i)
    if (!img->open[i]) entries.push_back(i);
  p.tame = !wild && !entries.empty();
  auto value = [&](uint8_t v) -> unsigned char {
    if (wild || entries.empty()) return wild ? v : 0;
    return static_cast<unsigned char>(entries[v % entries.size()]);
  };
  const uint8_t* src = pixels_source;
  const size_t n = source_size;
  auto at = [&](size_t i) -> uint8_t { return n == 0 ? 0 : src[i % n]; };
  switch (pattern) {
    case 0:  // the source over and over along the rows
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img->pixels[y][x] = value(at(static_cast<size_t>(y) * width + x));
      break;
    case 1: {  // runs: pairs of value and length
      size_t k = 0;
      int left = 0;
      uint8_t v = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          if (left == 0) {
            v = at(k);
            left = 1 + at(k + 1) * (1 + at(k + 1) % 16);
            k += 2;
          }
          img->pixels[y][x] = value(v);
          --left;
        }
      break;
    }
    case 2: {  // cells, as the grid draws them
      const int cw = 1 + at(0) % 24, ch = 1 + at(1) % 24;
      const int cols = (width + cw - 1) / cw;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img->pixels[y][x] = value(at(2 + static_cast<size_t>(y / ch) * cols + x / cw));
      break;
    }
    default: {  // rows that repeat the one above or one further up, or shift
      for (int y = 0; y < height; ++y) {
        const uint8_t how = at(static_cast<size_t>(y) * 3);
        const int back = 1 + how % 3;
        if (y >= back && how < 200) {
          memcpy(img->pixels[y], img->pixels[y - back], static_cast<size_t>(width));
        } else if (y > 0 && how < 230) {
          const int shift = 1 + at(static_cast<size_t>(y) * 3 + 1) % 4;
          for (int x = 0; x < width; ++x) img->pixels[y][x] = img->pixels[y - 1][(x + shift) % width];
        } else {
          for (int x = 0; x < width; ++x) img->pixels[y][x] = value(at(static_cast<size_t>(y) * 7 + x / 5));
        }
      }
      break;
    }
  }
  return p;
}

// The decoded file shows every pixel in the colour and opacity of its value.
PIXEL_LOOP void check_against_input(gdImagePtr img, const Png& png) {
  if (png.width != gdImageSX(img) || png.height != gdImageSY(img)) fail("size differs from the input");
  if (png.interlaced != (img->interlace != 0)) fail("interlacing differs from the input");
  int allocated = 0;
  for (int i = 0; i < gdImageColorsTotal(img); ++i) allocated += img->open[i] ? 0 : 1;
  if (static_cast<int>(png.palette.size()) != allocated) fail("palette size differs from the input");
  const int depth = allocated <= 2 ? 1 : allocated <= 4 ? 2 : allocated <= 16 ? 4 : 8;
  if (png.bit_depth != depth)
    fail("bit depth " + std::to_string(png.bit_depth) + " for " + std::to_string(allocated) + " colours");
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const int v = img->pixels[y][x];
      const size_t k = static_cast<size_t>(png.at(x, y));
      if (k >= png.palette.size()) fail("pixel beyond the palette");
      const std::array<int, 3> expected = {img->red[v], img->green[v], img->blue[v]};
      const int alpha = k < png.trns.size() ? png.trns[k] : 255;
      if (png.palette[k] != expected || alpha != opacity(img->alpha[v]))
        fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not the colour of its value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    gdSetErrorMethod(quiet);
    return true;
  }();
  (void)ready;
  byte_source in{data, size};
  const uint8_t threads_choice = in.next();
  const int scale = threads_choice < 128 ? 0 : 1 + (threads_choice >> 2) % kMaxPieceScale;
  // The header takes what the picture asks for; the pixels use what
  // follows a fixed part of the input, whatever the header took.
  const size_t header = std::min<size_t>(size, 48);
  picture p = make_picture(&in, data + header, size - header, scale > 0);
  if (p.img == nullptr) return 0;
  gdImagePtr img = p.img.get();

  set_thread_count(1);
  set_png_piece_scale(scale);
  bool encoded = true;
  std::string ours;
  {
    // Images that are not tame go to libgd's writer.
    libgd_leaks_ignored ignored(!p.tame);
    ours = encode(img, &encoded);
  }
  {
    libgd_leaks_ignored ignored(!p.tame);
    bool held = true;
    if (encode_in_memory(img, &held) != ours || held != encoded) fail("a different file in memory");
  }
  const std::string theirs = libgd_file(img);
  if (theirs.empty()) {
    if (encoded) fail("libgd refuses the image, ours does not");
    set_thread_count(0);
    set_png_piece_scale(0);
    return 0;
  }
  if (!encoded) fail("ours failed where libgd wrote the image");
  if (ours != theirs) {
    const std::string difference = png_difference(ours, theirs);
    if (!difference.empty()) fail("differs from libgd's file: " + difference);
  }
  if (p.tame) {
    const Png png = decode_png(ours);
    if (!png.ok) fail("our file does not decode: " + png.error);
    check_against_input(img, png);
  }
  // Several pieces: the same bytes on several threads.
  if (scale > 0 || static_cast<size_t>(gdImageSX(img)) * gdImageSY(img) > 100000) {
    const int threads = threads_choice % 3 == 0 ? 2 : threads_choice % 3 == 1 ? 3 : 8;
    set_thread_count(threads);
    bool again = true;
    if (encode(img, &again) != ours || again != encoded)
      fail("different file on " + std::to_string(threads) + " threads");
    if (encode_in_memory(img, &again) != ours || again != encoded)
      fail("different file in memory on " + std::to_string(threads) + " threads");
  }
  set_thread_count(0);
  set_png_piece_scale(0);

  if (scale == 0 && static_cast<double>(ours.size()) > 1.01 * static_cast<double>(theirs.size())) {
    fprintf(stderr, "fuzz_encoder: %d x %d picture: %zu bytes against libgd's %zu (%.3f x)\n", gdImageSX(img),
            gdImageSY(img), ours.size(), theirs.size(),
            static_cast<double>(ours.size()) / static_cast<double>(theirs.size()));
    const char* strict = getenv("HEATLOOM_FUZZ_SIZE_STRICT");
    if (strict != nullptr && strcmp(strict, "1") == 0) fail("file over 1.01 x libgd's");
    const char* folder = getenv("HEATLOOM_FUZZ_SIZE_DIR");
    if (folder != nullptr) save_input(folder, data, size);
  }
  return 0;
}
