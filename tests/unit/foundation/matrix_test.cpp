/*
 * Exercises the matrix library with GoogleTest: allocation and growth, row transforms, text
 * reading and printing, element-wise operations, sorting and the search for a value range. Most
 * tests build a matrix from nested vectors, call one routine and compare cells, while fatal errors
 * and warnings are captured as text and compared word for word. The later tests run the same input
 * at several thread counts and compare bits against a reference, either a plain sort or scan
 * written here or a run on one thread. Verbosity and the thread count are settings shared by the
 * whole process, so tests that change verbosity hold a guard that puts it back.
 */
#include "foundation/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "support/test_support.h"

namespace {

// Stands for a missing value throughout these tests. It compares unequal to everything, itself
// included, so checks on it go through std::isnan or compare bits.
const double nan_value = NaN();
// The range searches report this as the minimum, and its negative as the maximum, when no present
// value was found. A minimum above the maximum therefore means that the range is empty.
constexpr double kStart = 3.4028234663852886e38;

using Rows = std::vector<std::vector<double>>;

// Builds a matrix whose width is that of the first row. A later row must not be longer than the
// first, since its extra values would be written past the end of the stored row. An empty list
// gives a 0 x 0 matrix.
matrix_ptr make_matrix(const Rows& rows) {
  int num_cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  matrix_ptr matrix(allocate_matrix(static_cast<int>(rows.size()), num_cols));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) matrix->rows[i]->items[j] = rows[i][j];
  return matrix;
}

// Compares every cell; NaN matches NaN.
void expect_cells(MATRIX_T* matrix, const Rows& expected, double tolerance = 1e-12) {
  // The sizes are asserted before any cell is indexed. A failed ASSERT returns from this helper
  // and not from the calling test, which carries on with its next statement.
  ASSERT_EQ(matrix->num_rows, static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    // The width is checked once per expected row, so an empty expectation says nothing about the
    // number of columns; tests of empty matrices query that themselves.
    ASSERT_EQ(matrix->num_cols, static_cast<int>(expected[i].size()));
    ASSERT_EQ(matrix->rows[i]->num_items, matrix->num_cols);
    for (size_t j = 0; j < expected[i].size(); ++j) {
      SCOPED_TRACE(testing::Message() << "cell (" << i << ", " << j << ")");
      double actual = matrix->rows[i]->items[j];
      // NaN needs its own branch because the difference EXPECT_NEAR computes would be NaN, which
      // is not within any tolerance.
      if (std::isnan(expected[i][j]))
        EXPECT_TRUE(std::isnan(actual));
      else
        EXPECT_NEAR(actual, expected[i][j], tolerance);
    }
  }
}

// Sets the global verbosity for one scope. The old level is saved before the new one is written,
// and the destructor restores it even when an ASSERT returns early or an exception leaves the
// test. A test may assign verbosity again while the guard lives; the level from before the guard
// still comes back.
struct VerbosityGuard {
  explicit VerbosityGuard(int level) : saved(verbosity) { verbosity = level; }
  ~VerbosityGuard() { verbosity = saved; }
  int saved;
};

// Reads text with read_matrix; the stream is closed afterwards.
matrix_ptr read_text(const std::string& text) {
  FILE* in = text_stream(text);
  matrix_ptr matrix;
  // The fatal error is caught here as text so that the stream can be closed before the failure
  // goes on to the caller. An empty string means that the read succeeded and matrix holds the
  // result.
  std::string failure = fatal_text([&] { matrix.reset(read_matrix(in)); });
  fclose(in);
  // Raises the failure again with the same text, so a fatal_text around this helper, as in
  // read_failure, sees the message the reader produced.
  if (!failure.empty()) throw fatal_error(failure_kind::input, failure);
  return matrix;
}

// Returns the reader's fatal message, or an empty string if the text was read without error; the
// matrix itself is dropped.
std::string read_failure(const std::string& text) {
  return fatal_text([&] { read_text(text); });
}

// ---------------------------------------------------------------------------

TEST(Matrix, AllocateAndGrow) {
  // A matrix without rows still has a width, and that width is what grow_matrix checks new rows
  // against.
  matrix_ptr m(allocate_matrix(0, 3));
  EXPECT_EQ(get_num_rows(m.get()), 0);
  EXPECT_EQ(get_num_cols(m.get()), 3);

  array_ptr row(allocate_array(3));
  row->items[0] = 1;
  row->items[1] = nan_value;
  row->items[2] = 3;
  grow_matrix(row.get(), m.get());
  // The caller's row is copied, so reusing it leaves the matrix alone.
  row->items[0] = 9;
  grow_matrix(row.get(), m.get());
  expect_cells(m.get(), {{1, nan_value, 3}, {9, nan_value, 3}});
  EXPECT_NE(get_matrix_row(0, m.get()), row.get());

  // A row of the wrong width is refused before anything is stored, which the unchanged count of 2
  // rows below confirms.
  array_ptr narrow(allocate_array(2));
  EXPECT_EQ(fatal_text([&] { grow_matrix(narrow.get(), m.get()); }),
            "FATAL: Adding row of length 2 to matrix of width 3.\n\n");
  EXPECT_EQ(get_num_rows(m.get()), 2);

  // The row accessor hands out the stored row itself.
  get_matrix_row(1, m.get())->items[2] = -4;
  EXPECT_EQ(get_matrix_cell_defcheck(1, 2, m.get()), -4.0);

  // Rows requested at allocation count as real rows filled with zeros. Growing such a matrix
  // appends after them, so {5, 6} lands in row 2 and does not overwrite row 0.
  matrix_ptr full(allocate_matrix(2, 2));
  expect_cells(full.get(), {{0, 0}, {0, 0}});
  matrix_ptr source = make_matrix({{5, 6}});
  grow_matrix(get_matrix_row(0, source.get()), full.get());
  expect_cells(full.get(), {{0, 0}, {0, 0}, {5, 6}});

  EXPECT_EQ(fatal_text([] { allocate_matrix(-1, 2); }), "FATAL: Cannot allocate a matrix of -1 x 2 values.\n");
  EXPECT_EQ(fatal_text([] { allocate_matrix(2, -1); }), "FATAL: Cannot allocate a matrix of 2 x -1 values.\n");
  free_matrix(nullptr);
}

TEST(Matrix, AppendingManyRowsGrowsTheTableGeometrically) {
  matrix_ptr m(allocate_matrix(0, 2));
  array_ptr row(allocate_array(2));
  // Collects the distinct capacities seen, which counts the resizes. Starting from 1, growth by
  // half passes 200,000 after about 31 steps (1.5 to the power 31 is roughly 287,000), so a limit
  // of 40 leaves some room, while growing by one row at a time would give 200,000 different
  // values.
  std::set<int> capacities;
  const int count = 200000;
  for (int i = 0; i < count; ++i) {
    row->items[0] = i;
    row->items[1] = -i;
    grow_matrix(row.get(), m.get());
    capacities.insert(m->capacity);
    ASSERT_GE(m->capacity, m->num_rows);
  }
  // Growing by half needs a few dozen resizes; an exact resize needs one per row.
  EXPECT_LT(capacities.size(), 40u);
  EXPECT_EQ(get_num_rows(m.get()), count);
  EXPECT_EQ(get_matrix_cell_defcheck(count - 1, 0, m.get()), count - 1.0);
  // A row from the middle shows that values stored early survive the later resizes.
  EXPECT_EQ(get_matrix_cell_defcheck(12345, 1, m.get()), -12345.0);
}

