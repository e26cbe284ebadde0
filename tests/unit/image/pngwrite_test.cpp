#include "image/pngwrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// Cells of 2 x 2 pixels of random entries, as a heatmap's grid looks.
image_ptr cells_image(int width, int height, int colors, unsigned seed = 7) {
  image_ptr img(gdImageCreate(width, height));
  for (int i = 0; i < colors; ++i) gdImageColorAllocate(img.get(), (i * 37) % 256, 255 - i, (i * 11) % 256);
  std::mt19937 random(seed);
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      int entry = static_cast<int>(random() % static_cast<unsigned>(colors));
      for (int dy = 0; dy < 2 && y + dy < height; ++dy)
        for (int dx = 0; dx < 2 && x + dx < width; ++dx)
          img->pixels[y + dy][x + dx] = static_cast<unsigned char>(entry);
    }
  return img;
}

std::string ours(gdImagePtr img) {
  return written_text([&](FILE* out) { EXPECT_TRUE(writePng(img, out)); });
}

std::string libgds(gdImagePtr img) {
  int size = 0;
  std::unique_ptr<void, free_with<gdFree>> png(gdImagePngPtr(img, &size));
  return png == nullptr ? std::string() : std::string(static_cast<const char*>(png.get()), static_cast<size_t>(size));
}

uint64_t stream_bytes(gdImagePtr img, int depth) {
  return static_cast<uint64_t>(gdImageSY(img)) * (1 + (static_cast<uint64_t>(gdImageSX(img)) * depth + 7) / 8);
}

struct Case {
  const char* name;
  int width, height, colors;
  void (*setup)(gdImagePtr img);  // may be null
};

void deallocate_some(gdImagePtr img) {
  // Entries 3 and the last go; their pixels move to live entries.
  gdImageColorDeallocate(img, 3);
  gdImageColorDeallocate(img, img->colorsTotal - 1);
  for (int y = 0; y < img->sy; ++y)
    for (int x = 0; x < img->sx; ++x)
      if (img->open[img->pixels[y][x]]) img->pixels[y][x] = 4;
}
void transparent_entry(gdImagePtr img) { gdImageColorTransparent(img, 5); }
void translucent_entries(gdImagePtr img) {
  deallocate_some(img);
  img->alpha[7] = 64;
  img->alpha[1] = 127;
  img->alpha[9] = 1;
}
void interlace(gdImagePtr img) { gdImageInterlace(img, 1); }
void interlace_translucent(gdImagePtr img) {
  interlace(img);
  translucent_entries(img);
}
void resolution(gdImagePtr img) { gdImageSetResolution(img, 72, 300); }
// gdImageSetResolution ignores 0; libgd still writes pHYs.
void no_resolution(gdImagePtr img) {
  img->res_x = 0;
  img->res_y = 1;
}

// Palettes of every bit depth and size, deallocated entries, transparency,
// interlacing and resolution, from one pixel to many pieces.
const Case kCases[] = {
    {"1x1", 1, 1, 1, nullptr},
    {"1 colour", 40, 30, 1, nullptr},
    {"2 colours", 40, 30, 2, nullptr},
    {"3 colours", 41, 31, 3, nullptr},
    {"16 colours", 43, 30, 16, nullptr},
    {"17 colours", 40, 33, 17, nullptr},
    {"69 colours", 400, 200, 69, nullptr},
    {"250 colours", 399, 201, 250, nullptr},
    {"256 colours", 100, 100, 256, nullptr},
    {"deallocated", 300, 200, 69, deallocate_some},
    {"deallocated to 16", 300, 200, 18, deallocate_some},
    {"transparent", 300, 200, 69, transparent_entry},
    {"translucent", 300, 200, 12, translucent_entries},
    {"resolution", 30, 20, 5, resolution},
    {"resolution 0", 30, 20, 5, no_resolution},
    {"wide", 20000, 3, 69, nullptr},
    {"tall", 3, 50000, 69, nullptr},
    {"one piece exactly", 255, 512, 250, nullptr},
    {"one piece and a line", 255, 513, 250, nullptr},
    {"multi-piece", 1000, 1000, 69, nullptr},
    {"multi-piece 250", 1503, 777, 250, deallocate_some},
    {"multi-piece 1 bit", 4001, 500, 2, nullptr},
    {"multi-piece 2 bit", 3001, 400, 3, nullptr},
    {"multi-piece 4 bit", 2001, 300, 16, transparent_entry},
    {"interlaced 1x1", 1, 1, 2, interlace},
    {"interlaced 2x3", 2, 3, 3, interlace},
    {"interlaced 5x9", 5, 9, 17, interlace},
    {"interlaced 4 bit", 77, 61, 11, interlace_translucent},
    {"interlaced multi-piece", 801, 733, 69, interlace},
    {"interlaced multi-piece 1 bit", 3001, 999, 2, interlace},
};

