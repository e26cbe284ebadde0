// The pictures of real runs, encoded by our PNG writer and by libgd, decode
// alike (through libpng); the binary writes exactly our encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/heatloom.h"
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
  ThrowOnFatal throwing;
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
  return written_text([&](FILE* out) { EXPECT_EQ(writePng(img, out), png_written); });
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
      if (ratio > worst_ratio) {
        worst_ratio = ratio;
        worst = describe(table, sets[i]);
      }
    }
  }
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_GT(drawn[i], 0) << describe("", sets[i]) << " never drawn";
  printf("largest size ratio to libgd: %.4f (%s)\n", worst_ratio, worst.c_str());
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
