/*
 * Tests the tab-separated matrix record, its writers and its two readers against exact text. Input
 * strings become temporary streams, the reader turns them into records, and dump() turns records
 * back into text, so one string comparison covers names, shape and values. Fatal errors are caught
 * as text and compared in the same way. The format and fatal case tables serve twice: once against
 * literal results, and once to compare a one-thread read with reads on several threads at several
 * block sizes. Thread count, block size, allocation refusal and verbosity are global settings, so
 * a test that changes one has to put it back.
 */
#include "input/rdb-matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/threads.h"
#include "support/test_support.h"

namespace {

// A seekable stream over text, closed on destruction.
struct TextFile {
  // tmpfile() opens for update in binary mode, so carriage returns in the text stay as written.
  // The rewind after the write is needed twice over: it puts the reader at the first byte, and a
  // stream may not go from writing to reading without a repositioning or flushing call between
  // them.
  explicit TextFile(const std::string& text) : file(tmpfile()) {
    fwrite(text.data(), 1, text.size(), file);
    rewind(file);
  }
  ~TextFile() { fclose(file); }
  // A copy would hold the same FILE pointer and close it a second time.
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  FILE* file;
};

// Binary mode keeps carriage returns, which the CRLF comparison depends on.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the strings out, so the result stays usable after the list changes or is freed.
std::vector<std::string> names(STRING_LIST_T* list) {
  std::vector<std::string> result;
  for (int i = 0; i < get_num_strings(list); ++i) result.emplace_back(get_nth_string(i, list));
  return result;
}

// Seventeen significant digits tell any two different finite doubles apart, so equal text means
// equal value. A NaN shows as NA whatever its sign or payload; exact_dump() adds the bits where
// those count.
std::string show_value(double value) {
  if (std::isnan(value)) return "NA";
  char text[64];
  snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The whole record as text: "corner|col,col" and one "name:v v" line per
// row, missing values as NA. Newlines inside names show as \n.
std::string dump(RDB_MATRIX_T* rdb) {
  // A name can hold a real newline, as the corner does when the header has no tab. Left as it is,
  // it would look like the start of another row in the dump.
  auto escape = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  };
  std::string out = escape(get_corner_string(rdb)) + "|";
  std::vector<std::string> cols = names(get_col_names(rdb));
  for (size_t i = 0; i < cols.size(); ++i) out += (i ? "," : "") + escape(cols[i]);
  MATRIX_T* matrix = get_raw_matrix(rdb);
  std::vector<std::string> rows = names(get_row_names(rdb));
  // This is EXPECT and not ASSERT because the ASSERT macros return without a value, which does not
  // compile in a function that returns a string.
  EXPECT_EQ(static_cast<int>(rows.size()), get_num_rows(matrix));
  for (int r = 0; r < get_num_rows(matrix); ++r) {
    out += "\n" + escape(rows[static_cast<size_t>(r)]) + ":";
    ARRAY_T* row = get_matrix_row(r, matrix);
    for (int c = 0; c < get_num_cols(matrix); ++c) out += (c ? " " : "") + show_value(row->items[c]);
  }
  return out;
}

// The value -1 leaves a setting at its default: every column, from the first row and the first
// value column. startrow and startcol count what is skipped, and colstoread counts from startcol
// on, so colstoread 2 with startcol 1 on columns A to D gives B and C. Designated initializers
// must follow the order of declaration, so moving a field breaks the cases that name several.
struct Options {
  BOOLEAN_T format_line = FALSE;
  int colstoread = -1;
  int startrow = -1;
  int startcol = -1;
};

// The stream closes when this returns, while the record lives on in the caller's hands.
rdb_matrix_ptr read_text(const std::string& text, Options options = {}) {
  TextFile in(text);
  return rdb_matrix_ptr(read_rdb_matrix_wmissing(options.format_line, in.file, -1, options.colstoread, options.startrow,
                                                 options.startcol));
}

std::string read_dump(const std::string& text, Options options = {}) { return dump(read_text(text, options).get()); }

// Gives the fatal message, or an empty string when the read succeeds, so a case that wrongly reads
// without failure shows up as a mismatch. The record itself is dropped.
std::string read_fatal(const std::string& text, Options options = {}) {
  return fatal_text([&] { read_text(text, options); });
}

const char* const kShortLine =
    "FATAL: Line %d didn't have enough fields in it. Expected %d based on header, found only %d. If missing "
    "values were intended, it must be properly indicated (see documentation).\n";
const char* const kMoreData =
    "FATAL: More data than column headings: Check data file format for correct header including 'corner string' "
    "(Expected %d columns based on header, read %d).\n";

std::string short_line(int line, int expected, int found) { return format_text(kShortLine, line, expected, found); }
// The reader's message carries the header's count in both places. With two columns and a row of
// three values it says it expected 2 and read 2, not 3.
std::string more_data(int cols) { return format_text(kMoreData, cols, cols); }

// ---------------------------------------------------------------------------
// The record and its writers

TEST(RdbMatrixRecord, AllocateGivesZeroMatrixAndEmptyLists) {
  rdb_matrix_ptr rdb(allocate_rdb_matrix(2, 3, nullptr));
  EXPECT_EQ(get_corner_string(rdb.get()), nullptr);
  EXPECT_EQ(get_num_strings(get_row_names(rdb.get())), 0);
  EXPECT_EQ(get_num_strings(get_col_names(rdb.get())), 0);
  MATRIX_T* matrix = get_raw_matrix(rdb.get());
  ASSERT_EQ(get_num_rows(matrix), 2);
  ASSERT_EQ(get_num_cols(matrix), 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(get_matrix_row(r, matrix)->items[c], 0.0);
  // Freeing a null record must do nothing.
  free_rdb_matrix(nullptr);
}

TEST(RdbMatrixRecord, TakesOverGivenMatrixAndReplacesIt) {
  MATRIX_T* given = allocate_matrix(1, 4);
  // With a matrix given, the 7 by 7 is ignored: the record holds this very 1 by 4 matrix and owns
  // it from here on, so the test must not free it.
  rdb_matrix_ptr rdb(allocate_rdb_matrix(7, 7, given));
  EXPECT_EQ(get_raw_matrix(rdb.get()), given);
  MATRIX_T* other = allocate_matrix(2, 2);
  set_raw_matrix(other, rdb.get());  // releases the first one (ASan checks)
  EXPECT_EQ(get_raw_matrix(rdb.get()), other);
  set_raw_matrix(other, rdb.get());  // the same matrix again stays valid
  EXPECT_EQ(get_num_rows(get_raw_matrix(rdb.get())), 2);
}

TEST(RdbMatrixRecord, SettersCopy) {
  rdb_matrix_ptr rdb(allocate_rdb_matrix(2, 1, nullptr));
  std::string corner = "gene";
  set_corner_string(corner.c_str(), rdb.get());
  corner[0] = 'X';
  // The argument points into the record. A setter that freed its old text before copying the new
  // one would read freed memory here.
  set_corner_string(get_corner_string(rdb.get()), rdb.get());  // its own text
  EXPECT_STREQ(get_corner_string(rdb.get()), "gene");

  owned<STRING_LIST_T, free_string_list> rows(new_string_list());
  add_string("a", rows.get());
  add_string("b", rows.get());
  set_row_names(rows.get(), rdb.get());
  // Changes the source list after the call. The record must still say "a", which shows that it
  // took a copy of the names.
  set_nth_string("changed", 0, rows.get());
  add_col_name("c0", rdb.get());
  // Unlike set_row_names, adding a single name is not held to the matrix size: this two-row record
  // ends up with three row names.
  add_row_name("extra", rdb.get());
  EXPECT_EQ(names(get_row_names(rdb.get())), (std::vector<std::string>{"a", "b", "extra"}));
  EXPECT_EQ(names(get_col_names(rdb.get())), (std::vector<std::string>{"c0"}));
}

TEST(RdbMatrixRecord, NameCountsMustMatch) {
  rdb_matrix_ptr rdb(allocate_rdb_matrix(2, 1, nullptr));
  owned<STRING_LIST_T, free_string_list> three(new_string_list());
  for (const char* name : {"a", "b", "c"}) add_string(name, three.get());
  EXPECT_EQ(fatal_text([&] { set_row_names(three.get(), rdb.get()); }),
            "FATAL: Adding 3 row names to a matrix with 2 rows.\n");
  EXPECT_EQ(fatal_text([&] { set_col_names(three.get(), rdb.get()); }),
            "FATAL: Adding 3 column names to a matrix with 1 columns.\n");
}

TEST(RdbMatrixRecord, NullRecordIsFatal) {
  // In the calls whose other argument is null as well, the message must still be the one about the
  // record, so the record has to be checked first.
  std::vector<std::function<void()>> calls = {
      [] { get_row_names(nullptr); },
      [] { get_col_names(nullptr); },
      [] { get_raw_matrix(nullptr); },
      [] { get_corner_string(nullptr); },
      [] { set_corner_string("x", nullptr); },
      [] { set_raw_matrix(nullptr, nullptr); },
      [] { add_row_name("x", nullptr); },
      [] { add_col_name("x", nullptr); },
      [] { set_row_names(nullptr, nullptr); },
      [] { set_col_names(nullptr, nullptr); },
      [] { print_rdb_matrix(nullptr, FALSE, 4, 2, stdout); },
  };
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(fatal_text(calls[i]), "FATAL: Attempted to access null matrix.\n") << "call " << i;
}

// The labelled test record: corner "id", columns A B C, rows r1 r2.
rdb_matrix_ptr small_record() {
  MATRIX_T* matrix = allocate_matrix(2, 3);
  // A value to round, a negative one, a missing one, and two of a size that the general number
  // format writes with an exponent.
  double values[2][3] = {{3.14159, -2, NaN()}, {1e-7, 12345678, 0.5}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) get_matrix_row(r, matrix)->items[c] = values[r][c];
  // The sizes 0 and 0 do not matter, because the record takes its shape from the matrix it is
  // given.
  rdb_matrix_ptr rdb(allocate_rdb_matrix(0, 0, matrix));
  set_corner_string("id", rdb.get());
  for (const char* name : {"A", "B", "C"}) add_col_name(name, rdb.get());
  for (const char* name : {"r1", "r2"}) add_row_name(name, rdb.get());
  return rdb;
}

TEST(RdbMatrixWriter, WritesHeaderFormatLineAndRows) {
  // The width is a minimum and never cuts. At width 6 and precision 3, 3.14159 is padded to "
  // 3.14", while 12345678 becomes "1.23e+07" and overruns its six places.
  rdb_matrix_ptr rdb = small_record();
  EXPECT_EQ(written_text([&](FILE* out) { print_rdb_matrix(rdb.get(), FALSE, 6, 3, out); }),
            "id\tA\tB\tC\n"
            "r1\t  3.14\t    -2\t   nan\n"
            "r2\t 1e-07\t1.23e+07\t   0.5\n");
  // The format line carries the width: 8 here gives 8N for each value column.
  EXPECT_EQ(written_text([&](FILE* out) { print_rdb_matrix(rdb.get(), TRUE, 8, 2, out); }),
            "id\tA\tB\tC\n"
            "10S\t8N\t8N\t8N\n"
            "r1\t     3.1\t      -2\t     nan\n"
            "r2\t   1e-07\t 1.2e+07\t     0.5\n");
}

TEST(RdbMatrixWriter, RecordWithoutCornerIsFatal) {
  // A new record has a null corner, so one must be set before the record can be written.
  rdb_matrix_ptr rdb(allocate_rdb_matrix(0, 0, nullptr));
  EXPECT_EQ(fatal_text([&] { print_rdb_matrix(rdb.get(), FALSE, 4, 2, stdout); }),
            "FATAL: Attempted to write a matrix without a corner string.\n");
}

TEST(RdbMatrixWriter, WritesArrayWithFixedFormatLine) {
  owned<ARRAY_T, free_array> array(allocate_array(2));
  array->items[0] = 2.5;
  array->items[1] = NaN();
  owned<STRING_LIST_T, free_string_list> list(new_string_list());
  add_string("x", list.get());
  add_string("y", list.get());
  // The width 9 and precision 4 shape the values only; the format line stays 5S and 5N.
  EXPECT_EQ(written_text([&](FILE* out) { print_rdb_array(list.get(), "name", "score", array.get(), 9, 4, out); }),
            "name\tscore\n5S\t5N\nx\t      2.5\ny\t      nan\n");
}

TEST(RdbMatrixWriter, OutputReadsBack) {
  rdb_matrix_ptr rdb = small_record();
  // At the written precision.
  std::string text = written_text([&](FILE* out) { print_rdb_matrix(rdb.get(), TRUE, 10, 4, out); });
  // Precision 4 writes 12345678 as 1.235e+07, which reads back as 12350000. The expected 3.142 and
  // 1e-07 go through show_value() because their 17-digit forms differ from the short ones. The
  // padding in front of each number is harmless, since number parsing skips leading spaces.
  EXPECT_EQ(read_dump(text, {.format_line = TRUE}),
            "id|A,B,C\nr1:" + show_value(3.142) + " -2 NA\nr2:" + show_value(1e-07) + " 12350000 0.5");
  // At full precision every value comes back exactly.
  text = written_text([&](FILE* out) { print_rdb_matrix(rdb.get(), FALSE, 1, 17, out); });
  // Seventeen digits are enough to recover any double, so here the comparison is with the record
  // itself and not with rounded values.
  EXPECT_EQ(read_dump(text), dump(rdb.get()));
}

// ---------------------------------------------------------------------------
// The reader: what a file means

struct FormatCase {
  const char* what;
  std::string text;
  Options options;
  std::string expected;  // dump() of the result
};

// These cases also run in the parallel tests, so a case added here is checked across thread counts
// and block sizes too. Tabs are treated differently in the two parts of a file: a run of them is
// one separator in the header, but in a data row each tab starts a field, so 1, tab, tab, 3 has a
// missing value in the middle. The last field has a rule of its own: ending in a dash or space
// makes it missing, so "4-" is NA there, while "2-" in the middle reads as 2.
std::vector<FormatCase> format_cases() {
  // The limits are tested from both sides: a row name of 998 characters passes here, and one of
  // 999 is among the fatal cases. Rows skipped by startrow may hold junk, and fields beyond
  // colstoread are not looked at. An empty file still gives a record, with a newline as its corner
  // and no rows or columns.
  return {
      {"comments, header and two rows",
       "# one\n   # indented\nid\tA\tB\tC\nr1\t1\t2\t3\nr2\t4\t5\t6\n",
       {},
       "id|A,B,C\nr1:1 2 3\nr2:4 5 6"},
      {"a tab before the number sign is no comment", "\t#x\tA\nr1\t7\n", {}, "#x|A\nr1:7"},
      {"a comment after the header is data", "id\tA\n#r\t1\n", {}, "id|A\n#r:1"},
      {"runs of tabs in the header and a trailing tab", "id\t\tA\t\t\tB\t\n\t1\t2\n", {}, "id|A,B\n:1 2"},
      {"middle markers",
       "id\tA\tB\tC\nr1\t1\t\t3\nr2\t1\t-\t3\nr3\t1\t \t3\nr4\t1\t2-\t3\n",
       {},
       "id|A,B,C\nr1:1 NA 3\nr2:1 NA 3\nr3:1 NA 3\nr4:1 2 3"},
      {"last-field markers",
       "id\tA\tB\nr1\t1\t4-\nr2\t1\t4 \nr3\t1\t\nr4\t1\t--\nr5\t1\t 5\n",
       {},
       "id|A,B\nr1:1 NA\nr2:1 NA\nr3:1 NA\nr4:1 NA\nr5:1 5"},
      {"the %lf rule: leading number counts",
       "id\tA\tB\tC\tD\nr\t3.5x\t 2.5\t0x1p3\t1e3\n",
       {},
       "id|A,B,C,D\nr:3.5 2.5 8 1000"},
      {"NA and NaN are missing", "id\tA\tB\tC\tD\nr\tNA\tnan\tNaN\t-nan\n", {}, "id|A,B,C,D\nr:NA NA NA NA"},
      {"markers past the last column are ignored", "id\tA\nr\t1\t\t-\t \tNA\tnan\t\n", {}, "id|A\nr:1"},
      {"carriage returns are dropped anywhere", "i\rd\tA\r\tB\r\r\nr\r1\t1\r2\t3\r\n", {}, "id|A,B\nr1:12 3"},
      {"an empty line ends the data", "id\tA\nr1\t1\nr2\t2\n\nr3\t3\nrubbish\n", {}, "id|A\nr1:1\nr2:2"},
      {"a CR-only line is an empty line", "id\tA\nr1\t1\r\n\r\nr2\t2\n", {}, "id|A\nr1:1"},
      {"a last line without newline", "id\tA\nr1\t1", {}, "id|A\nr1:1"},
      {"format line skipped unseen", "id\tA\n10S\tjunk\t\t\nr1\t1\n", {.format_line = TRUE}, "id|A\nr1:1"},
      {"format flag without a format line drops a row", "id\tA\nr1\t1\nr2\t2\n", {.format_line = TRUE}, "id|A\nr2:2"},
      {"startrow 1", "id\tA\nr1\t1\nr2\t2\nr3\t3\n", {.startrow = 1}, "id|A\nr2:2\nr3:3"},
      {"skipped lines are not examined", "id\tA\nr1\tjunk\t9\nr2\t2\n", {.startrow = 1}, "id|A\nr2:2"},
      {"startrow beyond the data", "id\tA\nr1\t1\n", {.startrow = 5}, "id|A"},
      {"startcol 1", "id\tA\tB\tC\nr1\t1\t2\t3\n", {.startcol = 1}, "id|B,C\nr1:2 3"},
      {"colstoread 2 leaves the rest unread",
       "id\tA\tB\tC\tD\nr1\t1\t2\tjunk\t\n",
       {.colstoread = 2},
       "id|A,B\nr1:1 2"},
      {"startcol and colstoread",
       "id\tA\tB\tC\tD\nr1\tx\t2\t3\ty\n",
       {.colstoread = 2, .startcol = 1},
       "id|B,C\nr1:2 3"},
      {"header without a tab", "corner\nrow\n", {}, "corner\\n|\nrow:"},
      {"empty file", "", {}, "\\n|"},
      {"only comments", "# a\n# b\n", {}, "\\n|"},
      {"an empty line before the header is the header", "\nrow\n", {}, "\\n|\nrow:"},
      {"empty row name", "id\tA\n\t1\n", {}, "id|A\n:1"},
      {"998-character row name",
       "id\tA\n" + std::string(998, 'n') + "\t1\n",
       {},
       "id|A\n" + std::string(998, 'n') + ":1"},
      {"a field longer than a field buffer",
       "id\tA\tB\nr\t" + std::string(1500, '0') + "42.5\t" + std::string(1200, ' ') + "7\n",
       {},
       "id|A,B\nr:42.5 7"},
  };
}

TEST(RdbMatrixReader, FileFormat) {
  for (const FormatCase& c : format_cases()) EXPECT_EQ(read_dump(c.text, c.options), c.expected) << c.what;
}

TEST(RdbMatrixReader, ValuesMatchStrtodExactly) {
  // The plain-decimal shortcut must give the same doubles as strtod.
  std::mt19937_64 random(12345);
  // Chosen where a shortcut is likely to go wrong: signed zero, a missing digit before or after
  // the point, 15 against 16 digits, 2 to the power 53 plus 1, which no double can hold, the
  // smallest normal double, and a subnormal one.
  std::vector<std::string> fields = {"0",
                                     "-0",
                                     "+7",
                                     ".5",
                                     "5.",
                                     "0.1",
                                     "0.3",
                                     "-1.25",
                                     "123456789012345",
                                     "1234567890123456",
                                     "0.000000000000001",
                                     "9007199254740993",
                                     "2.2250738585072014e-308",
                                     "1e-320",
                                     "00000000000000012.5"};
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(random());
    digits = digits.substr(0, 1 + random() % digits.size());  // 1 to 20 digits
    // The point may land at either end: the digits 4711 give ".4711" for 0 and "4711." for 4. The
    // remainder is taken of size plus one so that the last position can be reached.
    size_t point = random() % (digits.size() + 1);
    fields.push_back((random() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point));
  }
  std::string text = "id";
  for (size_t i = 0; i < fields.size(); ++i) text += "\tc" + std::to_string(i);
  text += "\nr";
  for (const std::string& field : fields) text += "\t" + field;
  text += "\n";
  rdb_matrix_ptr rdb = read_text(text);
  ARRAY_T* row = get_matrix_row(0, get_raw_matrix(rdb.get()));
  for (size_t i = 0; i < fields.size(); ++i) {
    double expected = strtod(fields[i].c_str(), nullptr);
    // Compares bits because == would accept 0 for -0.
    EXPECT_EQ(memcmp(&row->items[i], &expected, sizeof expected), 0) << fields[i];
  }
}

TEST(RdbMatrixReader, FixtureWithCommentsMarkersAndTrailingText) {
  TextFile in(read_all(fixture("input/markers.txt")));
  rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(FALSE, in.file, -1, -1, -1, -1));
  // The line starting with #g3 comes after the header, so it is a row of that name and not a
  // comment. The last row has an empty name.
  EXPECT_EQ(dump(rdb.get()),
            "probe|s1,s2,s3,s4\n"
            "g1:1.5 NA 3 4\n"
            "g2:NA -2 NA 0.25\n"
            "#g3:10 20 30 NA\n"
            ":7 8 9 NA");
}

