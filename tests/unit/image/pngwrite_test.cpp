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

std::string ours(gdImagePtr img, png_result_T expected = png_written) {
  return written_text([&](FILE* out) { EXPECT_EQ(writePng(img, out), expected); });
}

std::string libgds(gdImagePtr img) {
  int size = 0;
  std::unique_ptr<void, free_with<gdFree>> png(gdImagePngPtr(img, &size));
  return png == nullptr ? std::string() : std::string(static_cast<const char*>(png.get()), static_cast<size_t>(size));
}

uint64_t stream_bytes(gdImagePtr img, int depth) {
  return static_cast<uint64_t>(gdImageSY(img)) * (1 + (static_cast<uint64_t>(gdImageSX(img)) * depth + 7) / 8);
}

struct ThreadCount {
  explicit ThreadCount(int n) { set_thread_count(n); }
  ~ThreadCount() { set_thread_count(0); }
};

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
    std::string my_messages = capture_stderr([&] { mine = ours(img, png_encode_failed); });
    EXPECT_EQ(mine, "");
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
    EXPECT_EQ(writePng(img.get(), full), png_write_failed);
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
