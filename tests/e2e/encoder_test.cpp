// The pictures of real runs, encoded by our PNG writer and by libgd, decode
// alike (through libpng); the binary writes exactly our encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/heatloom.h"
#include "foundation/threads.h"
#include "image/pngwrite.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using Args = std::vector<std::string>;

std::string descriptions() {
  std::string text;
  for (int i = 0; i < 6200; ++i) text += "row description " + std::to_string(i) + "\n";
  return write_temp_file("encoder_descriptions.txt", text);
}

// Every feature, alone and together, the colour counts of each bit depth,
// the minimum size and row and column windows.
std::vector<Args> option_sets() {
  const std::string desc = descriptions();
  const std::string dmap = fixture("e2e/two_entries.dmap");
  return {
      {},
      {"-r", "-size", "8:8"},
      {"-c", "-size", "8:8"},
      {"-s"},
      {"-title", "Heat"},
      {"-desctext", desc, "-size", "8:8"},
      {"-d", "-size", "6:6"},
      {"-e", "-size", "7:5"},
      {"-discrete"},
      {"-dmap", dmap},
      {"-map", "3"},
      {"-map", "15", "-s"},
      {"-b"},
      {"-numcolors", "2"},
      {"-numcolors", "3", "-size", "3:3"},
      {"-numcolors", "16", "-d", "-size", "5:5"},
      {"-numcolors", "17"},
      {"-numcolors", "250", "-size", "9:9"},
      {"-minsize", "900:700"},
      {"-numr", "10", "-startrow", "5", "-numc", "7", "-startcol", "3"},
      {"-z", "-trim", "5", "-bkgcolor", "black", "-missingcolor", "yellow"},
      {"-l", "-range", "0:1", "-con", "2"},
      {"-r", "-c", "-s", "-title", "All of it", "-size", "9:9", "-d", "-minsize", "2000:50"},
  };
}

std::vector<std::string> tables() {
  std::vector<std::string> paths = {data_file("harman74_correlation_24x24.txt"), data_file("volcano_87x61.txt"),
                                    data_file("listeria_genotypes_133x120.txt")};
  // The larger real tables beside the checkout, when they are there.
  const std::filesystem::path shared = std::filesystem::path(HEATLOOM_FIXTURES) / "../../../shared/data";
  for (const char* name : {"tissue_gene_expression_189x500.txt", "yeast_cellcycle_spellman1998_NA-as-empty.txt"})
    if (std::filesystem::exists(shared / name)) paths.push_back((shared / name).string());
  return paths;
}

