/*
 * Builds a map from integer values to colours and labels, records which mapped values the data
 * uses, and loads the colours into a gd palette. Entries are numbered from 0 in the order they are
 * added, and that number ties together the parallel arrays, the label list and the palette slots.
 * The mapping table holds pointers into consecints, so that array may move only together with
 * them, as growDiscreteMap does. Checking the matrix and allocating the palette both need a
 * finished map but do not depend on each other.
 */
#include "colour/colordiscrete.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/matrix.h"

namespace {

// Reading a file grows the arrays at most once: at 200 entries they go to 400, and no entry is
// added past kMaxDiscreteEntries, 250.
constexpr int kInitialCapacity = 200;
constexpr int kGrowth = 200;
constexpr int kTableSlots = 200;
// One read takes at most this many characters; a longer line comes in pieces.
constexpr int kPieceLength = 999;

// What usedValues stores with every key.
int notnull = 1;

// The position gives the value: red becomes entry 0 with value 1, darkgreen entry 10 with value
// 11.
const char* const kPresetColours[] = {"red",    "blue",   "green",   "magenta",  "cyan",     "yellow",
                                      "violet", "orange", "darkred", "darkblue", "darkgreen"};

// A field of the line, as tokenising it with the separators gives it.
std::optional<std::string> next_field(token_cursor_t* fields, std::string_view separators) {
  std::string_view field;
  if (!next_token(fields, separators, &field)) return std::nullopt;
  // The copy gives callers null-terminated text, which a view into the line does not promise.
  return std::string(field);
}

// The text a value is stored under ("%d"); called for every cell.
std::string key_of(int value) { return std::to_string(value); }

// Appends entry count with the given value, colour text and label.
void add_entry(DISCRETEMAP_T* dmap, int value, const char* colour, const std::string& label) {
  // The caller must have made room: k has to be below maxcount, and it is not checked here.
  int k = dmap->count;
  add_string(label.c_str(), dmap->labels);
  dmap->values[k] = value;
  dmap->consecints[k] = k;
  string2color(colour, dmap->colors[k]);
  // Stores the address of the entry number, not the number itself. The key comes from the parsed
  // integer, so it has the same form as the keys checkDiscreteUsedValues makes from cells.
  insert(dmap->mapping, key_of(value).c_str(), &dmap->consecints[k]);
  dmap->count = k + 1;
}

// Sets the colour and label for values without an entry; count and mapping stay as they are.
// Without a label field the label already held remains, "Other" in a new map. The colour text is
// parsed last, so an overlong label is reported before a bad colour.
void read_default_line(DISCRETEMAP_T* dmap, token_cursor_t* fields) {
  std::optional<std::string> colour = next_field(fields, "\t\r\n");
  if (!colour) die("No color read for discrete map \n");
  std::optional<std::string> label = next_field(fields, "\t\r\n");
  if (label) {
    // A label of 25 characters still fits, because the buffer has one more byte for the terminator
    // copied below.
    if (label->size() > static_cast<size_t>(DEFAULT_DISCRETE_LABEL_BUFSIZE))
      die("Default discrete label is too long. Need to increase defined DEFAULT_DISCRETE_LABEL_BUFSIZE");
    const std::string& text = *label;
    memcpy(dmap->defaultlabel, text.c_str(), text.size() + 1);
  }
  string2color(colour->c_str(), dmap->default_colorcode);
}

// One value line. Lines past the entry limit are checked like every other
// but not kept: the file is refused at its end anyway.
void read_value_line(DISCRETEMAP_T* dmap, const std::string& first, token_cursor_t* fields, int* surplus) {
  int value = 0;
  bool has_value = read_leading_int(first.c_str(), &value);
  // A blank value field is reported after a missing colour, other bad values before it.
  if (!has_value && !is_blank_text(first)) die("Missing or invalid value in the discrete map file");
  std::optional<std::string> colour = next_field(fields, "\t\r\n");
  if (!colour) die("No color read for discrete map\n");
  if (!has_value) die("Missing or invalid value in the discrete map file");
  std::optional<std::string> label = next_field(fields, "\t\r\n");
  if (dmap->count >= kMaxDiscreteEntries) {
    // Parsed only for the checks in string2color; the scratch colour is released on return.
    colorv_ptr scratch(initColorVByName(rgbcolor));
    string2color(colour->c_str(), scratch.get());
    ++*surplus;
    return;
  }
  add_entry(dmap, value, colour->c_str(), label ? *label : key_of(value));
}

}  // namespace