TEST(Matrix, LogAndScale) {
  matrix_ptr m = make_matrix({{1, nan_value, 4}});
  log_matrix(m.get());
  expect_cells(m.get(), {{0, nan_value, std::log(4.0)}});
  // Dividing a natural logarithm by log(2) turns it into base 2, so the original 4 ends as 2 and
  // the missing cell stays missing.
  scalar_mult_matrix(1.0 / std::log(2.0), m.get());
  expect_cells(m.get(), {{0, nan_value, 2}});

  // The failing value stops the transform where it is.
  matrix_ptr z = make_matrix({{1, 1}, {1, 1}, {0, 8}});
  EXPECT_EQ(fatal_text([&] { log_matrix(z.get()); }),
            "FATAL: Can't take the log of a non-positive value at row 2, column 0\n");
  // The rows before the bad value are already transformed, 1 having become 0, while the 8 that
  // follows the zero in the same row is untouched.
  expect_cells(z.get(), {{0, 0}, {0, 0}, {0, 8}});
  matrix_ptr negative = make_matrix({{2, -0.5}});
  EXPECT_EQ(fatal_text([&] { log_matrix(negative.get()); }),
            "FATAL: Can't take the log of a non-positive value at row 0, column 1\n");
}

TEST(Matrix, RowNormalisation) {
  struct Case {
    std::vector<double> row;
    std::vector<double> expected;
    std::string warning;
  };
  // Each row is centred and then divided by its standard deviation, with n - 1 as the divisor of
  // the variance and n counting present values. For {-3, 1} the mean is -1, giving -2 and 2; the
  // variance is 8 / 1, so the results are -2 / sqrt(8) and 2 / sqrt(8), about -0.707 and 0.707.
  // Equal values stay at 0 with a warning, and a single present value turns into NaN without one.
  const Case cases[] = {
      {{1, 2, 3}, {-1, 0, 1}, ""},
      {{4, 4}, {0, 0}, "Warning: variance of zero.\n"},
      {{7, nan_value}, {nan_value, nan_value}, ""},
      {{-3, nan_value, 1, nan_value}, {-M_SQRT1_2, nan_value, M_SQRT1_2, nan_value}, ""},
  };
  VerbosityGuard quiet(1);  // the warning does not depend on verbosity
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.row));
    matrix_ptr m = make_matrix({c.row});
    std::string err = capture_stderr([&] {
      zero_mean_matrix_rows(m.get());
      variance_one_matrix_rows(m.get());
    });
    EXPECT_EQ(err, c.warning);
    expect_cells(m.get(), {c.expected});
  }

  // A row with no present value has no mean, so both steps treat it as fatal instead of leaving it
  // as it is.
  matrix_ptr missing = make_matrix({{1, 2}, {nan_value, nan_value}});
  EXPECT_EQ(fatal_text([&] { zero_mean_matrix_rows(missing.get()); }),
            "FATAL: Attempting to average the elements of an empty array.\n\n");
  EXPECT_EQ(fatal_text([&] { variance_one_matrix_rows(missing.get()); }),
            "FATAL: Attempting to average the elements of an empty array.\n\n");
}

// ---------------------------------------------------------------------------
// Readers and printer.

TEST(ReadMatrix, ReadsRowsOfTheFirstLinesWidth) {
  // The first line fixes the width at 3, with the two tabs acting as one separator. The second
  // line shows that text after the third value is skipped, and the last line that a closing
  // newline is not required.
  matrix_ptr m = read_text("1 2\t\t3 \n-4  5e1 6 extra ignored\n7\t8\t9");
  expect_cells(m.get(), {{1, 2, 3}, {-4, 50, 6}, {7, 8, 9}});

  // A trailing space before the newline does not make a column.
  matrix_ptr one = read_text("1.5 \n");
  expect_cells(one.get(), {{1.5}});

  // Empty input is not an error: without a first line there is no width either, so the result is 0
  // x 0.
  matrix_ptr empty = read_text("");
  EXPECT_EQ(get_num_rows(empty.get()), 0);
  EXPECT_EQ(get_num_cols(empty.get()), 0);
}

TEST(ReadMatrix, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are zero-based pairs of row and column. The two long texts are each 100,000
  // characters with the newline, one more than fits; in the second of them the long line comes
  // after a good one, so the limit is shown to hold for later lines as well.
  const Case cases[] = {
      {"1 2 3\n4 5\n", "FATAL: Error reading matrix at position (1,2). \n"},
      {"1 2 3\n4 5 ", "FATAL: Error reading matrix at position (1,2). \n"},
      // A newline standing alone after a separator is a value that does not
      // convert, so the message has no trailing space.
      {"1 2 3\n4 5 \n", "FATAL: Error reading matrix at position (1,2).\n"},
      {"1 2 3\n4 5\t\n", "FATAL: Error reading matrix at position (1,2).\n"},
      {"1 2\n3 4\n\n", "FATAL: Error reading matrix at position (2,0).\n"},
      {"1 2\n3 x\n", "FATAL: Error reading matrix at position (1,1).\n"},
      {"a 2\n", "FATAL: Error reading matrix at position (0,0).\n"},
      {std::string(99999, ' ') + "\n", "FATAL: Matrix lines too long.  Increase MAX_ROW.\n"},
      {"1\n" + std::string(99998, ' ') + "2\n", "FATAL: Matrix lines too long.  Increase MAX_ROW.\n"},
  };
  for (const Case& c : cases) {
    // Shortened because some of the texts are about 100,000 characters long and would flood the
    // failure output.
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(read_failure(c.text), c.message);
  }
  EXPECT_EQ(fatal_text([] { read_matrix(nullptr); }), "FATAL: Attempted to read matrix from null file.\n");
}

TEST(ReadMatrix, LinesUpToTheBufferAndAnyNumberOfRows) {
  // 99,999 characters with the newline is the longest line that fits.
  std::string longest = std::string(99995, ' ') + "1 2\n";
  ASSERT_EQ(longest.size(), 99999u);
  matrix_ptr wide = read_text("3\n" + longest);
  expect_cells(wide.get(), {{3}, {1}});
  // Without a newline the whole 99,999 characters can be text, so a value in the last position is
  // still read.
  matrix_ptr first = read_text(std::string(99998, ' ') + "7");
  expect_cells(first.get(), {{7}});

  // More than 100,000 rows are read, and the last one is checked, to show that the row count has
  // no fixed limit near that size.
  std::string many;
  for (int i = 0; i < 100005; ++i) many += std::to_string(i) + " " + std::to_string(-i) + "\n";
  matrix_ptr tall = read_text(many);
  EXPECT_EQ(get_num_rows(tall.get()), 100005);
  EXPECT_EQ(get_matrix_cell_defcheck(100004, 1, tall.get()), -100004.0);
}

