// Feeds arbitrary bytes to the labelled-matrix reader. The first byte picks
// the format-line flag and the start row and column, and its top bit the
// reader's smallest scale (every limit within a few bytes); fatal paths
// throw.
#include <cstdint>
#include <cstdio>

#include "foundation/utils.h"
#include "input/rdb-matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t options = data[0];
  ++data;
  --size;
  set_rdb_scale(options & 0x80 ? kMaxRdbScale : 0);
  FILE* stream = size == 0 ? fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return 0;
  try {
    RDB_MATRIX_T* matrix = read_rdb_matrix_wmissing(
        options & 1, stream, -1, (options >> 1) & 3 ? (options >> 1) & 3 : -1, (options >> 3) & 3, (options >> 5) & 3);
    free_rdb_matrix(matrix);
  } catch (const fatal_error&) {
  }
  fclose(stream);
  set_rdb_scale(0);
  return 0;
}