// ---------------------------------------------------------------------------
// The reader: every fatal message

struct FatalCase {
  const char* what;
  std::string text;
  Options options;
  std::string message;
};

std::vector<FatalCase> fatal_cases() {
  // The line limit falls between 499,998 characters, which are read, and 499,999, which fail; "r",
  // a tab and 499,997 digits make up the latter. The row name limit falls between 998 and 999,
  // although its message speaks of 1000.
  return {
      {"empty corner field shifts the columns", "\tA\tB\nr1\t1\t2\n", {}, more_data(1)},
      {"two tabs between names", "id\tA\t\tB\nr1\t1\t\t2\n", {}, more_data(2)},
      {"a number past the last column", "id\tA\tB\nr1\t1\t2\t3\n", {}, more_data(2)},
      {"a short line", "id\tA\tB\tC\nr1\t1\t2\t3\nr2\t1\t2\n", {}, short_line(1, 3, 2)},
      {"a short line counted with skipped lines",
       "id\tA\tB\nr0\t1\nr1\t1\nr2\t1\n",
       {.startrow = 2},
       short_line(2, 2, 1)},
      {"a row name without a tab", "id\tA\nlonely\n", {}, short_line(0, 1, 0)},
      {"the expected count is colstoread", "id\tA\tB\nr1\t1\n", {.colstoread = 5}, short_line(0, 5, 1)},
      {"startcol beyond the fields", "id\tA\tB\tC\nr1\t1\t2\t3\nr2\t1\n", {.startcol = 1}, short_line(1, 2, 0)},
      {"a 999-character row name",
       "id\tA\n" + std::string(999, 'n') + "\t1\n",
       {},
       "FATAL: Row name too long (maximum is 1000)\n\n"},
      {"a line of 499,999 characters",
       "id\tA\nr\t" + std::string(499997, '1') + "\n",
       {},
       "FATAL: Matrix row length too long!\n"},
      {"a header of 499,999 characters", std::string(499999, 'h'), {}, "FATAL: Matrix row length too long!\n"},
      {"text that is no number",
       "id\tA\tB\nr0\t1\t2\nr1\t1\tabc\n",
       {},
       "FATAL: Line 1, column 1: \"abc\" is not a number or a missing value.\n"},
      {"a lone plus sign",
       "id\tA\tB\nr0\t+\t2\n",
       {},
       "FATAL: Line 0, column 0: \"+\" is not a number or a missing value.\n"},
      {"two spaces inside the line",
       "id\tA\tB\nr0\t  \t2\n",
       {},
       "FATAL: Line 0, column 0: \"  \" is not a number or a missing value.\n"},
      {"NA with a space",
       "id\tA\tB\nr0\t NA\t2\n",
       {},
       "FATAL: Line 0, column 0: \" NA\" is not a number or a missing value.\n"},
      {"a long bad field is shortened",
       "id\tA\nr0\t" + std::string(150, 'x') + "\n",
       {},
       "FATAL: Line 0, column 0: \"" + std::string(100, 'x') + "...\" is not a number or a missing value.\n"},
      {"a comma", "id\tA\nr0\t,5\n", {}, "FATAL: Line 0, column 0: \",5\" is not a number or a missing value.\n"},
      {"columns count the fields before startcol",
       "id\tA\tB\tC\nr0\t1\t2\t3\nr1\t1\t2\tx\n",
       {.startrow = 1, .startcol = 1},
       "FATAL: Line 1, column 2: \"x\" is not a number or a missing value.\n"},
      {"infinity", "id\tA\nr0\tinf\n", {}, "FATAL: Line 0, column 0: \"inf\" is not a finite number.\n"},
      {"negative infinity",
       "id\tA\tB\nr0\t1\t-Infinity\n",
       {},
       "FATAL: Line 0, column 1: \"-Infinity\" is not a finite number.\n"},
      {"overflow", "id\tA\nr0\t1e999\n", {}, "FATAL: Line 0, column 0: \"1e999\" is not a finite number.\n"},
      {"a bad field past the columns is more data", "id\tA\nr0\t1\tabc\n", {}, more_data(1)},
      {"an empty line before the header is the header", "\nid\tA\n", {}, more_data(0)},
      // Without columns the lines after the first row are still read and
      // fail as they would with columns.
      {"no columns: a comment line, then a row with a value", "corner\n# c\nr1\t1\n", {}, more_data(0)},
      {"no columns: a value in a later row", "corner\nr0\nr1\t\nr2\t1\n", {}, more_data(0)},
      {"no columns: a later line too long",
       "corner\nr0\n" + std::string(499999, 'x') + "\n",
       {},
       "FATAL: Matrix row length too long!\n"},
      {"no columns: a later row name too long",
       "corner\nr0\n" + std::string(999, 'n') + "\n",
       {},
       "FATAL: Row name too long (maximum is 1000)\n\n"},
  };
}