TEST(ReadMatrix, ReportsItsSizeWhenVerbose) {
  VerbosityGuard loud(3);
  EXPECT_EQ(capture_stderr([] { read_text("1 2\n3 4\n5 6\n"); }), "Read 3 x 2 matrix.\n");
  // The report appears at level 3 and is absent at level 2. Assigning the level directly is
  // enough, since the guard above still restores the original one.
  verbosity = 2;
  EXPECT_EQ(capture_stderr([] { read_text("1 2\n"); }), "");
}

TEST(ReadKnownMatrix, ReadsAcrossLinesAndNamesTheBadText) {
  // Here the caller gives the size, so line breaks are ordinary white space: the first row is
  // spread over two lines and a blank line follows it. Reading stops after six values, and the 7
  // left in the stream is not an error.
  FILE* in = text_stream("1 2\n3\n\n 4.5e1   5 6 7");
  matrix_ptr m(read_known_matrix(2, 3, in));
  fclose(in);
  expect_cells(m.get(), {{1, 2, 3}, {45, 5, 6}});

  struct Case {
    std::string text;
    std::string message;
  };
  // Every text is read as 2 x 2, so the third value belongs to row 1, column 0. The message quotes
  // the text that did not convert, or says that the file ended.
  const Case cases[] = {
      {"1 2 abc 4", "FATAL: Error reading matrix at row 1, column 0 (abc).\n\n"},
      {"1 2 3", "FATAL: Error reading matrix at row 1, column 1 (end of file).\n\n"},
      {"", "FATAL: Error reading matrix at row 0, column 0 (end of file).\n\n"},
      // What one conversion leaves over is where the next value starts.
      {"1,2 3 4", "FATAL: Error reading matrix at row 0, column 1 (,2).\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* bad = text_stream(c.text);
    // The result is held in a matrix_ptr so that it is freed if the read succeeds when it should
    // have failed. The stream belongs to the test, which closes it after the failure has been
    // captured.
    EXPECT_EQ(fatal_text([&] { matrix_ptr unused(read_known_matrix(2, 2, bad)); }), c.message);
    fclose(bad);
  }
  EXPECT_EQ(fatal_text([] { read_known_matrix(1, 1, nullptr); }), "FATAL: Attempted to read matrix from null file.\n");

  VerbosityGuard loud(3);
  in = text_stream("1 2");
  EXPECT_EQ(capture_stderr([&] { matrix_ptr unused(read_known_matrix(1, 2, in)); }), "Read 1 x 2 matrix.\n");
  fclose(in);
}

TEST(PrintMatrix, WithAndWithoutTitles) {
  // Checks the exact layout: each cell is padded to the given width and followed by one space, and
  // with titles a row of column numbers and a leading row number are added. A missing value prints
  // as nan, padded like a number.
  matrix_ptr m = make_matrix({{1, -2.5}, {nan_value, 10}});
  EXPECT_EQ(written_text([&](FILE* out) { print_matrix(m.get(), 5, 1, TRUE, out); }),
            "       0     1 \n"
            " 0   1.0  -2.5 \n"
            " 1   nan  10.0 \n");
  // With no decimals, -2.5 prints as -2, because printf rounds an exact tie to the even digit. The
  // width of 1 is a minimum, so longer values are not cut.
  EXPECT_EQ(written_text([&](FILE* out) { print_matrix(m.get(), 1, 0, FALSE, out); }), "1 -2 \nnan 10 \n");
  EXPECT_EQ(written_text([&](FILE* out) { print_matrix(nullptr, 5, 1, TRUE, out); }), "");
}

// ---------------------------------------------------------------------------
// Library operations.

TEST(MatrixLibrary, CellsColumnsAndConversions) {
  matrix_ptr m = make_matrix({{1, 2}, {3, 4}, {5, 6}});
  set_matrix_cell_defcheck(0, 1, 7, m.get());
  incr_matrix_cell_defcheck(2, 0, 0.5, m.get());
  expect_cells(m.get(), {{1, 7}, {3, 4}, {5.5, 6}});

  array_ptr column(get_matrix_column(1, m.get()));
  ASSERT_EQ(column->num_items, 3);
  EXPECT_EQ(column->items[2], 6.0);
  // Changing the extracted column must leave the matrix alone. The 7 it came from is still in cell
  // (0, 1) after the edited values {-1, 4, 6} have been stored in column 0.
  column->items[0] = -1;
  set_matrix_column(column.get(), 0, m.get());
  expect_cells(m.get(), {{-1, 7}, {4, 4}, {6, 6}});
  array_ptr short_column(allocate_array(2));
  EXPECT_EQ(fatal_text([&] { set_matrix_column(short_column.get(), 0, m.get()); }),
            "FATAL: Setting a column of length 2 in a matrix of 3 rows.\n");

  array_ptr values(allocate_array(3));
  for (int i = 0; i < 3; ++i) values->items[i] = i + 1;
  // The flag picks the direction: TRUE makes one row of the three values and FALSE makes one
  // column.
  matrix_ptr row_matrix(array_to_matrix(TRUE, values.get()));
  expect_cells(row_matrix.get(), {{1, 2, 3}});
  matrix_ptr col_matrix(array_to_matrix(FALSE, values.get()));
  expect_cells(col_matrix.get(), {{1}, {2}, {3}});

  init_matrix(2.5, row_matrix.get());
  expect_cells(row_matrix.get(), {{2.5, 2.5, 2.5}});

  // The plain buffer is read column by column.
  matrix_ptr square(allocate_matrix(2, 2));
  const double raw[] = {1, 2, 3, 4};
  fill_matrix(raw, square.get());
  expect_cells(square.get(), {{1, 3}, {2, 4}});
}

TEST(MatrixLibrary, CopyAndElementWise) {
  matrix_ptr a = make_matrix({{1, 2}, {3, 4}});
  matrix_ptr b = make_matrix({{0, 0}, {0, 0}});
  copy_matrix(a.get(), b.get());
  expect_cells(b.get(), {{1, 2}, {3, 4}});

  // These operations store their result in the second matrix, so b changes with each step and
  // later expectations build on the earlier ones, while a keeps its values until the scalar
  // addition.
  sum_matrices(a.get(), b.get());
  expect_cells(b.get(), {{2, 4}, {6, 8}});
  mult_matrix(a.get(), b.get());
  expect_cells(b.get(), {{2, 8}, {18, 32}});
  // The first matrix is the dividend although the quotient goes into the second: 3 / 18 gives 1/6,
  // not 6.
  div_matrix(a.get(), b.get());
  expect_cells(b.get(), {{0.5, 0.25}, {1.0 / 6, 0.125}});
  scalar_add_matrix(1, a.get());
  expect_cells(a.get(), {{2, 3}, {4, 5}});

  matrix_ptr la = make_matrix({{1}, {2}});
  matrix_ptr lb = make_matrix({{3}, {2}});
  // The values are base 2 logarithms and are mixed as plain numbers: 0.5 * 2^1 + 0.5 * 2^3 = 1 + 4
  // = 5, whose logarithm is stored. Mixing 2 with 2 gives 2 again.
  mix_log_matrices(0.5f, la.get(), lb.get());
  expect_cells(lb.get(), {{std::log2(5.0)}, {2}});

  // A fixed seed makes the random values repeat from run to run. The test checks just their range,
  // which includes 0 and excludes the given maximum of 3.
  my_srand(5);
  randomize_matrix(3.0, a.get());
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_GE(a->rows[i]->items[j], 0.0);
      EXPECT_LT(a->rows[i]->items[j], 3.0);
    }

  matrix_ptr three = make_matrix({{1, 2}, {3, 4}, {5, 6}});
  matrix_ptr wide = make_matrix({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(fatal_text([&] { copy_matrix(three.get(), a.get()); }),
            "FATAL: Attempted to copy matrices with different numbers of rows (3 != 2)\n\n");
  // A difference in width is reported by the array routine that handles a single row, which is why
  // the wording differs from the message about row counts.
  EXPECT_EQ(fatal_text([&] { copy_matrix(wide.get(), a.get()); }),
            "FATAL: Arrays have differing lengths (3 != 2).\n\n");
  // Addition refuses a second matrix with more rows, whereas the multiplication further down
  // accepts one and works on the part they share.
  EXPECT_EQ(fatal_text([&] { sum_matrices(a.get(), three.get()); }),
            "FATAL: Attempted to add matrices with different dimensions (2 != 3).\n");
  EXPECT_EQ(fatal_text([&] { mult_matrix(wide.get(), a.get()); }),
            "FATAL: Attempted to multiply matrices with different dimensions (2 x 3 != 2 x 2).\n");
  // matrix1 sets the region: a larger matrix2 keeps its other cells.
  matrix_ptr small = make_matrix({{2}, {3}});
  matrix_ptr large = make_matrix({{1, 5}, {4, 6}, {7, 8}});
  mult_matrix(small.get(), large.get());
  expect_cells(large.get(), {{2, 5}, {12, 6}, {7, 8}});
  EXPECT_EQ(fatal_text([&] { div_matrix(three.get(), a.get()); }),
            "FATAL: Attempted to divide matrices with different dimensions (3 x 2 != 2 x 2).\n");
  EXPECT_EQ(fatal_text([&] { mix_log_matrices(0.5f, three.get(), a.get()); }),
            "FATAL: Attempted to mix matrices with different numbers of rows (3 != 2).\n");
  EXPECT_EQ(fatal_text([&] { mix_log_matrices(0.5f, wide.get(), a.get()); }),
            "FATAL: Arrays have differing lengths (3 != 2).\n\n");
}

TEST(MatrixLibrary, Diagonal) {
  matrix_ptr m = make_matrix({{1, 2}, {3, 4}});
  array_ptr diagonal(extract_diagonal(m.get()));
  ASSERT_EQ(diagonal->num_items, 2);
  EXPECT_EQ(diagonal->items[0], 1.0);
  EXPECT_EQ(diagonal->items[1], 4.0);
  matrix_ptr wide = make_matrix({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(fatal_text([&] { extract_diagonal(wide.get()); }), "FATAL: The given matrix is not square.\n");

  // A square matrix is changed without any output, which sets the baseline for the wide and tall
  // cases below.
  EXPECT_EQ(capture_stderr([&] { add_to_diagonal(10, m.get()); }), "");
  expect_cells(m.get(), {{11, 2}, {3, 14}});
  // A wide matrix draws a message but is still processed: both rows have a diagonal cell, so 1
  // becomes 2 and 5 becomes 6. In a tall matrix row 1 has no column 1, and that is fatal.
  EXPECT_EQ(capture_stderr([&] { add_to_diagonal(1, wide.get()); }), "Can't reflect a non-square matrix (2 != 3).\n");
  expect_cells(wide.get(), {{2, 2, 3}, {4, 6, 6}});
  matrix_ptr tall = make_matrix({{1}, {2}});
  // The inner capture keeps the message about the shape out of the test output. The fatal error
  // passes through it to the outer call, which returns the text that is compared.
  EXPECT_EQ(fatal_text([&] { capture_stderr([&] { add_to_diagonal(1, tall.get()); }); }),
            "FATAL: Can't add to the diagonal of a matrix with fewer columns than rows (1 < 2).\n");
}

TEST(MatrixLibrary, SymmetryAndAveraging) {
  // Cells (2, 1) and (1, 2) differ by about 0.05, which a tolerance of 0.1 accepts and 0.01 does
  // not. The first argument of is_symmetric decides whether the differing pair is printed; it does
  // not affect the result.
  matrix_ptr sym = make_matrix({{1, 2, 3}, {2, 5, 6}, {3, 6.05, 9}});
  EXPECT_EQ(is_symmetric(TRUE, 0.1, sym.get()), TRUE);
  std::string err = capture_stderr([&] { EXPECT_EQ(is_symmetric(TRUE, 0.01, sym.get()), FALSE); });
  // The difference is computed here as well, so the expected text goes through the same rounding
  // as the value being printed.
  EXPECT_EQ(err, format_text("matrix[2][1]=6.05 matrix[1][2]=6 diff=%g\n", 6.05 - 6.0));
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(is_symmetric(FALSE, 0.01, sym.get()), FALSE); }), "");
  // Only the cells below the diagonal and their mirrors are compared.
  matrix_ptr wide = make_matrix({{1, 2, 3}, {2, 5, 6}});
  EXPECT_EQ(is_symmetric(FALSE, 0, wide.get()), TRUE);
  wide->rows[1]->items[0] = 4;
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(is_symmetric(TRUE, 1, wide.get()), FALSE); }),
            "matrix[1][0]=4 matrix[0][1]=2 diff=2\n");
  // A matrix with more rows than columns is not symmetric whatever the tolerance, since row 2 has
  // no column to be mirrored in.
  matrix_ptr tall = make_matrix({{1, 2}, {2, 1}, {3, 3}});
  EXPECT_EQ(is_symmetric(FALSE, 100, tall.get()), FALSE);

  matrix_ptr a = make_matrix({{1, 2}, {3, 4}});
  matrix_ptr b = make_matrix({{10, 20}, {30, 40}});
  // For the lower cell (1, 0) the sum is a(1, 0) + b(0, 1) = 3 + 20, giving 11.5 on both sides of
  // the diagonal. The other pairing, 2 + 30, would give 16 and is not used.
  matrix_ptr avg(average_across_diagonal(a.get(), b.get()));
  // (i, j) and (j, i) both become (a(i, j) + b(j, i)) / 2 for j <= i.
  expect_cells(avg.get(), {{5.5, 11.5}, {11.5, 22}});
  EXPECT_EQ(fatal_text([&] { average_across_diagonal(wide.get(), wide.get()); }),
            "FATAL: The given matrix is not square.\n");
}

