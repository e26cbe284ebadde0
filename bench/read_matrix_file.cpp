// read_matrix_file PATH            reads the matrix and prints its size
// read_matrix_file -w ROWS COLS PATH  writes a generated matrix
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/rdb-matrix.h"
#include "matrix_text.h"

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "-w") == 0) {
    FILE* out = fopen(argv[4], "wb");
    if (out == nullptr) return 1;
    long bytes = write_matrix_text(atoi(argv[2]), atoi(argv[3]), out);
    fclose(out);
    printf("%ld bytes\n", bytes);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: read_matrix_file PATH | read_matrix_file -w ROWS COLS PATH\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  rdb_matrix_ptr matrix(read_rdb_matrix_wmissing(FALSE, in, -1, -1, -1, -1));
  fclose(in);
  printf("%d rows x %d columns\n", get_num_rows(get_raw_matrix(matrix.get())),
         get_num_cols(get_raw_matrix(matrix.get())));
  return 0;
}