TEST(RdbMatrixReader, FatalMessages) {
  for (const FatalCase& c : fatal_cases()) EXPECT_EQ(read_fatal(c.text, c.options), c.message) << c.what;
}

TEST(RdbMatrixReader, LineLimitCountsNoCarriageReturns) {
  std::string longest = "id\tA\nr\t" + std::string(499995, '0') + "1";  // 499,998 characters
  std::string with_crs = longest;
  // Offset 8 is one digit into the field: the header line takes five characters, the row name and
  // its tab two more. The raw line is now well past the limit, but must be read because carriage
  // returns are not counted.
  with_crs.insert(8, std::string(1000, '\r'));
  for (const std::string& text : {longest, with_crs + "\r\n"}) {
    rdb_matrix_ptr rdb = read_text(text);
    EXPECT_EQ(get_num_rows(get_raw_matrix(rdb.get())), 1);
  }
}

TEST(RdbMatrixReader, NullStreamIsFatal) {
  EXPECT_EQ(fatal_text([] { read_rdb_matrix_wmissing(FALSE, nullptr, -1, -1, -1, -1); }),
            "FATAL: Attempted to read matrix from null file.\n");
  EXPECT_EQ(fatal_text([] { read_rdb_matrix(FALSE, nullptr); }), "FATAL: Attempted to read matrix from null file.\n");
}