TEST(MatrixLibrary, EqualityAndSums) {
  matrix_ptr a = make_matrix({{1, 2}, {3, nan_value}});
  matrix_ptr b = make_matrix({{1, 2.05}, {3, 5}});
  // The last cell is missing in a and 5 in b, yet the matrices count as equal: a pair with a
  // missing value is not a difference.
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(equal_matrices(0.1, a.get(), b.get()), TRUE); }), "");
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(equal_matrices(0.01, a.get(), b.get()), FALSE); }),
            "Matrices differ in row 0.\n");
  matrix_ptr three = make_matrix({{1, 2}, {3, 4}, {5, 6}});
  EXPECT_EQ(fatal_text([&] { equal_matrices(0.1, a.get(), three.get()); }),
            "FATAL: Attempted to compare matrices with different numbers of rows (2 != 3)\n\n");

  // Missing cells are left out of the sums: 1 + 2 + 3 = 6, and 1 + 4 + 9 = 14 for the squares. The
  // squared differences leave out the pair with the missing value, so just 0.05 squared remains.
  EXPECT_EQ(sum_of_matrix(a.get()), 6.0);
  EXPECT_EQ(sum_of_squares_matrix(a.get()), 14.0);
  EXPECT_NEAR(sum_of_square_diff_matrices(a.get(), b.get()), 0.0025, 1e-12);

  array_ptr row_sums(get_matrix_row_sums(b.get()));
  array_ptr col_sums(get_matrix_col_sums(b.get()));
  ASSERT_EQ(row_sums->num_items, 2);
  ASSERT_EQ(col_sums->num_items, 2);
  EXPECT_DOUBLE_EQ(row_sums->items[0], 3.05);
  EXPECT_EQ(row_sums->items[1], 8.0);
  EXPECT_EQ(col_sums->items[0], 4.0);
  EXPECT_DOUBLE_EQ(col_sums->items[1], 7.05);
}

