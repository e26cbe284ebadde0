// The plain text forms of a matrix: whitespace-separated tables read and
// written by the matrix functions of that name (the labelled tables of the
// data files have readers of their own).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/matrix.h"

namespace {

// read_matrix reads lines into a buffer of this many bytes (one is the
// terminator), so a line may hold at most kLineBuffer - 1 characters,
// counting its newline.
constexpr size_t kLineBuffer = 100000;

// Reads one line without its newline. Returns false at the end of the input
// when nothing was read; sets too_long when the line does not fit the
// reader's buffer and ended_in_newline when the line had one.
bool read_line(FILE* infile, std::string& line, bool& too_long, bool& ended_in_newline) {
  line.clear();
  too_long = false;
  ended_in_newline = false;
  size_t length = 0;  // characters including the newline
  int c;
  while ((c = read_char(infile)) != EOF) {
    if (++length > kLineBuffer - 1) {
      too_long = true;
      return true;
    }
    if (c == '\n') {
      ended_in_newline = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return length > 0;
}

// Tokens separated by spaces and tabs.
std::vector<std::string> split_tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

// The next run of non-space characters of the stream; false at the end.
bool read_token(FILE* infile, std::string& token) {
  token.clear();
  int c;
  do {
    c = read_char(infile);
  } while (c != EOF && isspace(c));
  while (c != EOF && !isspace(c)) {
    token.push_back(static_cast<char>(c));
    c = read_char(infile);
  }
  return !token.empty();
}

}  // namespace

MATRIX_T* read_matrix(FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  std::string line;
  bool too_long = false;
  bool newline = false;
  bool have_line = read_line(infile, line, too_long, newline);
  // The first line sets the width, not counting a newline that stands alone
  // after the last separator; empty input gives an empty matrix.
  int num_cols = have_line ? static_cast<int>(split_tokens(line).size()) : 0;
  matrix_ptr matrix(allocate_matrix(0, num_cols));
  array_ptr row(allocate_array(num_cols));
  for (int i_row = 0; have_line; ++i_row) {
    if (too_long) die("Matrix lines too long.  Increase MAX_ROW.");
    std::vector<std::string> tokens = split_tokens(line);
    // In a row such a lone newline is a value that does not convert, not a
    // missing one.
    if (newline && (line.empty() || line.back() == ' ' || line.back() == '\t')) tokens.emplace_back("\n");
    for (int i_col = 0; i_col < num_cols; ++i_col) {
      if (static_cast<size_t>(i_col) >= tokens.size()) die("Error reading matrix at position (%d,%d). ", i_row, i_col);
      if (sscanf(tokens[i_col].c_str(), "%lf", &row->items[i_col]) != 1)
        die("Error reading matrix at position (%d,%d).", i_row, i_col);
    }
    grow_matrix(row.get(), matrix.get());
    have_line = read_line(infile, line, too_long, newline);
  }
  if (ferror(infile)) {
    check_cancel();
    die("Error reading matrix from file.");
  }

  if (verbosity > 2) warn("Read %d x %d matrix.\n", matrix->num_rows, matrix->num_cols);
  return matrix.release();
}

MATRIX_T* read_known_matrix(int num_rows, int num_cols, FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  matrix_ptr matrix(allocate_matrix(num_rows, num_cols));
  // Values are converted one at a time from the current token, the way a
  // stream conversion would: what a conversion leaves over is the start of
  // the next value.
  std::string pending;
  for (int i = 0; i < num_rows; ++i) {
    for (int j = 0; j < num_cols; ++j) {
      if (pending.empty() && !read_token(infile, pending))
        die("Error reading matrix at row %d, column %d (%s).\n", i, j, "end of file");
      int used = 0;
      if (sscanf(pending.c_str(), "%lf%n", &matrix->rows[i]->items[j], &used) != 1 || used <= 0)
        die("Error reading matrix at row %d, column %d (%s).\n", i, j, pending.c_str());
      pending.erase(0, static_cast<size_t>(used));
    }
  }
  if (verbosity > 2) warn("Read %d x %d matrix.\n", num_rows, num_cols);
  return matrix.release();
}

void print_matrix(MATRIX_T* matrix, int width, int precision, BOOLEAN_T print_titles, FILE* outfile) {
  if (matrix == nullptr) return;
  if (print_titles) {
    fputs("   ", outfile);
    for (int j = 0; j < matrix->num_cols; ++j) fprintf(outfile, "%*d ", width, j);
    fputc('\n', outfile);
  }
  for (int i = 0; i < matrix->num_rows; ++i) {
    if (print_titles) fprintf(outfile, "%2d ", i);
    print_array(matrix->rows[i], width, precision, TRUE, outfile);
  }
}