TEST(RdbMatrixReader, ReadErrorIsFatal) {
  FILE* directory = fopen(HEATLOOM_FIXTURES, "r");  // opens, but every read fails
  ASSERT_NE(directory, nullptr);
  // The message ends in the system's text for the failed read, so the error number has to survive
  // until the message is made.
  EXPECT_EQ(fatal_text([&] { read_rdb_matrix_wmissing(FALSE, directory, -1, -1, -1, -1); }),
            "FATAL: Error while reading the matrix: Is a directory.\n");
  fclose(directory);
}

TEST(RdbMatrixReader, MissingCountAboveVerbosityTwo) {
  // The five missing values are the empty field and NA in the first row, and nan, the dash and the
  // final "2-" in the second.
  const std::string text = "id\tA\tB\tC\nr1\t\t1\tNA\nr2\tnan\t-\t2-\n";
  // verbosity is global, so its old value is put back at the end for the tests that follow.
  int saved = verbosity;
  verbosity = 3;
  EXPECT_EQ(capture_stderr([&] { read_text(text); }), "5 missing values\n");
  verbosity = 2;
  EXPECT_EQ(capture_stderr([&] { read_text(text); }), "");
  verbosity = saved;
}

TEST(RdbMatrixReader, LeavesStreamAfterTheEmptyLine) {
  // Two matrices in one stream, then trailing text.
  TextFile in("a\tX\nr\t1\n\nb\tY\ns\t2\n\nrest\n");
  // The reader may take in more than it needs, but on return the stream must stand just after the
  // empty line. Otherwise the second read would not begin at its header "b", nor fgets at "rest".
  rdb_matrix_ptr first(read_rdb_matrix_wmissing(FALSE, in.file, -1, -1, -1, -1));
  rdb_matrix_ptr second(read_rdb_matrix_wmissing(FALSE, in.file, -1, -1, -1, -1));
  EXPECT_EQ(dump(first.get()), "a|X\nr:1");
  EXPECT_EQ(dump(second.get()), "b|Y\ns:2");
  char rest[16] = {};
  ASSERT_NE(fgets(rest, sizeof rest, in.file), nullptr);
  EXPECT_STREQ(rest, "rest\n");
}