TEST(MatrixLibrary, ColumnAndRowScaling) {
  matrix_ptr m = make_matrix({{1, 10}, {nan_value, 20}, {5, 60}});
  // The mean of a column is taken over its present values: column 0 has (1 + 5) / 2 = 3, giving -2
  // and 2, and its missing cell stays missing.
  zero_mean_matrix_cols(m.get());
  expect_cells(m.get(), {{-2, -20}, {nan_value, -10}, {2, 30}});

  matrix_ptr r = make_matrix({{1, 3}, {0, 0}, {0.5, 0.5}});
  // Each row is divided by its sum, so {1, 3} becomes {0.25, 0.75}. A row of zeros has no sum to
  // divide by and is given equal shares of 1 / 2 instead.
  normalize_rows(0.0f, r.get());
  expect_cells(r.get(), {{0.25, 0.75}, {0.5, 0.5}, {0.5, 0.5}});
}

TEST(MatrixLibrary, NormalizeMatrixMakesRowsAndColumnsSumToOne) {
  VerbosityGuard normal(2);
  matrix_ptr m = make_matrix({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}});
  // Rows and columns are scaled in turn until the sums are within the tolerance. Columns come last
  // in a pass, so their sums are 1 up to rounding, while the row sums are as close as the stopping
  // rule makes them and get a looser check.
  std::string err = capture_stderr([&] { normalize_matrix(1e-9f, m.get()); });
  array_ptr rows(get_matrix_row_sums(m.get()));
  array_ptr cols(get_matrix_col_sums(m.get()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rows->items[i], 1.0, 1e-6);
    EXPECT_NEAR(cols->items[i], 1.0, 1e-12);  // the last step of a pass
  }
  // The number of passes is not fixed by the test, so just the start and the last 13 characters of
  // the message are compared.
  EXPECT_EQ(err.rfind("Performed ", 0), 0u);
  EXPECT_EQ(err.substr(err.size() - 13), " iterations.\n");

  // Even a matrix that needs no change goes through one pass before the check, and the message
  // then uses the singular.
  matrix_ptr identity = make_matrix({{1, 0}, {0, 1}});
  EXPECT_EQ(capture_stderr([&] { normalize_matrix(0.0f, identity.get()); }), "Performed 1 iteration.\n");

  // Pass numbers count from 0; the first failing row is reported.
  verbosity = 3;
  matrix_ptr two = make_matrix({{1, 1}, {1, 3}});
  err = capture_stderr([&] { normalize_matrix(1e-6f, two.get()); });
  EXPECT_EQ(err.rfind("Iteration 0: row 0 has difference of ", 0), 0u);
  // At level 1 the closing summary disappears too, not just the report on each pass.
  verbosity = 1;
  matrix_ptr quiet = make_matrix({{1, 1}, {1, 3}});
  EXPECT_EQ(capture_stderr([&] { normalize_matrix(1e-6f, quiet.get()); }), "");

  matrix_ptr wide = make_matrix({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(fatal_text([&] { normalize_matrix(0.1f, wide.get()); }),
            "FATAL: Cannot normalize non-square matrix (2 != 3).\n");
}

TEST(MatrixLibrary, NormalizeMatrixStopsWhenItCannotConverge) {
  // Row and column scaling pull this pattern in opposite directions
  // forever; the pass cap ends it with a warning.
  VerbosityGuard normal(2);
  // Row 1 has a single nonzero cell, (1, 1), which would have to become 1. Column 1 then leaves
  // nothing for cell (0, 1), but scaling by positive factors brings that cell closer to 0 without
  // reaching it, so a tolerance of 0 is not met.
  matrix_ptr m = make_matrix({{1, 1}, {0, 1}});
  std::string err = capture_stderr([&] { normalize_matrix(0.0f, m.get()); });
  EXPECT_EQ(err,
            "Warning: normalization did not converge in 10000 iterations.\n"
            "Performed 10000 iterations.\n");
}

TEST(MatrixLibrary, SortRowsByKeys) {
  matrix_ptr m = make_matrix({{1, 1}, {2, 2}, {3, 3}});
  array_ptr keys(allocate_array(3));
  keys->items[0] = 5;
  keys->items[1] = -1;
  keys->items[2] = 2;
  // Key 5 belongs to row {1, 1}, -1 to {2, 2} and 2 to {3, 3}. Ascending order therefore puts {2,
  // 2} first and {1, 1} last.
  sort_matrix_rows(FALSE, keys.get(), m.get());
  expect_cells(m.get(), {{2, 2}, {3, 3}, {1, 1}});
  // The keys are reordered together with the rows, so entry i still belongs to row i after the
  // call and the same array can drive the next sort. Each row also carries its own key.
  EXPECT_EQ(keys->items[0], -1.0);
  EXPECT_EQ(keys->items[2], 5.0);
  EXPECT_EQ(get_array_key(m->rows[0]), -1.0);

  sort_matrix_rows(TRUE, keys.get(), m.get());  // keys now -1, 2, 5
  expect_cells(m.get(), {{1, 1}, {3, 3}, {2, 2}});
  EXPECT_EQ(keys->items[0], 5.0);

  array_ptr two(allocate_array(2));
  EXPECT_EQ(fatal_text([&] { sort_matrix_rows(FALSE, two.get(), m.get()); }),
            "FATAL: Tried to sort a matrix with 3 rows using an array of 2 keys.\n");
}

// ---------------------------------------------------------------------------
// Value range.

struct RangeCase {
  const char* name;
  Rows rows;
  double outliers;
  double min;
  double max;
};

TEST(ValueRange, FindsOrTrimsTheRange) {
  Rows one_to_ten = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  Rows shuffled = {{7, nan_value, 3, 10}, {1, 9, 2, nan_value}, {5, 8, 4, 6}};
  // With n present values, k = ceil(n * outliers / 100) are dropped at each end, so the results
  // are the sorted values at k and n - 1 - k. For ten values, 25 percent gives 2.5, rounded up to
  // 3, hence 4 and 7. At 50 percent of three values k is 2, which picks 3 as the minimum and 1 as
  // the maximum, so the ends cross. A single value is kept, as dropping it would leave none.
  const RangeCase cases[] = {
      {"plain scan skips NaN", {{1, nan_value, 5}, {-2, 3, 0}}, 0, -2, 5},
      {"10 percent of ten", one_to_ten, 10, 2, 9},
      {"5 percent rounds up", one_to_ten, 5, 2, 9},
      {"25 percent of ten", one_to_ten, 25, 4, 7},
      {"order and missing values do not matter", shuffled, 25, 4, 7},
      {"50 percent may cross", {{1, 2}, {3, 4}}, 50, 3, 2},
      {"50 percent of three", {{1, 2, 3}}, 50, 3, 1},
      {"tiny percentage still drops one", one_to_ten, 0.001, 2, 9},
      {"a single present value", {{nan_value, 4.5}, {nan_value, nan_value}}, 20, 4.5, 4.5},
      {"all missing without trimming", {{nan_value, nan_value}}, 0, kStart, -kStart},
      {"no rows", {}, 0, kStart, -kStart},
      {"beyond single precision", {{1e300, -1e300}}, 0, -1e300, 1e300},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The search takes pointers to writable rows, so the constant case data is copied. The pointer
    // table refers to this copy, which must stay in place until the call is over.
    std::vector<std::vector<double>> storage = c.rows;
    std::vector<double*> table;
    for (auto& row : storage) table.push_back(row.data());
    int num_cols = storage.empty() ? 0 : static_cast<int>(storage[0].size());
    double min = 0, max = 0;
    find_rawmatrix_min_and_max(table.data(), static_cast<int>(storage.size()), num_cols, c.outliers, &min, &max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
  }
}

TEST(ValueRange, Failures) {
  std::vector<double> row = {1, 2, 3};
  double* table[] = {row.data()};
  double min, max;
  struct Case {
    double outliers;
    const char* message;
  };
  // Percentages outside 0 to 50 are refused, and so is NaN, which a pair of tests for too small
  // and too large would let through. The third value is over the limit by so little that the
  // message, with its six decimals, shows 50.000000.
  const Case cases[] = {
      {60, "FATAL: Invalid outliers value 60.000000\n"},
      {-1, "FATAL: Invalid outliers value -1.000000\n"},
      {50.0000001, "FATAL: Invalid outliers value 50.000000\n"},
      {nan_value, "FATAL: Invalid outliers value nan\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outliers);
    EXPECT_EQ(fatal_text([&] { find_rawmatrix_min_and_max(table, 1, 3, c.outliers, &min, &max); }), c.message);
  }
  // The upper limit itself is allowed.
  EXPECT_EQ(fatal_text([&] { find_rawmatrix_min_and_max(table, 1, 3, 50, &min, &max); }), "");

  // With trimming there must be at least one present value, or the search ends fatally. The same
  // input without trimming returns the starting values, as the earlier table of cases shows.
  std::vector<double> missing = {nan_value, nan_value};
  double* missing_table[] = {missing.data()};
  EXPECT_EQ(fatal_text([&] { find_rawmatrix_min_and_max(missing_table, 1, 2, 10, &min, &max); }),
            "FATAL: No data found!!\n");
  EXPECT_EQ(fatal_text([&] { find_rawmatrix_min_and_max(nullptr, 0, 0, 10, &min, &max); }), "FATAL: No data found!!\n");
}

TEST(ValueRange, MessagesWhenVerbose) {
  std::vector<double> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  double* table[] = {row.data()};
  double min, max;
  VerbosityGuard loud(3);
  EXPECT_EQ(capture_stderr([&] { find_rawmatrix_min_and_max(table, 1, 10, 0, &min, &max); }),
            "Minimum value is 1.00; maximum values is 10.00\n");
  // A trimmed search reports the full extremes, 1 and 10, next to the cut-offs it returns, 2 and
  // 9.
  EXPECT_EQ(capture_stderr([&] { find_rawmatrix_min_and_max(table, 1, 10, 10, &min, &max); }),
            "Minimum value is 1.00; maximum value is 10.00; trimming outliers below 2.00 and above 9.00\n");
  verbosity = 2;
  EXPECT_EQ(capture_stderr([&] { find_rawmatrix_min_and_max(table, 1, 10, 0, &min, &max); }), "");
  EXPECT_EQ(capture_stderr([&] { find_rawmatrix_min_and_max(table, 1, 10, 10, &min, &max); }), "");
}

// ---------------------------------------------------------------------------
// Thread counts. The matrices hold more values than the thresholds below
// which everything runs on the calling thread.

const int kThreadCounts[] = {1, 2, 3, 8};

// Equality would not do here: it takes 0.0 and -0.0 for the same value and finds NaN different
// from itself.
bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// Every cell of a and b has the same bits (NaN payloads and signed zeros
// included).
void expect_same_bits(MATRIX_T* a, MATRIX_T* b) {
  // Rows are compared one at a time because each has its own array. The width is read from a
  // alone, so callers must pass two matrices of equal width.
  ASSERT_EQ(a->num_rows, b->num_rows);
  for (int i = 0; i < a->num_rows; ++i)
    ASSERT_EQ(memcmp(a->rows[i]->items, b->rows[i]->items, sizeof(double) * static_cast<size_t>(a->num_cols)), 0)
        << "row " << i;
}

// Values drawn from a few kinds: small integers (many equal values), both
// zeros, NaN, wide magnitudes, infinities and subnormals.
Rows random_rows(std::mt19937& rng, int num_rows, int num_cols, bool positive) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int mix = uniform(0, 3);
  Rows rows(num_rows, std::vector<double>(num_cols));
  for (auto& row : rows) {
    for (double& v : row) {
      const int kind = uniform(0, 19);
      if (positive) {
        // The smallest value possible is 0.001, so the logarithm accepts every present value;
        // about one cell in twenty is missing.
        v = kind == 0 ? nan_value : 0.001 + uniform(0, 100000) / 7.0;
      } else if (kind == 0) {
        v = nan_value;
      } else if (kind <= 2 + mix * 2) {
        v = uniform(0, 1) ? 0.0 : -0.0;
      } else if (kind == 3 && mix == 3) {
        v = uniform(0, 1) ? INFINITY : -INFINITY;
      } else if (kind == 4 && mix >= 2) {
        v = std::ldexp(uniform(-1000, 1000), -1070);  // subnormal
      } else if (mix == 1) {
        v = std::ldexp(uniform(-1000000, 1000000), uniform(-60, 60));
      } else {
        // Quarter steps from -5 to 5 allow just 41 different values, so a table of any size has
        // many ties.
        v = uniform(-20, 20) / 4.0;
      }
    }
  }
  return rows;
}

// The range as sorting gives it: present values in data order, sorted with
// qsort and simple_compare, picks at k and n - 1 - k.
void sorted_range(const Rows& rows, double outliers, double* min, double* max, std::string* message) {
  // Needs at least one present value, since the picks below index this list without checking that
  // it has entries.
  std::vector<double> values;
  for (const auto& row : rows)
    for (double v : row)
      if (!std::isnan(v)) values.push_back(v);
  // The sorting routine matters, not just the order: 0.0 and -0.0 compare equal, so the algorithm
  // decides which of them ends up at a given position, and the tests compare the sign.
  qsort(values.data(), values.size(), sizeof(double), simple_compare);
  const size_t n = values.size();
  size_t k = static_cast<size_t>(std::ceil(static_cast<double>(n) * outliers / 100.0));
  // Any percentage above 0 rounds up to k = 1 here, which would point past the only value.
  if (n == 1) k = 0;
  *min = values[k];
  *max = values[n - 1 - k];
  char text[200];
  snprintf(text, sizeof text,
           "Minimum value is %.2f; maximum value is %.2f; trimming outliers below %.2f and above %.2f\n", values[0],
           values[n - 1], *min, *max);
  *message = text;
}

TEST(ValueRange, TrimmingPicksWhatSortingPicks) {
  ThreadCount reset;
  VerbosityGuard loud(3);
  std::mt19937 rng(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double percentages[] = {0.001, 1, 5, 10, 25, 33.3, 49.99, 50};
  for (int iteration = 0; iteration < 40; ++iteration) {
    // Small tables, and tables large enough to be shared out and to need
    // several digits of selection.
    const bool large = iteration % 5 == 4;
    // Every fifth table has more than a million cells; the others range from a single cell to
    // 90,000.
    const int num_rows = large ? uniform(1030, 1100) : uniform(1, 300);
    const int num_cols = large ? uniform(1030, 1100) : uniform(1, 300);
    Rows rows = random_rows(rng, num_rows, num_cols, false);
    // Without this a small table could consist of missing values alone, which is fatal for the
    // search and leaves the reference nothing to pick.
    rows[0][0] = 1.5;  // at least one present value
    std::vector<double*> table;
    for (auto& row : rows) table.push_back(row.data());
    const double outliers = percentages[uniform(0, 7)];
    SCOPED_TRACE(testing::Message() << num_rows << " x " << num_cols << ", trimming " << outliers << "%");
    double expected_min, expected_max;
    std::string expected_message;
    sorted_range(rows, outliers, &expected_min, &expected_max, &expected_message);
    // The reference is computed once per table, outside this loop, because it does not depend on
    // the number of threads. The same rows go into each search, so the comparison relies on a
    // search leaving them as they were.
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      set_thread_count(threads);
      double min = 0, max = 0;
      const std::string message =
          capture_stderr([&] { find_rawmatrix_min_and_max(table.data(), num_rows, num_cols, outliers, &min, &max); });
      EXPECT_TRUE(same_bits(min, expected_min)) << min << " vs " << expected_min;
      EXPECT_TRUE(same_bits(max, expected_max)) << max << " vs " << expected_max;
      EXPECT_EQ(message, expected_message);
    }
  }
}

// The order statistic is a zero: which zero sorting leaves there decides the
// sign that the range (and its message) shows.
TEST(ValueRange, TrimmingKeepsTheSignOfZeros) {
  ThreadCount reset;
  VerbosityGuard loud(3);
  // The picked positions hold zeros in all of these cases. In the third, five values are present;
  // 25 percent gives k = 2, the middle zero for both ends, and 50 percent gives k = 3, so
  // positions 3 and 1 are picked, again both zeros. The sign also reaches the message, where -0.0
  // prints as -0.00.
  const Rows cases[] = {
      {{-0.0, 0.0, 0.0, -0.0}},
      {{0.0, -0.0, -0.0, 0.0}},
      {{-1, -0.0, 0.0, nan_value, -0.0, 2}},
      {{-0.0, nan_value}, {nan_value, nan_value}},
  };
  for (const Rows& rows : cases) {
    for (double outliers : {1.0, 25.0, 50.0}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(rows) << " trimming " << outliers);
      std::vector<std::vector<double>> storage = rows;
      std::vector<double*> table;
      for (auto& row : storage) table.push_back(row.data());
      double expected_min, expected_max, min, max;
      std::string expected_message;
      sorted_range(rows, outliers, &expected_min, &expected_max, &expected_message);
      const std::string message = capture_stderr([&] {
        find_rawmatrix_min_and_max(table.data(), static_cast<int>(rows.size()), static_cast<int>(rows[0].size()),
                                   outliers, &min, &max);
      });
      EXPECT_TRUE(same_bits(min, expected_min));
      EXPECT_TRUE(same_bits(max, expected_max));
      EXPECT_EQ(message, expected_message);
    }
  }
}

// The plain scan in chunks keeps the first of equal extremes (0.0 before
// -0.0 or the reverse) and skips NaN, as one pass does.
TEST(ValueRange, ScanIsTheSameAtEveryThreadCount) {
  ThreadCount reset;
  VerbosityGuard loud(3);
  std::mt19937 rng(5);
  for (int iteration = 0; iteration < 12; ++iteration) {
    const int num_rows = 700, num_cols = 400;
    Rows rows = random_rows(rng, num_rows, num_cols, false);
    // In every third table each present value becomes a zero of random sign. Minimum and maximum
    // are then ties throughout, and just the rule that the first one wins decides the sign of the
    // result.
    if (iteration % 3 == 0) {
      for (auto& row : rows)
        for (double& v : row) v = std::isnan(v) ? v : (rng() % 2 ? 0.0 : -0.0);
    }
    std::vector<double*> table;
    for (auto& row : rows) table.push_back(row.data());
    // A run on one thread is the reference here. The loop below includes a count of 1 again, which
    // also shows that repeating the search gives the same answer.
    set_thread_count(1);
    double expected_min, expected_max;
    const std::string expected_message = capture_stderr(
        [&] { find_rawmatrix_min_and_max(table.data(), num_rows, num_cols, 0, &expected_min, &expected_max); });
    for (int threads : kThreadCounts) {
      set_thread_count(threads);
      double min, max;
      const std::string message =
          capture_stderr([&] { find_rawmatrix_min_and_max(table.data(), num_rows, num_cols, 0, &min, &max); });
      EXPECT_TRUE(same_bits(min, expected_min)) << threads;
      EXPECT_TRUE(same_bits(max, expected_max)) << threads;
      EXPECT_EQ(message, expected_message);
    }
  }
}

// The scan, which keeps several pairs of ends side by side, ends on the
// value one pair of ends would keep: the first of equal extremes in data
// order (the sign of a zero), any width, NaN never counted.
TEST(ValueRange, ScanKeepsTheFirstOfEqualExtremes) {
  ThreadCount one(1);
  // Tables of zeros and positive values, of zeros and negative ones (a zero
  // is then an end), and of everything.
  const std::vector<double> pools[] = {
      {0.0, -0.0, 1.0, nan_value}, {0.0, -0.0, -1.0, -2.0, nan_value}, {0.0, -0.0, 1.0, -1.0, 2.0, nan_value}};
  std::mt19937 rng(11);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    // One to four rows of one to eleven columns cover rows too short for the scan's side-by-side
    // work as well as different remainders at the end of a row.
    const int num_rows = 1 + static_cast<int>(rng() % 4), num_cols = 1 + static_cast<int>(rng() % 11);
    const std::vector<double>& pool = pools[iteration % 3];
    Rows rows(static_cast<size_t>(num_rows), std::vector<double>(static_cast<size_t>(num_cols)));
    for (auto& row : rows)
      for (double& v : row) v = pool[rng() % pool.size()];
    double low = 3.4028234663852886e38, high = -3.4028234663852886e38;
    for (const auto& row : rows)
      for (double v : row) {
        // The strict comparisons do two jobs. An equal value does not replace the one held, so 0.0
        // followed by -0.0 keeps 0.0, and a comparison with NaN is false, so missing cells are
        // passed over. A table without present values leaves both ends at their starting values.
        if (v < low) low = v;
        if (v > high) high = v;
      }
    std::vector<double*> table;
    for (auto& row : rows) table.push_back(row.data());
    double min = 0, max = 0;
    find_rawmatrix_min_and_max(table.data(), num_rows, num_cols, 0, &min, &max);
    // Stops at the first mismatch. The generator has a fixed seed, so the iteration number is
    // enough to find the same table again.
    ASSERT_TRUE(same_bits(min, low) && same_bits(max, high)) << "iteration " << iteration;
  }
}

