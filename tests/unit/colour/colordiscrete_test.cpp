/*
 * Tests the discrete colour map from its text form to the picture's palette. Small helpers read a
 * map from a string or a fixture, look up its entries and allocate its colours on a tiny image, so
 * that a test can compare labels, keys and palette slots. Most tests follow that path with good,
 * broken, very long or very many lines; the rest cover the preset map, growth and the recording of
 * which values a matrix uses. Fatal errors are compared by their whole text, so any change of
 * wording fails here.
 */
#include "colour/colordiscrete.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/array.h"
#include "foundation/matrix.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using Rgb = std::array<int, 3>;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, FileCloser>;

discretemap_ptr read_text(const std::string& text) {
  // The stream is closed when this helper returns, so the map is examined after its source has
  // gone.
  file_ptr stream(text_stream(text));
  return discretemap_ptr(readDiscreteMap(stream.get()));
}

discretemap_ptr read_fixture(const std::string& name) {
  file_ptr stream(fopen(fixture("colour/" + name).c_str(), "r"));
  // A failed expectation does not stop the helper. A missing fixture then reads a null stream,
  // which gives the preset map of 11 entries, and the caller's count check fails as well.
  EXPECT_NE(stream, nullptr) << name;
  return discretemap_ptr(readDiscreteMap(stream.get()));
}

// Returns "" when the text is accepted; the map itself is thrown away.
std::string read_error(const std::string& text) {
  return fatal_text([&] { read_text(text); });
}