TEST(RdbMatrixReader, ManyRowsAndColumns) {
  // More than one read block and many row appends.
  std::string text = "id";
  for (int c = 0; c < 50; ++c) text += "\tc" + std::to_string(c);
  text += "\n";
  for (int r = 0; r < 3000; ++r) {
    text += "row" + std::to_string(r);
    // The value r * 50 + c is different in every cell, so a row or column out of place cannot go
    // unnoticed.
    for (int c = 0; c < 50; ++c) text += "\t" + std::to_string(r * 50 + c);
    text += "\n";
  }
  rdb_matrix_ptr rdb = read_text(text);
  MATRIX_T* matrix = get_raw_matrix(rdb.get());
  ASSERT_EQ(get_num_rows(matrix), 3000);
  ASSERT_EQ(get_num_cols(matrix), 50);
  for (int r = 0; r < 3000; r += 7) {
    EXPECT_STREQ(get_nth_string(r, get_row_names(rdb.get())), ("row" + std::to_string(r)).c_str());
    for (int c = 0; c < 50; ++c) ASSERT_EQ(get_matrix_row(r, matrix)->items[c], r * 50 + c);
  }
}

// ---------------------------------------------------------------------------
// Real files

TEST(RdbMatrixReader, CrlfFileReadsLikeLfFile) {
  TextFile lf(read_all(data_file("harman74_correlation_24x24.txt")));
  TextFile crlf(read_all(data_file("harman74_correlation_24x24_crlf.txt")));
  rdb_matrix_ptr a(read_rdb_matrix_wmissing(FALSE, lf.file, -1, -1, -1, -1));
  rdb_matrix_ptr b(read_rdb_matrix_wmissing(FALSE, crlf.file, -1, -1, -1, -1));
  EXPECT_EQ(get_num_rows(get_raw_matrix(a.get())), 24);
  EXPECT_EQ(get_num_cols(get_raw_matrix(a.get())), 24);
  EXPECT_EQ(dump(a.get()), dump(b.get()));
}

// An independent reading of a plain file: comments, a header with single
// tabs, then rows split at every tab; "", "-" and " " are missing.
struct SimpleTable {
  std::string corner;
  std::vector<std::string> cols, rows;
  std::vector<std::vector<double>> values;
  // Counted while parsing, and compared with the number of NaN values in the reader's matrix.
  int missing = 0;
};

// Shares no code with the reader, so agreement means something. It is simpler on purpose: it knows
// nothing of carriage returns, indented comments or repeated tabs in the header, and so suits only
// plain files such as the ones named in the test below.
SimpleTable simple_parse(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  SimpleTable table;
  // Keeps empty parts: "a", tab, tab, "b" gives three parts, the middle one empty. The text after
  // the last tab is added even when empty, so a trailing tab counts as a missing last value.
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
      parts.push_back(text.substr(start, tab - start));
    parts.push_back(text.substr(start));
    return parts;
  };
  // The loop ends with the first line that is no comment still in line, and that is the header.
  // Reading another line before the split would lose it.
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
  }
  std::vector<std::string> header = split(line);
  table.corner = header[0];
  table.cols.assign(header.begin() + 1, header.end());
  while (std::getline(in, line) && !line.empty()) {
    std::vector<std::string> parts = split(line);
    table.rows.push_back(parts[0]);
    std::vector<double> row;
    for (size_t i = 1; i < parts.size(); ++i) {
      bool missing = parts[i].empty() || parts[i] == "-" || parts[i] == " ";
      table.missing += missing;
      row.push_back(missing ? NAN : std::strtod(parts[i].c_str(), nullptr));
    }
    table.values.push_back(row);
  }
  return table;
}

TEST(RdbMatrixReader, RealFilesMatchIndependentParse) {
  for (const char* name : {"volcano_87x61.txt", "listeria_genotypes_133x120.txt"}) {
    SCOPED_TRACE(name);
    SimpleTable expected = simple_parse(data_file(name));
    TextFile in(read_all(data_file(name)));
    rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(FALSE, in.file, -1, -1, -1, -1));
    EXPECT_EQ(get_corner_string(rdb.get()), expected.corner);
    EXPECT_EQ(names(get_col_names(rdb.get())), expected.cols);
    EXPECT_EQ(names(get_row_names(rdb.get())), expected.rows);
    MATRIX_T* matrix = get_raw_matrix(rdb.get());
    ASSERT_EQ(get_num_rows(matrix), static_cast<int>(expected.values.size()));
    int missing = 0;
    for (int r = 0; r < get_num_rows(matrix); ++r) {
      const std::vector<double>& want = expected.values[static_cast<size_t>(r)];
      ASSERT_EQ(static_cast<size_t>(get_num_cols(matrix)), want.size());
      for (size_t c = 0; c < want.size(); ++c) {
        double got = get_matrix_row(r, matrix)->items[c];
        missing += std::isnan(got);
        // NaN equals nothing, itself included, so missing values need a check of their own.
        if (std::isnan(want[c]))
          ASSERT_TRUE(std::isnan(got)) << r << "," << c;
        else
          ASSERT_EQ(got, want[c]) << r << "," << c;
      }
    }
    EXPECT_EQ(missing, expected.missing);
  }
  // Makes sure that at least one of the files has missing values; without any, the comparison of
  // the counts would show nothing.
  EXPECT_GT(simple_parse(data_file("listeria_genotypes_133x120.txt")).missing, 0);
}