// The transforms give the same bits, the same warnings and, when a row or a
// value is fatal, the same message and the same values left behind.
TEST(Matrix, TransformsAreTheSameAtEveryThreadCount) {
  ThreadCount reset;
  // One operation to run at each thread count. The function is a plain pointer, which the lambdas
  // below convert to because they capture nothing.
  struct Transform {
    const char* name;
    bool positive;  // values the logarithm accepts
    void (*apply)(MATRIX_T*);
  };
  const Transform transforms[] = {
      {"log", true, [](MATRIX_T* m) { log_matrix(m); }},
      {"log of a table with a bad value", false, [](MATRIX_T* m) { log_matrix(m); }},
      {"scale", false, [](MATRIX_T* m) { scalar_mult_matrix(1.0 / std::log(2.0), m); }},
      {"centre and scale rows", false,
       [](MATRIX_T* m) {
         // The order matters: rows are centred before they are scaled, and a fatal row in the
         // first step means that the second does not run.
         zero_mean_matrix_rows(m);
         variance_one_matrix_rows(m);
       }},
  };
  std::mt19937 rng(9);
  for (const Transform& t : transforms) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(testing::Message() << t.name << ", variant " << variant);
      Rows rows = random_rows(rng, 600, 500, t.positive);
      // Rows of one value (variance 0: a warning) and, in the last variant,
      // a row without values (fatal) far into the table.
      for (int i = 10; i < 600; i += 37) rows[i].assign(500, 3.25);
      // Rows 517 and 433 are not among the constant rows (10, 47, 84 and so on), so the planted
      // rows do not overwrite each other. A row without values is fatal when centring, while the
      // logarithm skips it.
      if (variant == 2) rows[517].assign(500, nan_value);
      // Gives the otherwise acceptable table one zero deep inside, so the failure comes after many
      // rows that succeed.
      if (variant == 1 && t.positive) rows[433][17] = 0.0;
      matrix_ptr expected = make_matrix(rows);
      set_thread_count(1);
      std::string expected_fatal;
      // The fatal error is caught inside the stderr capture, so warnings printed before the
      // failure are kept and compared as well.
      const std::string expected_err =
          capture_stderr([&] { expected_fatal = fatal_text([&] { t.apply(expected.get()); }); });
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        set_thread_count(threads);
        matrix_ptr actual = make_matrix(rows);
        std::string fatal;
        const std::string err = capture_stderr([&] { fatal = fatal_text([&] { t.apply(actual.get()); }); });
        EXPECT_EQ(fatal, expected_fatal);
        EXPECT_EQ(err, expected_err);
        // Compared after a fatal error too: the cells changed before the stop must be the same
        // ones, however the work was shared out.
        expect_same_bits(actual.get(), expected.get());
      }
    }
  }
}