TEST(WritePng, DecodesAsLibgdDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    image_ptr img = cells_image(c.width, c.height, c.colors);
    if (c.setup != nullptr) c.setup(img.get());
    std::string mine = ours(img.get());
    std::string theirs = libgds(img.get());
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(png_difference(mine, theirs), "");
    EXPECT_LE(static_cast<double>(mine.size()), 1.01 * static_cast<double>(theirs.size()));
    // One piece is one deflate stream, as libgd's: the same file.
    if (!img->interlace && stream_bytes(img.get(), decode_png(theirs).bit_depth) <= kPngPieceSize) {
      EXPECT_TRUE(mine == theirs);
    }
  }
}

TEST(WritePng, SameBytesForAnyThreadCount) {
  std::vector<image_ptr> images;
  images.push_back(cells_image(1000, 1000, 69));
  images.push_back(cells_image(2001, 300, 16, 3));
  images.push_back(cells_image(801, 733, 69, 5));
  gdImageInterlace(images.back().get(), 1);
  images.push_back(cells_image(400, 330, 69, 9));  // just over one piece
  for (const image_ptr& img : images) {
    std::string reference;
    {
      ThreadCount one(1);
      reference = ours(img.get());
    }
    for (int threads : {2, 3, 8}) {
      ThreadCount count(threads);
      EXPECT_TRUE(ours(img.get()) == reference) << threads << " threads, " << img->sx << " x " << img->sy;
    }
  }
}

struct PieceScale {
  explicit PieceScale(int shift) { set_png_piece_scale(shift); }
  ~PieceScale() { set_png_piece_scale(0); }
};

// With the pieces scaled down, small pictures are cut into many pieces,
// joined into units and shared out in batches as large ones are: the pixels
// are still libgd's and the bytes the same at every thread count.
TEST(WritePng, ScaledDownPiecesDecodeAsLibgdAtAnyThreadCount) {
  for (int shift : {3, 7, kMaxPieceScale}) {
    for (const Case& c : kCases) {
      if (static_cast<long>(c.width) * c.height > 400000) continue;
      SCOPED_TRACE(std::string(c.name) + " at piece scale " + std::to_string(shift));
      image_ptr img = cells_image(c.width, c.height, c.colors);
      if (c.setup != nullptr) c.setup(img.get());
      const std::string unscaled = ours(img.get());
      PieceScale scale(shift);
      std::string reference;
      {
        ThreadCount one(1);
        reference = ours(img.get());
      }
      EXPECT_EQ(png_difference(reference, libgds(img.get())), "");
      // Cut where the program's own sizes would not cut it.
      if (shift >= 7 && stream_bytes(img.get(), decode_png(unscaled).bit_depth) > (uint64_t{16} << 10)) {
        EXPECT_FALSE(reference == unscaled);
      }
      for (int threads : {2, 3, 8}) {
        ThreadCount count(threads);
        EXPECT_TRUE(ours(img.get()) == reference) << threads << " threads";
      }
    }
  }
}