Rgb rgb_of(const colorV_T* colour) {
  Rgb rgb;
  color2rgb(colour, &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

// Entry number stored for a value's key, or -1 when it has none.
int entry_for(DISCRETEMAP_T* dmap, const char* key) {
  // The mapping stores pointers to the numbers in consecints, not the numbers themselves, hence
  // the cast and the dereference.
  auto* entry = static_cast<int*>(find(dmap->mapping, key));
  return entry != nullptr ? *entry : -1;
}

std::string label(DISCRETEMAP_T* dmap, int k) { return get_nth_string(k, dmap->labels); }

image_ptr palette_of(DISCRETEMAP_T* dmap) {
  // One pixel is enough because only the palette is examined. The missing colour 1:2:3 is unlike
  // the other fixed colours, so its slot can be recognised. The fixed slots are 0 to 4, the
  // default colour is 5 and entry k is 6 + k.
  image_ptr img(gdImageCreate(1, 1));
  colorv_ptr background(initColorVByName(white)), missing(initColorVByName(rgbcolor));
  string2color("1:2:3", missing.get());
  allocateColorsDiscrete(img.get(), dmap, background.get(), missing.get());
  return img;
}

Rgb slot(gdImagePtr img, int index) { return {img->red[index], img->green[index], img->blue[index]}; }

// n value lines 1000 .. 1000+n-1, each with its own colour and label.
std::string numbered_lines(int n) {
  std::string text;
  // The colour is k written in base 256, so that no two lines share one: k = 300 gives value 1300,
  // colour 44:1:0 and label L300. There is no header line, so callers put "h\n" in front.
  for (int k = 0; k < n; ++k) text += format_text("%d\t%d:%d:0\tL%d\n", 1000 + k, k % 256, k / 256, k);
  return text;
}

TEST(AllocateDiscreteMap, StartsEmpty) {
  discretemap_ptr dmap(allocateDiscreteMap());
  EXPECT_EQ(dmap->count, 0);
  EXPECT_EQ(dmap->maxcount, 200);
  EXPECT_EQ(dmap->mapping->table_size, 200);
  EXPECT_EQ(dmap->usedValues->table_size, 200);
  EXPECT_EQ(dmap->default_colorcode->namedcolor, grey);
  EXPECT_STREQ(dmap->defaultlabel, "Other");
  EXPECT_EQ(dmap->default_used, FALSE);
  // Even the last unused slot already holds a colour object, so filling a slot needs no allocation
  // check.
  EXPECT_EQ(dmap->colors[199]->namedcolor, rgbcolor);
  // Freeing a null map must do nothing.
  freeDiscreteMap(nullptr);
}

TEST(ReadDiscreteMap, EntriesLabelsAndDefault) {
  // Both line endings must give the same map; a carriage return left on a label or colour would
  // show up here.
  for (const char* name : {"two_entries.txt", "two_entries_crlf.txt"}) {
    SCOPED_TRACE(name);
    discretemap_ptr dmap = read_fixture(name);
    ASSERT_EQ(dmap->count, 2);
    EXPECT_EQ(label(dmap.get(), 0), "1");
    EXPECT_EQ(label(dmap.get(), 1), "low");
    EXPECT_EQ(entry_for(dmap.get(), "1"), 0);
    EXPECT_EQ(entry_for(dmap.get(), "2"), 1);
    EXPECT_STREQ(dmap->defaultlabel, "rest");
    image_ptr img = palette_of(dmap.get());
    // Five fixed colours, the default and two entries make 8.
    ASSERT_EQ(img->colorsTotal, 8);
    EXPECT_EQ(slot(img.get(), 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(slot(img.get(), 3), (Rgb{128, 128, 128}));
    EXPECT_EQ(slot(img.get(), 4), (Rgb{1, 2, 3}));
    EXPECT_EQ(slot(img.get(), 5), (Rgb{0, 0, 0}));
    EXPECT_EQ(slot(img.get(), 6), (Rgb{255, 0, 0}));
    EXPECT_EQ(slot(img.get(), 7), (Rgb{0, 0, 255}));
  }
}

// The first line is dropped without being looked at, so a file that starts straight with a value
// loses that value. The palette then has only the five fixed colours and the default.
TEST(ReadDiscreteMap, HeaderIsAlwaysSkipped) {
  for (const char* name : {"header_only.txt", "no_header.txt"}) {
    discretemap_ptr dmap = read_fixture(name);
    EXPECT_EQ(dmap->count, 0) << name;
    EXPECT_EQ(palette_of(dmap.get())->colorsTotal, 6) << name;
  }
  EXPECT_EQ(read_text("")->count, 0);
}

TEST(ReadDiscreteMap, ValueFormsAndRepeatedKeys) {
  discretemap_ptr dmap = read_fixture("value_forms.txt");
  // Repeated values are not merged: both sevens keep an entry, a label and a colour of their own,
  // and only the key lookup prefers one of them.
  ASSERT_EQ(dmap->count, 6);
  const int values[] = {7, 7, 12, 3, -4, 2147483647};
  const char* labels[] = {"first", "7", "dozen", "3", "-4", "2147483647"};
  const Rgb colours[] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {1, 2, 3}, {0, 255, 255}, {255, 255, 128}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(dmap->values[k], values[k]) << k;
    EXPECT_EQ(label(dmap.get(), k), labels[k]) << k;
    EXPECT_EQ(rgb_of(dmap->colors[k]), colours[k]) << k;
    EXPECT_EQ(dmap->consecints[k], k);
  }
  // The later of two equal values owns the key.
  EXPECT_EQ(entry_for(dmap.get(), "7"), 1);
  // Keys are the plain decimal form of the number, so a spelling with leading zeros finds nothing.
  EXPECT_EQ(entry_for(dmap.get(), "007"), -1);
  EXPECT_EQ(entry_for(dmap.get(), "-4"), 4);
  // A second default line without a label keeps the earlier label.
  EXPECT_EQ(dmap->default_colorcode->namedcolor, violet);
  EXPECT_STREQ(dmap->defaultlabel, "none");
}

TEST(ReadDiscreteMap, DefaultLabelLength) {
  // 25 characters is the longest default label that fits; one more is fatal rather than cut short.
  std::string label25(25, 'x');
  discretemap_ptr dmap = read_text("h\ndefault\tred\t" + label25 + "\n");
  EXPECT_EQ(dmap->defaultlabel, label25);
  EXPECT_EQ(read_error("h\ndefault\tred\t" + label25 + "y\n"),
            "FATAL: Default discrete label is too long. Need to increase defined DEFAULT_DISCRETE_LABEL_BUFSIZE\n");
}

TEST(ReadDiscreteMap, LinesAreReadInPiecesOf999Characters) {
  std::string head = "1\tred\t";
  // The head is 6 characters and the label 993, so the first piece ends exactly before "2" and the
  // rest is read as a second entry although no newline separates them.
  std::string label(999 - head.size(), 'x');
  discretemap_ptr dmap = read_text("h\n" + head + label + "2\tblue\n");
  ASSERT_EQ(dmap->count, 2);
  EXPECT_EQ(get_nth_string(0, dmap->labels), label);
  EXPECT_EQ(dmap->values[1], 2);
  // The rest of a long header is a line of its own.
  discretemap_ptr header = read_text(std::string(999, 'h') + "5\tgreen\n");
  EXPECT_EQ(header->count, 1);
  // Here the leftover piece is "tail", which has no number at its start and so fails as a value.
  EXPECT_EQ(read_error("h\n" + head + label + "tail\n"), "FATAL: Missing or invalid value in the discrete map file\n");
}

TEST(ReadDiscreteMap, EveryProblemHasItsMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  const char* invalid_value = "FATAL: Missing or invalid value in the discrete map file\n";
  // The message for a default line without a colour differs from this one by a space before the
  // line breaks, which is why those cases spell it out.
  const char* no_colour = "FATAL: No color read for discrete map\n\n";
  // Each text begins with a header line, so the problem is on a later one. The word default must
  // match exactly, without a capital or a trailing space. The %s case checks that text from the
  // file is printed as it stands and not used as a format.
  const Case cases[] = {
      {"h\n\t\t", "FATAL: Failed to read a value from discrete map file\n\n"},
      {"h\n1\tred\n\t", "FATAL: Failed to read a value from discrete map file\n\n"},
      {"h\ndefault\t\n", "FATAL: No color read for discrete map \n\n"},
      {"h\ndefault", "FATAL: No color read for discrete map \n\n"},
      {"h\ndefault\n", invalid_value},
      {"h\nDefault\tred\n", invalid_value},
      {"h\ndefault \tred\n", invalid_value},
      {"h\nabc\n", invalid_value},
      {"h\nabc\tred\n", invalid_value},
      {"h\n-\tred\n", invalid_value},
      {"h\n+ 5\tred\n", invalid_value},
      {"h\n\n", no_colour},
      {"h\n  \n", no_colour},
      {"h\n\t\t\n", no_colour},
      {"h\n1\n", no_colour},
      {"h\n1\t\t\r\n", no_colour},
      {"h\n \tred\n", invalid_value},
      {"h\n1\tpurple\n", "Color selection error: Illegal color selected (\"purple\" is not a valid choice)\n"},
      {"h\n1\tred \n", "Color selection error: Illegal color selected (\"red \" is not a valid choice)\n"},
      {"h\n1\t1:2\n", "FATAL: Command line parser: Failed to read a value from 1:2.\n"},
      {"h\n1\t300:0:0\n", "Color selection error: Invalid RGB value (300 - must be a value from 0 to 255)\n"},
      {"h\ndefault\t%s\n", "Color selection error: Illegal color selected (\"%s\" is not a valid choice)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(ReadDiscreteMap, ReadErrorIsFatal) {
  // A directory opens but every read fails: no map of defaults only.
  file_ptr directory(fopen(HEATLOOM_FIXTURES, "r"));
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(fatal_text([&] { discretemap_ptr dmap(readDiscreteMap(directory.get())); }),
            "FATAL: Error while reading the discrete map file: Is a directory.\n");
}

TEST(ReadDiscreteMap, GrowthKeepsEveryValueOnItsOwnEntry) {
  // 200 entries just fill the first allocation, 201 forces one growth to 400, and 250 is the most
  // a picture can hold.
  for (int n : {200, 201, 250}) {
    discretemap_ptr dmap = read_text("h\n" + numbered_lines(n));
    ASSERT_EQ(dmap->count, n);
    EXPECT_EQ(dmap->maxcount, n > 200 ? 400 : 200);
    for (int k = 0; k < n; ++k) {
      // An assertion, not an expectation, so that a broken mapping stops at the first wrong key
      // instead of reporting hundreds.
      ASSERT_EQ(entry_for(dmap.get(), std::to_string(1000 + k).c_str()), k) << n;
      EXPECT_EQ(label(dmap.get(), k), "L" + std::to_string(k));
      EXPECT_EQ(rgb_of(dmap->colors[k]), (Rgb{k % 256, k / 256, 0}));
    }
    EXPECT_EQ(dmap->colors[dmap->maxcount - 1]->namedcolor, rgbcolor);
  }
  // The temporary map lives until the end of this statement, long enough for its colours to be
  // allocated. The 250 entries and six other colours fill all 256 palette slots of a libgd image.
  image_ptr img = palette_of(read_text("h\n" + numbered_lines(250)).get());
  EXPECT_EQ(img->colorsTotal, 256);
}

TEST(ReadDiscreteMap, TooManyEntriesAfterTheWholeFile) {
  // 251 entries and six other colours would need 257 slots. The limit is checked after the last
  // line, so the cases below can still report a later mistake in the file.
  EXPECT_EQ(read_error("h\n" + numbered_lines(251)), "FATAL: Too many colors chosen in discrete map\n");
  EXPECT_EQ(read_error("h\n" + numbered_lines(600) + "default\tblue\n"),
            "FATAL: Too many colors chosen in discrete map\n");
  // A bad line after the limit is still reported as itself.
  EXPECT_EQ(read_error("h\n" + numbered_lines(300) + "1\tpink\n"),
            "Color selection error: Illegal color selected (\"pink\" is not a valid choice)\n");
  EXPECT_EQ(read_error("h\n" + numbered_lines(251) + "\n"), "FATAL: No color read for discrete map\n\n");
}

TEST(GrowDiscreteMap, MappingFollowsTheMovedEntries) {
  discretemap_ptr dmap(readDiscreteMap(nullptr));
  growDiscreteMap(dmap.get());
  // The preset map has 11 entries and growth adds 200. The second call below finds 11 entries in
  // 211 places and has nothing to add.
  EXPECT_EQ(dmap->maxcount, 211);
  for (int k = 0; k < 11; ++k) {
    std::string key = std::to_string(k + 1);
    // Addresses are compared, not numbers: growing may move consecints, and a key still pointing
    // at the old block could hold the right number by chance.
    EXPECT_EQ(find(dmap->mapping, key.c_str()), &dmap->consecints[k]);
    EXPECT_EQ(dmap->values[k], k + 1);
  }
  EXPECT_EQ(dmap->colors[5]->namedcolor, yellow);
  EXPECT_EQ(dmap->colors[210]->namedcolor, rgbcolor);
  growDiscreteMap(dmap.get());  // never shrinks
  EXPECT_EQ(dmap->maxcount, 211);
}

TEST(PresetMap, ElevenColoursForOneToEleven) {
  discretemap_ptr dmap(readDiscreteMap(nullptr));
  ASSERT_EQ(dmap->count, 11);
  const color_T expected[] = {red, blue, green, magenta, cyan, yellow, violet, orange, darkred, darkblue, darkgreen};
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(dmap->colors[k]->namedcolor, expected[k]);
    EXPECT_EQ(dmap->values[k], k + 1);
    EXPECT_EQ(label(dmap.get(), k), std::to_string(k + 1));
    EXPECT_EQ(entry_for(dmap.get(), std::to_string(k + 1).c_str()), k);
  }
  EXPECT_EQ(dmap->default_colorcode->namedcolor, grey);
  EXPECT_STREQ(dmap->defaultlabel, "Other");
  image_ptr img = palette_of(dmap.get());
  // Six slots come before the entries, so 11 entries make 17. Slot 11 is entry 5, yellow, and slot
  // 16 is entry 10, dark green.
  ASSERT_EQ(img->colorsTotal, 17);
  EXPECT_EQ(slot(img.get(), 5), (Rgb{128, 128, 128}));
  EXPECT_EQ(slot(img.get(), 6), (Rgb{255, 0, 0}));
  EXPECT_EQ(slot(img.get(), 11), (Rgb{255, 255, 128}));
  EXPECT_EQ(slot(img.get(), 16), (Rgb{0, 128, 0}));
}

// A matrix over caller-owned rows, enough for the used-value check.
struct SmallMatrix {
  explicit SmallMatrix(std::vector<std::vector<double>> values) : data(std::move(values)) {
    for (auto& row : data) {
      ARRAY_T array{};
      array.num_items = static_cast<int>(row.size());
      // The array borrows the row's storage, so data must keep its rows unchanged for as long as
      // the matrix is used.
      array.items = row.data();
      arrays.push_back(array);
    }
    // Addresses are taken in a second loop because adding to arrays can move the elements already
    // there.
    for (auto& array : arrays) pointers.push_back(&array);
    matrix = {static_cast<int>(pointers.size()), static_cast<int>(data.empty() ? 0 : data[0].size()), pointers.data(),
              static_cast<int>(pointers.size())};
  }
  std::vector<std::vector<double>> data;
  std::vector<array_t> arrays;
  std::vector<array_t*> pointers;
  matrix_t matrix;
};

bool used(DISCRETEMAP_T* dmap, const char* key) { return find(dmap->usedValues, key) != nullptr; }

TEST(CheckDiscreteUsedValues, RecordsMappedValuesAndTheDefault) {
  discretemap_ptr dmap(readDiscreteMap(nullptr));
  // 1 and 11 are mapped and 3.99 counts as 3, which makes the three recorded keys. 0, 12 and the
  // huge values have no entry and fall to the default; NaN is a missing value and is skipped.
  SmallMatrix cells({{0, 1, NaN()}, {11, 12, 3.99}, {-0.5, 1e300, -1e300}});
  matrixinfo_t info{};
  info.numrows = 3;
  info.numcols = 3;
  info.matrix = &cells.matrix;
  info.discreteMap = dmap.get();
  checkDiscreteUsedValues(&info);
  EXPECT_EQ(dmap->default_used, TRUE);
  EXPECT_EQ(dmap->usedValues->num_items, 3);
  for (const char* key : {"1", "11", "3"}) EXPECT_TRUE(used(dmap.get(), key)) << key;
  for (const char* key : {"0", "12", "2147483647"}) EXPECT_FALSE(used(dmap.get(), key)) << key;

  // Only mapped values (the missing one is not counted): the default is
  // unused again, and what was recorded stays.
  SmallMatrix mapped({{2.9, NaN()}});
  info.matrix = &mapped.matrix;
  info.numrows = 1;
  info.numcols = 2;
  checkDiscreteUsedValues(&info);
  // default_used is worked out afresh on each call, while usedValues only gains keys: 2.9 adds "2"
  // and "11" remains from the first matrix.
  EXPECT_EQ(dmap->default_used, FALSE);
  EXPECT_TRUE(used(dmap.get(), "2"));
  EXPECT_TRUE(used(dmap.get(), "11"));
}

TEST(CheckDiscreteUsedValues, CountsBeyondTheMatrixAreNotRead) {
  discretemap_ptr dmap(readDiscreteMap(nullptr));
  SmallMatrix cells(std::vector<std::vector<double>>{{5.0}});
  matrixinfo_t info{};
  // The info claims 4 by 9 cells but the matrix has one. Only that cell may be read, and as 5 is
  // mapped the default stays unused.
  info.numrows = 4;
  info.numcols = 9;
  info.matrix = &cells.matrix;
  info.discreteMap = dmap.get();
  checkDiscreteUsedValues(&info);
  EXPECT_EQ(dmap->default_used, FALSE);
  EXPECT_EQ(dmap->usedValues->num_items, 1);
}

TEST(AllocateColorsDiscrete, BadColourIsFatal) {
  discretemap_ptr dmap(readDiscreteMap(nullptr));
  // No colour text yields this number, so the entry is damaged directly to reach the check made
  // while colours are allocated.
  dmap->colors[3]->namedcolor = static_cast<color_T>(42);
  image_ptr img(gdImageCreate(1, 1));
  colorv_ptr background(initColorVByName(white));
  EXPECT_EQ(fatal_text([&] { allocateColorsDiscrete(img.get(), dmap.get(), background.get(), background.get()); }),
            "Color selection error: Illegal color selected \n");
}

}  // namespace
