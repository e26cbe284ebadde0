/*
 * Builds the table line by line in one reused string, header first, and draws the cells from a
 * fixed-seed generator, so that only the dimensions decide the bytes.
 */
#include "matrix_text.h"

#include <cstdint>
#include <string>

long write_matrix_text(int rows, int cols, FILE* out) {
  std::string line = "gene";
  for (int c = 0; c < cols; ++c) {
    line += "\tsample";
    line += std::to_string(c);
  }
  line += '\n';
  long written = static_cast<long>(fwrite(line.data(), 1, line.size(), out));
  uint32_t state = 2463534242u;  // xorshift: the same file on every run
  for (int r = 0; r < rows; ++r) {
    line.assign(1, 'g');
    line += std::to_string(r);
    for (int c = 0; c < cols; ++c) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      line += '\t';
      if (state % 50 == 0) continue;  // missing: an empty field
      // Hundredths from 0 to 999, written digit by digit: 715 gives 7, then 1, then 5, so "7.15".
      unsigned value = state % 1000;
      line += static_cast<char>('0' + value / 100);
      line += '.';
      line += static_cast<char>('0' + value / 10 % 10);
      line += static_cast<char>('0' + value % 10);
    }
    line += '\n';
    written += static_cast<long>(fwrite(line.data(), 1, line.size(), out));
  }
  return written;
}