// ---------------------------------------------------------------------------
// The reader on every core gives the plain loop's result for every input

// dump() with every value's bits, so that -0 and 0 cannot pass for each other.
std::string exact_dump(RDB_MATRIX_T* rdb) {
  std::string out = dump(rdb);
  MATRIX_T* matrix = get_raw_matrix(rdb);
  for (int r = 0; r < get_num_rows(matrix); ++r) {
    out += "\n";
    for (int c = 0; c < get_num_cols(matrix); ++c) {
      uint64_t bits = 0;
      // Copying the bytes is the defined way to view a double as an integer. The value 1 shows as
      // 3ff0000000000000, and -0 as 8000000000000000.
      memcpy(&bits, &get_matrix_row(r, matrix)->items[c], sizeof bits);
      out += format_text(" %016llx", static_cast<unsigned long long>(bits));
    }
  }
  return out;
}

// The record and the stream's remaining text, or the fatal text.
std::string outcome(FILE* file, const Options& options, bool with_rest) {
  std::string result;
  std::string fatal = fatal_text([&] {
    rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(options.format_line, file, -1, options.colstoread, options.startrow,
                                                options.startcol));
    result = exact_dump(rdb.get());
  });
  // After a failure only the message counts; where the stream was left is not compared.
  if (!fatal.empty()) return fatal;
  // Reading the rest shows where the reader left the stream, so a reader that swallows or repeats
  // bytes after the empty line is caught. The failing sources leave this out: their streams have
  // no seek function, so nothing read ahead could be given back by seeking.
  if (with_rest) {
    result += "\n-- rest:";
    for (int c; (c = fgetc(file)) != EOF;) result += static_cast<char>(c);
  }
  return result;
}

// Each call opens a stream of its own, so the text can be read again and again from the start.
std::string outcome(const std::string& text, const Options& options) {
  TextFile in(text);
  return outcome(in.file, options, true);
}

// The reader's block size back to its default when the scope ends.
struct DefaultBlockSize {
  ~DefaultBlockSize() { set_rdb_block_size(0); }
};

// Blocks of 1 and 7 bytes make every line straddle blocks and reads; 0 is
// the default size. Every batch of blocks is one parallel region, so the
// larger tables leave out the tiniest blocks: their lines of about 150 bytes
// straddle blocks of 64.
const std::vector<size_t> kBlockSizes = {1, 7, 64, 1000, 0};
const std::vector<size_t> kLargerBlockSizes = {64, 1000, 0};

// The outcome at one thread (the plain loop) must be the outcome at 2, 3
// and 8 threads with every block size.
void expect_same_with_threads(const std::string& what, const std::function<std::string()>& read,
                              const std::vector<size_t>& block_sizes = kBlockSizes) {
  ThreadCount restore;
  DefaultBlockSize block_size;
  set_thread_count(1);
  // The reference is what the one-thread read gives, not a literal. This shows only that the
  // settings agree; whether the result is right is left to the tests with literal results. When
  // all agree, read runs 16 times with the five usual block sizes: once here, then 3 thread counts
  // by 5 sizes.
  const std::string expected = read();
  for (int threads : {2, 3, 8}) {
    for (size_t block : block_sizes) {
      set_thread_count(threads);
      set_rdb_block_size(block);
      std::string got = read();
      EXPECT_EQ(got, expected) << what << ", " << threads << " threads, blocks of " << block;
      if (got != expected) return;  // one report per input is enough
    }
  }
}

void expect_same_with_threads(const std::string& what, const std::string& text, const Options& options = {},
                              const std::vector<size_t>& block_sizes = kBlockSizes) {
  expect_same_with_threads(
      what, [&] { return outcome(text, options); }, block_sizes);
}

TEST(RdbMatrixParallel, EveryFormatAndFatalCase) {
  for (const FormatCase& c : format_cases()) expect_same_with_threads(c.what, c.text, c.options);
  for (const FatalCase& c : fatal_cases()) expect_same_with_threads(c.what, c.text, c.options);
  expect_same_with_threads("two matrices and trailing text", "a\tX\nr\t1\n\nb\tY\ns\t2\n\nrest\n");
  std::string longest = "id\tA\nr\t" + std::string(499995, '0') + "1";  // 499,998 characters
  expect_same_with_threads("the longest line", longest + "\nr2\t2\n");
  // insert() changes longest itself, so this case must come after the one that uses the string
  // without carriage returns.
  expect_same_with_threads("the longest line with carriage returns",
                           longest.insert(8, std::string(1000, '\r')) + "\r\n");
  // What follows the empty line that ends the data is never judged, though
  // it is read ahead: neither its length nor its carriage returns.
  const std::string too_long(600000, 'x');
  expect_same_with_threads("an empty line, then a line too long", "id\tA\nr\t1\n\n" + too_long + "\n");
  expect_same_with_threads("an empty line, then a line too long without newline", "id\tA\nr\t1\n\n" + too_long);
  expect_same_with_threads("an empty CRLF line, then carriage returns and a line too long",
                           "id\tA\r\nr\t1\r\n\r\n" + std::string(700000, '\r') + too_long + "\r\n");
  expect_same_with_threads("startrow, an empty line, then a line too long", "id\tA\nr\t1\nr\t2\n\n" + too_long + "\n",
                           {.startrow = 1});
}

// Lines of a generated table: a comment, the header, then rows with names,
// missing-value markers, exponents and long digit runs.
std::vector<std::string> table_lines(int rows, int cols, unsigned seed) {
  // The seed fixes the random sequence, so a table that fails can be made again.
  std::mt19937 random(seed);
  std::vector<std::string> lines = {"  # generated", "id"};
  for (int c = 0; c < cols; ++c) lines[1] += "\tc" + std::to_string(c);
  const char* const forms[] = {"%.2f", "%.17g", "%.3e", "%g", "%.25f", "%.0f"};
  std::normal_distribution<double> normal(0.0, 1e3);
  for (int r = 0; r < rows; ++r) {
    std::string line = "row" + std::to_string(r);
    for (int c = 0; c < cols; ++c) {
      line += '\t';
      // Out of 100 picks, 0 to 3 leave the field empty, 4 writes a dash, 5 a space and 6 NA; the
      // other 93 write a number in one of the six forms.
      unsigned pick = random() % 100;
      if (pick < 4) continue;  // empty
      if (pick < 6) line += pick == 4 ? "-" : " ";
      if (pick < 6) continue;
      if (pick == 6) {
        line += "NA";
        continue;
      }
      line += format_text(forms[random() % 6], normal(random));
    }
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, bool crlf) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (crlf && i % 3 == 0 ? "\r\n" : "\n");
  return text;
}