DISCRETEMAP_T* allocateDiscreteMap() {
  discretemap_ptr dmap(static_cast<DISCRETEMAP_T*>(mycalloc(1, sizeof(DISCRETEMAP_T))));
  dmap->colors = static_cast<colorV_T**>(mycalloc(kInitialCapacity, sizeof(colorV_T*)));
  // Set before the slots are filled, because freeDiscreteMap walks maxcount slots.
  dmap->maxcount = kInitialCapacity;
  // Each slot up to maxcount owns a colour value, used or not, so add_entry writes into it without
  // allocating one.
  for (int i = 0; i < kInitialCapacity; ++i) dmap->colors[i] = initColorVByName(rgbcolor);
  dmap->mapping = inittable(kTableSlots);
  dmap->values = static_cast<int*>(mycalloc(kInitialCapacity, sizeof(int)));
  dmap->consecints = static_cast<int*>(mycalloc(kInitialCapacity, sizeof(int)));
  dmap->usedValues = inittable(kTableSlots);
  dmap->default_used = FALSE;
  dmap->labels = new_string_list();
  dmap->count = 0;
  dmap->default_colorcode = initColorVByName(grey);
  strcpy(dmap->defaultlabel, "Other");
  return dmap.release();
}

DISCRETEMAP_T* readDiscreteMap(FILE* file) {
  discretemap_ptr dmap(allocateDiscreteMap());
  if (file == nullptr) {
    for (const char* colour : kPresetColours) {
      const int value = dmap->count + 1;
      add_entry(dmap.get(), value, colour, key_of(value));
    }
    return dmap.release();
  }

  char piece[kPieceLength + 1];
  bool has_header = read_line_piece(piece, static_cast<int>(sizeof piece), file) != nullptr;  // ignored
  int surplus = 0;
  while (has_header && read_line_piece(piece, static_cast<int>(sizeof piece), file) != nullptr) {
    // Room is made before the line is parsed, so add_entry finds a free slot.
    if (dmap->count >= dmap->maxcount) growDiscreteMap(dmap.get());
    token_cursor_t fields{std::string_view(piece)};
    // Only a tab ends the first field. If none follows, the line break stays in the field, so
    // "default" is recognised only with a tab after it.
    std::optional<std::string> first = next_field(&fields, "\t");
    if (!first) die("Failed to read a value from discrete map file\n");
    if (*first == "default") {
      read_default_line(dmap.get(), &fields);
    } else {
      read_value_line(dmap.get(), *first, &fields, &surplus);
    }
  }
  // A failed read must not pass for the end of the map.
  if (ferror(file)) {
    // Saved first, since check_cancel may change errno before the message is built.
    const int error = errno;
    check_cancel();
    die("Error while reading the discrete map file: %s.", strerror(error));
  }
  // With 250 entries kept and 3 surplus lines the sum is 253 and the map is refused; exactly 250
  // pass.
  if (dmap->count + surplus > kMaxDiscreteEntries) die("Too many colors chosen in discrete map");
  return dmap.release();
}