std::string in_memory(gdImagePtr img) {
  size_t size = 0;
  std::unique_ptr<unsigned char, free_with<free>> bytes(writePngToMemory(img, &size));
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

// The file written into memory (its IDAT chunks' CRCs filled in after the
// last one, side by side) is the file written to a stream, cut into pieces
// at the program's scale and scaled down, and left to libgd.
TEST(WritePng, MemoryHoldsTheStreamsBytes) {
  for (int shift : {0, 7}) {
    PieceScale scale(shift);
    for (const Case& c : kCases) {
      if (shift > 0 && static_cast<long>(c.width) * c.height > 400000) continue;
      SCOPED_TRACE(std::string(c.name) + " at piece scale " + std::to_string(shift));
      image_ptr img = cells_image(c.width, c.height, c.colors);
      if (c.setup != nullptr) c.setup(img.get());
      for (int threads : {1, 8}) {
        ThreadCount count(threads);
        EXPECT_TRUE(in_memory(img.get()) == ours(img.get())) << threads << " threads";
      }
    }
  }
  image_ptr true_colour(gdImageCreateTrueColor(30, 20));
  gdImageFilledRectangle(true_colour.get(), 3, 3, 12, 9, 0x123456);
  EXPECT_TRUE(in_memory(true_colour.get()) == libgds(true_colour.get()));
  image_ptr no_colours(gdImageCreate(5, 5));
  std::string failure;
  capture_stderr([&] { failure = fatal_text([&] { in_memory(no_colours.get()); }); });
  EXPECT_EQ(failure, "FATAL: Failed to encode the PNG image.\n");
}

// The 69 entries of a heatmap's palette: five fixed ones and a 64-colour ramp.
image_ptr heatmap_palette(int width, int height) {
  image_ptr img(gdImageCreate(width, height));
  for (int i = 0; i < 5; ++i) gdImageColorAllocate(img.get(), 255 - 60 * i, 255 - 60 * i, 255 - 60 * i);
  for (int i = 0; i < 64; ++i) gdImageColorAllocate(img.get(), 4 * i, 0, 255 - 4 * i);
  return img;
}

// Cells of the given size of random ramp entries from (x0, y0) to (x1, y1).
void random_cells(gdImagePtr img, int x0, int y0, int x1, int y1, int cell, unsigned seed) {
  std::mt19937 random(seed);
  for (int y = y0; y < y1; y += cell)
    for (int x = x0; x < x1; x += cell) {
      const auto entry = static_cast<unsigned char>(5 + random() % 64);
      for (int dy = 0; dy < cell && y + dy < y1; ++dy)
        for (int dx = 0; dx < cell && x + dx < x1; ++dx) img->pixels[y + dy][x + dx] = entry;
    }
}

struct WellCase {
  const char* name;
  int width, height;
  int (*pixel)(int x, int y);  // entry of each pixel; null for cells_at
  int cell;                    // random cells of this size, with pixel null
  int gridWidth, gridHeight;   // the cells' extent, centred; 0 for the whole picture
};

// Pictures whose stream deflates to little beside its length, where the few
// bytes each piece adds would show, and pictures of one pixel per cell,
// where zlib's strategies differ most.
const WellCase kDeflateWell[] = {
    {"tall column of one value", 1, 200000, [](int, int) { return 7; }, 0, 0, 0},
    {"tall column sorted", 1, 200000, [](int, int y) { return 5 + y * 64 / 200000; }, 0, 0, 0},
    {"wide row of one value", 200000, 1, [](int, int) { return 7; }, 0, 0, 0},
    {"wide row cycling 1, 2, 3", 200000, 1, [](int x, int) { return 5 + x % 3; }, 0, 0, 0},
    {"wide rows cycling", 50000, 7, [](int x, int y) { return 5 + (x + y) % 3; }, 0, 0, 0},
    {"rows alternating", 100, 20000, [](int x, int y) { return 5 + ((y % 2 == 0 ? x * 7 : x * 13) % 64); }, 0, 0, 0},
    {"cycling along rows and columns", 300, 3000, [](int x, int y) { return 5 + (x + y) % 3; }, 0, 0, 0},
    {"blank canvas", 3000, 3000, [](int, int) { return 0; }, 0, 0, 0},
    {"small grid on a large canvas", 5000, 4000, nullptr, 2, 360, 400},
    {"one pixel per cell", 1000, 2000, nullptr, 1, 0, 0},
    {"one pixel per cell on a large canvas", 3000, 2500, nullptr, 1, 500, 2500},
    {"two pixels per cell", 1000, 2000, nullptr, 2, 0, 0},
};

image_ptr well_image(const WellCase& c) {
  image_ptr img = heatmap_palette(c.width, c.height);
  if (c.pixel != nullptr) {
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) img->pixels[y][x] = static_cast<unsigned char>(c.pixel(x, y));
    return img;
  }
  const int gw = c.gridWidth > 0 ? c.gridWidth : c.width, gh = c.gridHeight > 0 ? c.gridHeight : c.height;
  const int x0 = (c.width - gw) / 2, y0 = (c.height - gh) / 2;
  random_cells(img.get(), x0, y0, x0 + gw, y0 + gh, c.cell, 17);
  return img;
}