TEST(RdbMatrixParallel, GeneratedTablesAndTheirFaults) {
  const std::vector<std::string> lines = table_lines(1500, 12, 7);
  const size_t row = 2;  // the index of the first data line
  struct Change {
    const char* what;
    std::vector<std::pair<size_t, std::string>> lines;  // replacements
    Options options;
  };
  // Two characters and 499,997 digits make 499,999, one more than the longest line that is read.
  const std::string long_line = "r\t" + std::string(499997, '1');
  // Once its carriage returns are dropped, this is the original row again, so the table must read
  // as if unchanged.
  const std::string crs_and_a_row = std::string(600000, '\r') + lines[row + 30];
  // Two faults in one table test the order of reports: the one nearer the start of the file, at
  // row 700, has to win over the one at row 1200, even if another thread finds the later one
  // first. An empty line likewise has to hide the junk behind it.
  const Change changes[] = {
      {"as generated", {}, {}},
      {"startrow, startcol and colstoread", {}, {.colstoread = 5, .startrow = 40, .startcol = 2}},
      {"format line", {}, {.format_line = TRUE}},
      {"an empty line ends the data before junk", {{row + 900, ""}, {row + 901, "junk\tx"}}, {}},
      {"a short line before a bad field", {{row + 700, "short\t1"}, {row + 1200, lines[row + 1200] + "x\tabc"}}, {}},
      {"a bad field before a short line", {{row + 1200, "short\t1"}, {row + 700, "bad\tabc"}}, {}},
      {"more data than columns", {{row + 1000, lines[row + 1000] + "\t5"}}, {}},
      {"an infinite value", {{row + 444, "inf\t1e999"}}, {}},
      {"a line too long", {{row + 800, long_line}}, {}},
      {"a line too long among skipped lines", {{row + 20, long_line}}, {.startrow = 40}},
      {"a row name too long", {{row + 1100, std::string(999, 'n') + "\t1"}}, {}},
      {"a line of carriage returns is empty", {{row + 600, std::string(600000, '\r')}, {row + 601, "x"}}, {}},
      {"carriage returns in a line are dropped", {{row + 30, crs_and_a_row}}, {}},
      {"the last line has no newline", {}, {}},
  };
  for (const Change& change : changes) {
    // Each change starts from a fresh copy, so faults do not pile up from case to case.
    std::vector<std::string> changed = lines;
    for (const auto& [index, text] : change.lines) changed[index] = text;
    for (bool crlf : {false, true}) {
      std::string text = joined(changed, crlf);
      // The case is picked out by its label, so the text here and in the table must stay the same.
      // The last of the 1,502 lines has index 1501, which is no multiple of 3, so it ends in a
      // bare LF in both modes and removing one character leaves no carriage return behind.
      if (std::string(change.what) == "the last line has no newline") text.pop_back();
      expect_same_with_threads(std::string(change.what) + (crlf ? " (CRLF)" : ""), text, change.options,
                               kLargerBlockSizes);
    }
  }
}

// A stream that gives its text and then fails.
struct FailingSource {
  std::string text;
  size_t pos = 0;
};

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
  auto* source = static_cast<FailingSource*>(cookie);
  // At the end of the text this returns -1 with errno set, where an ordinary source would return 0
  // for the end of the file. A text of 10 bytes read 4 at a time gives 4, 4 and 2 bytes, and then
  // the failure.
  if (source->pos == source->text.size()) {
    errno = EIO;
    return -1;
  }
  size_t count = std::min(size, source->text.size() - source->pos);
  memcpy(buffer, source->text.data() + source->pos, count);
  source->pos += count;
  return static_cast<ssize_t>(count);
}

TEST(RdbMatrixParallel, ReadErrorsInDataOrder) {
  const std::vector<std::string> lines = table_lines(300, 20, 11);
  // The table ends in a newline, so whatever the cases append begins a new line.
  std::string table = joined(lines, false);
  const std::pair<const char*, std::string> cases[] = {
      {"after complete lines", table},
      {"inside a line", table + "r\t1\t2"},
      {"after the empty line that ends the data", table + "\nr\t1"},
      {"inside a line already too long", table + "r\t" + std::string(600000, '1')},
      {"after a bad line", table + "r\tx\n"},
  };
  for (const auto& [what, text] : cases) {
    // Each call builds a new source with its position at 0, since the previous read has used up
    // the last one. The capture gives text a name of its own because plain capture of a structured
    // binding is not allowed before C++20.
    expect_same_with_threads(
        what,
        [&text = text] {
          FailingSource source{text};
          FILE* file = fopencookie(&source, "r", {failing_read, nullptr, nullptr, nullptr});
          // The stream keeps a pointer to the local source, so it has to be closed before source
          // goes out of scope.
          std::string result = outcome(file, {}, false);
          fclose(file);
          return result;
        },
        kLargerBlockSizes);
  }
  ThreadCount restore;
  DefaultBlockSize block_size;
  set_thread_count(8);
  FailingSource source{table};
  FILE* file = fopencookie(&source, "r", {failing_read, nullptr, nullptr, nullptr});
  // Checks the wording itself on eight threads; the comparisons above would pass even if every
  // thread count gave the same wrong message.
  EXPECT_EQ(outcome(file, {}, false), "FATAL: Error while reading the matrix: Input/output error.\n");
  fclose(file);
}

// A test's refusals of the reader's allocations: the one numbered refuse_at
// (counted from 0) and, with refuse_from, every one from it on; any
// allocation over refuse_above bytes.
std::atomic<long> allocations{0};
// With -1 no allocation is refused by its number, as the numbers start at 0. These plain variables
// are set before a read starts and only looked at during it; the counter alone is atomic, because
// several threads may allocate at once.
long refuse_at = -1;
bool refuse_from = false;
// No size can be over SIZE_MAX, so this default refuses nothing.
size_t refuse_above = SIZE_MAX;

bool refuse_allocation(size_t bytes) {
  // fetch_add hands each call a number of its own, even when threads allocate at the same time.
  const long n = allocations.fetch_add(1);
  // With refuse_at 3, only the fourth allocation is refused; with refuse_from set, the fourth and
  // all later ones are. The test for refuse_at >= 0 is needed because every number is at least -1,
  // and refuse_from alone would otherwise refuse everything.
  return bytes > refuse_above || n == refuse_at || (refuse_from && refuse_at >= 0 && n >= refuse_at);
}

struct Refusals {
  explicit Refusals(long at, bool from = false, size_t above = SIZE_MAX) {
    allocations = 0;
    refuse_at = at;
    refuse_from = from;
    refuse_above = above;
    // Installed last, once the counter and limits are in place, so that no allocation is judged by
    // the settings of the previous test.
    set_rdb_allocation_refusal(refuse_allocation);
  }
  ~Refusals() { set_rdb_allocation_refusal(nullptr); }
  Refusals(const Refusals&) = delete;
  Refusals& operator=(const Refusals&) = delete;
};