// Builds complete new arrays, redirects the pointers in mapping, and only then frees the old
// arrays and stores the new ones. With count and capacity both 200, the new capacity is 400.
void growDiscreteMap(DISCRETEMAP_T* dmap) {
  int old_capacity = dmap->maxcount;
  size_t wanted = checked_add(static_cast<size_t>(std::max(dmap->count, 0)), kGrowth);
  if (wanted > static_cast<size_t>(INT_MAX))
    die_memory("Memory exhausted.  Cannot grow the discrete map to %zu entries.", wanted);
  // The copies below need at least the old capacity: with count 10 and capacity 400, wanted is 210
  // but the capacity stays 400.
  int capacity = std::max(static_cast<int>(wanted), old_capacity);
  size_t slots = static_cast<size_t>(capacity);

  owned_plain<colorV_T*> colors(static_cast<colorV_T**>(mycalloc(slots, sizeof(colorV_T*))));
  owned_plain<int> values(static_cast<int*>(mycalloc(slots, sizeof(int))));
  owned_plain<int> consecints(static_cast<int*>(mycalloc(slots, sizeof(int))));
  std::copy_n(dmap->colors, old_capacity, colors.get());
  std::copy_n(dmap->values, old_capacity, values.get());
  std::copy_n(dmap->consecints, old_capacity, consecints.get());
  for (int i = old_capacity; i < capacity; ++i) colors.get()[i] = initColorVByName(rgbcolor);

  // mapping points into consecints: move those pointers to the new array
  // while the old one still exists.
  int* old_begin = dmap->consecints;
  int* old_end = old_begin + old_capacity;
  HASHTABLE_T* mapping = dmap->mapping;
  for (int slot = 0; slot < mapping->table_size; ++slot) {
    auto* entry = static_cast<int*>(mapping->table[slot]);
    // std::less orders even pointers that lie outside the old array, where a plain comparison is
    // unspecified. An entry at old_begin + 7 becomes element 7 of the new array.
    if (entry != nullptr && !std::less<int*>()(entry, old_begin) && std::less<int*>()(entry, old_end))
      mapping->table[slot] = consecints.get() + (entry - old_begin);
  }

  // Frees only the array of pointers; the colour values themselves now belong to the new array.
  free(dmap->colors);
  free(dmap->values);
  free(dmap->consecints);
  dmap->colors = colors.release();
  dmap->values = values.release();
  dmap->consecints = consecints.release();
  dmap->maxcount = capacity;
}

void checkDiscreteUsedValues(MATRIXINFO_T* matrixInfo) {
  DISCRETEMAP_T* dmap = matrixInfo->discreteMap;
  if (dmap == nullptr) return;
  // Reset before the matrix is looked at, so a record without one leaves it FALSE. usedValues is
  // not emptied, so repeated calls add to it.
  dmap->default_used = FALSE;
  MATRIX_T* matrix = matrixInfo->matrix;
  if (matrix == nullptr) return;
  // The record's counts never reach past the matrix actually held.
  int rows = std::min(matrixInfo->numrows, matrix->num_rows);
  for (int r = 0; r < rows; ++r) {
    ARRAY_T* row = matrix->rows[r];
    int cols = std::min(matrixInfo->numcols, row->num_items);
    for (int c = 0; c < cols; ++c) {
      double value = row->items[c];
      if (std::isnan(value)) continue;
      // A cell of 2.9 is looked up as "2" and one of -0.5 as "0".
      std::string key = key_of(trunc_to_int(value));
      if (find(dmap->mapping, key.c_str()) != nullptr) {
        insert(dmap->usedValues, key.c_str(), &notnull);
      } else {
        dmap->default_used = TRUE;
      }
    }
  }
}

// Slot numbers follow from the order of allocation, so the image must start with an empty palette.
// Five fixed colours, the default and 250 entries make 256, exactly gd's limit.
void allocateColorsDiscrete(gdImagePtr img, DISCRETEMAP_T* dmap, const colorV_T* backgroundColor,
                            const colorV_T* missingColor) {
  allocateFixedColors(img, backgroundColor, missingColor);
  auto allocate = [img](const colorV_T* colour) {
    int r, g, b;
    color2rgb(colour, &r, &g, &b);
    checkColor(gdImageColorAllocate(img, r, g, b));
  };
  allocate(dmap->default_colorcode);
  for (int k = 0; k < dmap->count; ++k) allocate(dmap->colors[k]);
}

void freeDiscreteMap(DISCRETEMAP_T* dmap) {
  if (dmap == nullptr) return;
  if (dmap->colors != nullptr) {
    // Runs to maxcount rather than count, because unused slots own a colour value too.
    for (int i = 0; i < dmap->maxcount; ++i) free(dmap->colors[i]);
  }
  free_string_list(dmap->labels);
  free(dmap->default_colorcode);
  free(dmap->colors);
  freetable(dmap->mapping);
  freetable(dmap->usedValues);
  free(dmap->values);
  free(dmap->consecints);
  free(dmap);
}