// The run's picture before it is written; null when the run fails.
image_ptr draw(const std::string& table, const Args& options, std::string* failure) {
  Args words = {"heatloom", "-data", table};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  image_ptr img;
  capture_stderr([&] {
    *failure = fatal_text([&] {
      RUN_SETTINGS_T settings;
      parse_command_line(static_cast<int>(words.size()), argv.data(), &settings);
      img.reset(draw_picture(&settings));
    });
  });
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

std::string describe(const std::string& table, const Args& options) {
  std::string text = std::filesystem::path(table).filename().string();
  for (const std::string& word : options) text += " " + word;
  return text;
}

TEST(Encoder, DecodesAsLibgdForEveryFeature) {
  const std::vector<Args> sets = option_sets();
  std::vector<int> drawn(sets.size(), 0);
  double worst_ratio = 0.0;
  std::string worst;
  for (const std::string& table : tables()) {
    for (size_t i = 0; i < sets.size(); ++i) {
      SCOPED_TRACE(describe(table, sets[i]));
      std::string failure;
      image_ptr img = draw(table, sets[i], &failure);
      // Some features do not fit some tables (labels on small cells); the
      // run's own checks say so.
      if (img == nullptr) continue;
      ++drawn[i];
      std::string mine = ours(img.get());
      std::string theirs = libgds(img.get());
      std::string difference = png_difference(mine, theirs);
      EXPECT_EQ(difference, "");
      if (!difference.empty()) write_temp_file("encoder_mismatch.png", mine);
      double ratio = static_cast<double>(mine.size()) / static_cast<double>(theirs.size());
      EXPECT_LE(ratio, 1.01);
      if (ratio > worst_ratio) {
        worst_ratio = ratio;
        worst = describe(table, sets[i]);
      }
    }
  }
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_GT(drawn[i], 0) << describe("", sets[i]) << " never drawn";
  printf("largest size ratio to libgd: %.4f (%s)\n", worst_ratio, worst.c_str());
}

// A table of `rows` x `cols` values from value(row, column), with short
// names (a row of 200,000 columns must fit the line limit).
std::string generated_table(const char* name, int rows, int cols, int (*value)(int row, int col)) {
  std::string text = "id";
  for (int c = 0; c < cols; ++c) text += "\tc";
  text += "\n";
  for (int r = 0; r < rows; ++r) {
    text += "r";
    for (int c = 0; c < cols; ++c) text += "\t" + std::to_string(value(r, c));
    text += "\n";
  }
  return write_temp_file(name, text);
}

// Pictures whose stream deflates to little beside its length (one column,
// one row, repeating rows, a canvas far larger than the grid) and real tables
// with discrete colours and ellipses: within 1 % of libgd's file, decoded
// alike, the same bytes at every thread count.
TEST(Encoder, WithinOnePercentOfLibgdOnPicturesThatDeflateWell) {
  const std::string column = generated_table("well_column.txt", 200000, 1, [](int, int) { return 5; });
  const std::string sorted = generated_table("well_sorted.txt", 100000, 1, [](int r, int) { return r; });
  const std::string row = generated_table("well_row.txt", 1, 200000, [](int, int c) { return c % 3 + 1; });
  const std::string alternating =
      generated_table("well_alternating.txt", 4000, 100, [](int r, int c) { return r % 2 == 0 ? c % 7 : c % 5 + 9; });
  const std::string cycling = generated_table("well_cycling.txt", 3000, 300, [](int r, int c) { return (r + c) % 3; });
  const std::string listeria = data_file("listeria_genotypes_133x120.txt");
  const std::string volcano = data_file("volcano_87x61.txt");
  const std::string map = std::string(HEATLOOM_FIXTURES) + "/../../examples/listeria.map";
  std::vector<std::pair<std::string, Args>> runs = {
      {column, {"-size", "1:1"}},
      {sorted, {"-size", "1:1"}},
      {row, {"-size", "1:1"}},
      {alternating, {"-size", "1:1"}},
      {cycling, {"-size", "1:1"}},
      {cycling, {"-size", "1:1", "-minsize", "4000:3000"}},
      {listeria, {"-d"}},
      {listeria, {"-dmap", map, "-minsize", "5000:4000"}},
      {listeria, {"-e", "-d", "-size", "9:9"}},
      {listeria, {"-e", "-size", "1:1", "-minsize", "3000:3000"}},
      {volcano, {"-numcolors", "14", "-e", "-size", "6:5", "-l"}},
      {volcano, {"-size", "1:1", "-minsize", "2000:6000"}},
      // Rows of ellipses: a sample between two of them deflates smaller with
      // Z_RLE, the rows beside it much larger.
      {volcano, {"-size", "40:40", "-e"}},
      {listeria, {"-size", "20:20", "-e", "-d"}},
  };
  const std::vector<std::string> more = tables();
  for (const std::string& table : more)
    if (table.find("yeast") != std::string::npos) runs.push_back({table, {"-numc", "1", "-size", "2:12"}});
  for (const auto& [table, options] : runs) {
    SCOPED_TRACE(describe(table, options));
    std::string failure;
    image_ptr img = draw(table, options, &failure);
    ASSERT_NE(img, nullptr) << failure;
    const std::string theirs = libgds(img.get());
    std::string reference;
    for (int threads : {1, 2, 3, 8}) {
      ThreadCount count(threads);
      const std::string mine = ours(img.get());
      if (threads > 1) {
        EXPECT_TRUE(mine == reference) << threads << " threads";
        continue;
      }
      reference = mine;
      EXPECT_EQ(png_difference(mine, theirs), "");
      EXPECT_LE(static_cast<double>(mine.size()), 1.01 * static_cast<double>(theirs.size()))
          << mine.size() << " bytes against libgd's " << theirs.size();
    }
  }
}

TEST(Encoder, BinaryWritesOurEncoding) {
  const std::string table = data_file("listeria_genotypes_133x120.txt");
  for (const Args& options : {Args{"-size", "9:9", "-r", "-c", "-s"}, Args{"-numcolors", "3"}}) {
    SCOPED_TRACE(describe(table, options));
    std::string failure;
    image_ptr img = draw(table, options, &failure);
    ASSERT_NE(img, nullptr) << failure;
    Args args = {"-data", table};
    args.insert(args.end(), options.begin(), options.end());
    RunResult run = run_heatloom(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == ours(img.get()));
  }
}

}  // namespace