// However well or badly the pixels deflate, the file is within 1 % of
// libgd's, decodes alike, and is the same at every thread count.
TEST(WritePng, WithinOnePercentOfLibgdOnPicturesThatDeflateWell) {
  for (const WellCase& c : kDeflateWell) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
      image_ptr img = well_image(c);
      gdImageInterlace(img.get(), interlaced ? 1 : 0);
      const std::string theirs = libgds(img.get());
      std::string reference;
      for (int threads : {1, 2, 3, 8}) {
        ThreadCount count(threads);
        const std::string mine = ours(img.get());
        if (threads == 1) {
          reference = mine;
          EXPECT_EQ(png_difference(mine, theirs), "");
          EXPECT_LE(static_cast<double>(mine.size()), 1.01 * static_cast<double>(theirs.size()))
              << mine.size() << " bytes against libgd's " << theirs.size();
        } else {
          EXPECT_TRUE(mine == reference) << threads << " threads";
        }
      }
    }
  }
}

// Fewer colours pack several pixels a byte: a picture of one pixel per cell
// at 1, 2 and 4 bits, and one whose top half has cells of one pixel and
// bottom half cells of four.
TEST(WritePng, WithinOnePercentOfLibgdAtEveryDepth) {
  std::vector<image_ptr> images;
  for (int colors : {2, 3, 16}) images.push_back(cells_image(1500, 1500, colors, 23));
  for (image_ptr& img : images) random_cells(img.get(), 0, 0, 1500, 1500, 1, 29);
  images.push_back(heatmap_palette(1200, 1600));
  random_cells(images.back().get(), 0, 0, 1200, 800, 1, 31);
  random_cells(images.back().get(), 0, 800, 1200, 1600, 4, 37);
  for (size_t i = 0; i < images.size(); ++i) {
    gdImagePtr img = images[i].get();
    SCOPED_TRACE(i);
    if (i < 3)
      for (int y = 0; y < img->sy; ++y)
        for (int x = 0; x < img->sx; ++x)
          img->pixels[y][x] = static_cast<unsigned char>(img->pixels[y][x] % img->colorsTotal);
    const std::string theirs = libgds(img);
    std::string reference;
    for (int threads : {1, 3}) {
      ThreadCount count(threads);
      const std::string mine = ours(img);
      if (threads == 1) reference = mine;
      EXPECT_TRUE(mine == reference);
      EXPECT_EQ(png_difference(mine, theirs), "");
      EXPECT_LE(static_cast<double>(mine.size()), 1.01 * static_cast<double>(theirs.size()));
    }
  }
}

// Images our encoder leaves to libgd give what libgd gives: its file, or
// its refusal with its messages.
TEST(WritePng, ImagesLeftToLibgd) {
  image_ptr no_colours(gdImageCreate(5, 5));
  image_ptr too_tall(gdImageCreate(1, 1000001));
  gdImageColorAllocate(too_tall.get(), 1, 2, 3);
  image_ptr outside_first = cells_image(20, 10, 20);
  outside_first->pixels[0][0] = 21;
  image_ptr outside_last = cells_image(20, 10, 20);
  outside_last->pixels[9][19] = 20;
  image_ptr outside_masked = cells_image(20, 10, 3);
  outside_masked->pixels[5][5] = 7;
  image_ptr true_colour(gdImageCreateTrueColor(30, 20));
  gdImageFilledRectangle(true_colour.get(), 3, 3, 12, 9, 0x123456);

  for (gdImagePtr img : {no_colours.get(), too_tall.get(), outside_first.get()}) {
    std::string libgd_messages = capture_stderr([&] { EXPECT_EQ(libgds(img), ""); });
    std::string mine;
    std::string failure;
    std::string my_messages = capture_stderr(
        [&] { mine = written_text([&](FILE* out) { failure = fatal_text([&] { writePng(img, out); }); }); });
    EXPECT_EQ(mine, "");
    EXPECT_EQ(failure, "FATAL: Failed to encode the PNG image.\n");
    EXPECT_EQ(my_messages, libgd_messages);
  }
  for (gdImagePtr img : {outside_last.get(), outside_masked.get(), true_colour.get()}) {
    std::string theirs = libgds(img);
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(ours(img) == theirs);
  }
}

TEST(WritePng, WriteFailureIsReported) {
  image_ptr img = cells_image(1000, 1000, 69);
  for (int threads : {1, 8}) {
    ThreadCount count(threads);
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(writePng(img.get(), full));
    fclose(full);
  }
}

// The picture the benchmark uses, at a tenth of its height: realistic
// content deflates to within 1 % of libgd's file.
TEST(WritePng, SizeCloseToLibgd) {
  image_ptr img = cells_image(400, 20000, 69, 11);
  std::string mine = ours(img.get());
  std::string theirs = libgds(img.get());
  EXPECT_EQ(png_difference(mine, theirs), "");
  EXPECT_LE(static_cast<double>(mine.size()), 1.01 * static_cast<double>(theirs.size()));
}

}  // namespace