// Memory refused at any point of the read, from a regular file or another
// stream, ends the read with the one-thread outcome or "Memory exhausted.",
// never a crash.
TEST(RdbMatrixParallel, RefusedMemoryEndsInTheOutcomeOrMemoryExhausted) {
  const std::string text = joined(table_lines(400, 15, 13), false);
  ThreadCount restore;
  DefaultBlockSize block_size;
  set_thread_count(1);
  // Taken before any refusal is installed, so it is the result of an undisturbed read.
  const std::string expected = outcome(text, {});
  for (size_t block : {size_t{64}, size_t{0}}) {
    for (int threads : {2, 8}) {
      for (bool from : {false, true}) {
        for (long at = 0; at < 40; ++at) {
          set_thread_count(threads);
          set_rdb_block_size(block);
          // Lives for one pass of the loop: the counter starts again at 0 for each read, and the
          // refusal is taken out before the next one is set up.
          Refusals refusals(at, from);
          const std::string got = outcome(text, {});
          // Both results are allowed, because a refused allocation may be one that the reader can
          // do without, and for larger numbers the read may end before that allocation comes.
          // rfind with position 0 matches only at the start of the text.
          if (got != expected) {
            EXPECT_EQ(got.rfind("FATAL: Memory exhausted.", 0), 0u)
                << threads << " threads, blocks of " << block << ", allocation " << at << (from ? " on" : "");
          }
        }
      }
    }
  }
}

// A row costs what its columns cost: reading a wide header and rows that
// fail at once takes no room for rows that are never read, so the failure
// is the first line's, as on one thread.
TEST(RdbMatrixParallel, AWideHeaderTakesNoRoomForLinesNotRead) {
  std::string text = "id";
  for (int c = 0; c < 100000; ++c) text += "\tc";
  text += '\n';
  // Room for all 20,000 rows at 100,000 doubles each would come to 16 GB, while a single row needs
  // 800 KB.
  for (int r = 0; r < 20000; ++r) text += "r\t1\n";
  // Refuses by size alone: any one allocation over 64 MiB fails. The total is not limited.
  Refusals refusals(-1, false, size_t{64} << 20);  // as an address-space limit would
  expect_same_with_threads("100,000 columns, rows of one value", text, {}, {64, 1000, 0});
  // Agreement between thread counts would also hold if each ran out of memory, so the expected
  // message is checked as well.
  EXPECT_EQ(outcome(text, {}).rfind("FATAL: Line 0 didn't have enough fields", 0), 0u);
}

TEST(RdbMatrixParallel, LargeTableAtDefaultBlocks) {
  // Several default reads, with threads at the default size threshold.
  std::string text = joined(table_lines(34000, 40, 3), true);
  // Guards the purpose of the test: should the generated table shrink, this fails instead of
  // quietly testing a small read.
  ASSERT_GT(text.size(), size_t{16} << 20);
  ThreadCount restore;
  DefaultBlockSize block_size;
  set_thread_count(1);
  const std::string expected = outcome(text, {});
  for (int threads : {2, 3, 8}) {
    set_thread_count(threads);
    EXPECT_EQ(outcome(text, {}), expected) << threads << " threads";
  }
}

TEST(RdbMatrixParallel, MissingCountAboveVerbosityTwo) {
  std::string text = joined(table_lines(200, 10, 5), false);
  int saved = verbosity;
  verbosity = 3;
  // Here the outcome compared is what the read prints to stderr. The number of missing values must
  // not depend on how the rows were divided among threads.
  expect_same_with_threads("missing count", [&] { return capture_stderr([&] { read_text(text); }); });
  verbosity = saved;
}

// ---------------------------------------------------------------------------
// The older reader

rdb_matrix_ptr read_old(const std::string& text, BOOLEAN_T format_line = FALSE) {
  TextFile in(text);
  // This reader takes no limits on rows or columns, so only the format flag is passed on.
  return rdb_matrix_ptr(read_rdb_matrix(format_line, in.file));
}

TEST(RdbMatrixOlderReader, FileFormat) {
  // The rules differ from those of the newer reader: runs of tabs count as one separator in data
  // rows too, so two tabs before a value leave no gap, and text that is no number becomes a
  // missing value instead of a failure.
  const FormatCase cases[] = {
      {"comments, runs of tabs and CRLF",
       "# c\nid\tA\tB\r\nr1\t\t1\t\t2\r\nr2\t3\t4\r\n",
       {},
       "id|A,B\nr1:1 2\nr2:3 4"},
      {"text that is no number is missing", "id\tA\tB\tC\nr1\tNA\t-\tx\n", {}, "id|A,B,C\nr1:NA NA NA"},
      {"format line", "id\tA\n10S\t4N\nr1\t5\n", {.format_line = TRUE}, "id|A\nr1:5"},
      {"an empty line ends the data", "id\tA\nr1\t5\n\nr2\t6\n", {}, "id|A\nr1:5"},
      {"the end of the file ends the data", "id\tA\nr1\t5", {}, "id|A\nr1:5"},
      {"a trailing tab adds no field", "id\tA\nr1\t5\t\n", {}, "id|A\nr1:5"},
      {"a name without a tab keeps the newline", "id\nr1\nr2\n", {}, "id\\n|\nr1\\n:\nr2\\n:"},
  };
  // Only format_line is used from the options; a case that set startrow, startcol or colstoread
  // would have no effect.
  for (const FormatCase& c : cases)
    EXPECT_EQ(dump(read_old(c.text, c.options.format_line).get()), c.expected) << c.what;
}

TEST(RdbMatrixOlderReader, FatalMessages) {
  // Positions are given as row and column, both from 0: a second row with only its first value
  // fails at (1,1). A field of spaces is a failure here, while the newer reader takes a single
  // space as a missing value. Infinity and lines that are too long give the same messages in both
  // readers.
  const FatalCase cases[] = {
      {"a missing field", "id\tA\tB\nr0\t1\t2\nr1\t1\n", {}, "FATAL: No entry found at (1,1).\n"},
      {"no field at all", "id\tA\nr0\n", {}, "FATAL: No entry found at (0,0).\n"},
      {"only the newline after a tab", "id\tA\tB\nr0\t1\t\n", {}, "FATAL: Premature end-of-file at (0,1).\n"},
      {"a field of spaces", "id\tA\tB\nr0\t \t1\n", {}, "FATAL: Premature end-of-file at (0,0).\n"},
      {"more fields than columns",
       "id\tA\nr0\t1\t2\n",
       {},
       "FATAL: Data unexpectedly found past end of headings: (0,1). Check that all columns in the file have a "
       "heading, including the 'corner'.\n\n"},
      {"infinity", "id\tA\tB\nr0\t1\tinf\n", {}, "FATAL: Line 0, column 1: \"inf\" is not a finite number.\n"},
      {"a line too long", "id\tA\nr\t" + std::string(499997, '1') + "\n", {}, "FATAL: Matrix row length too long!\n"},
  };
  for (const FatalCase& c : cases)
    EXPECT_EQ(fatal_text([&] { read_old(c.text, c.options.format_line); }), c.message) << c.what;
}

}  // namespace