TEST(ValueRange, MatrixSearches) {
  // The largest value, 9, is in cells (0, 1) and (1, 0). The first one in row order is reported,
  // which is row 0, column 1.
  matrix_ptr m = make_matrix({{3, 9}, {9, 1}});
  double min = 0, max = 0;
  int maxrow = -1, maxcol = -1, minrow = -1, mincol = -1;
  find_matrix_min_and_max(m.get(), &min, &max, &maxrow, &maxcol, &minrow, &mincol);
  EXPECT_EQ(min, 1.0);
  EXPECT_EQ(minrow, 1);
  EXPECT_EQ(mincol, 1);
  EXPECT_EQ(max, 9.0);
  EXPECT_EQ(maxrow, 0);
  EXPECT_EQ(maxcol, 1);
  EXPECT_EQ(find_matrix_min(m.get()), 1.0);
  EXPECT_EQ(find_matrix_max(m.get()), 9.0);

  matrix_ptr missing = make_matrix({{nan_value, nan_value}});
  find_matrix_min_and_max(missing.get(), &min, &max, &maxrow, &maxcol, &minrow, &mincol);
  EXPECT_EQ(min, kStart);
  EXPECT_EQ(max, -kStart);
  // The previous search left nonzero positions in these variables, so a sum of 0 shows that the
  // call resets them even when it finds nothing.
  EXPECT_EQ(maxrow + maxcol + minrow + mincol, 0);
  EXPECT_EQ(find_matrix_min(missing.get()), kStart);
  EXPECT_EQ(find_matrix_max(missing.get()), -kStart);

  double one = 1, two = 2;
  // The results follow the convention qsort expects: positive, negative or zero for greater,
  // smaller or equal.
  EXPECT_EQ(simple_compare(&two, &one), 1);
  EXPECT_EQ(simple_compare(&one, &two), -1);
  EXPECT_EQ(simple_compare(&one, &one), 0);
}

}  // namespace
