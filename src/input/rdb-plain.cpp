// The plain loop over the data lines: one line at a time, in order, on the
// calling thread. The reference the parallel reader (rdb-parallel.cpp) is
// held to, and the reader of small inputs and of one thread.
#include <algorithm>
#include <string>
#include <utility>

#include "foundation/array-slab.h"
#include "input/rdb-read.h"

namespace rdb_read {
namespace {

// Adds the first length characters of text to the list.
void add_name(char* text, size_t length, STRING_LIST_T* names) {
  char saved = text[length];
  text[length] = '\0';
  add_string(text, names);
  text[length] = saved;
}

// Rows for the plain loop, carved from slabs that grow from a few rows to
// about 4 MiB (which may take large pages): no heap block per row.
class RowPool {
 public:
  explicit RowPool(int num_cols) : num_cols_(num_cols) {}
  ~RowPool() { release_array_slab(slab_, handed_); }
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // A fresh row, owned by the caller.
  array_ptr next() {
    if (handed_ == capacity_) {
      const size_t stride = sizeof(ARRAY_T) + static_cast<size_t>(num_cols_) * sizeof(double);
      const size_t count = std::max<size_t>(1, std::min(capacity_ * 2 + 8, at_reader_scale(kPoolSlabBytes) / stride));
      array_slab_t* slab = allocation_refused(count * stride) ? nullptr : try_allocate_array_slab(count, num_cols_);
      if (slab == nullptr) die_memory("Memory exhausted.  Cannot allocate %zu rows of %d values.", count, num_cols_);
      release_array_slab(slab_, handed_);
      slab_ = slab;
      capacity_ = count;
      handed_ = 0;
    }
    return array_ptr(slab_array(handed_++, slab_));
  }

 private:
  static constexpr size_t kPoolSlabBytes = size_t{4} << 20;
  int num_cols_;
  array_slab_t* slab_ = nullptr;
  size_t capacity_ = 0;
  size_t handed_ = 0;
};

// One data line: parsed into a row of the pool and appended, or the run
// ends with the line's failure.
void take_line(const LineParser& parser, std::string& line, int line_number, RowPool* pool, RDB_MATRIX_T* record,
               long long* num_missing) {
  LineFault fault;
  array_ptr row = pool->next();
  bool parsed = parse_named_line(parser, line.data(), line.size(), row->items, num_missing, &fault,
                                 [&](char* text, size_t length) { add_name(text, length, record->row_names); });
  if (!parsed) parser.die_fault(fault, line_number);
  append_matrix_row(std::move(row), record->matrix);
}

// A line parsed for its failure alone, without columns to keep.
void check_line(const LineParser& parser, std::string& line, int line_number) {
  double none = 0.0;
  size_t name_length = 0;
  long long missing = 0;
  LineFault fault;
  if (!parser.parse(line.data(), line.size(), &none, &name_length, &missing, &fault))
    parser.die_fault(fault, line_number);
}

}  // namespace

void read_lines_plain(LineReader& lines, const LineParser& parser, int startrow, int first_line, bool first_row_only,
                      RDB_MATRIX_T* record, long long* num_missing) {
  RowPool pool(parser.num_cols);
  bool kept = false;
  for (int line_number = first_line;; count_line(&line_number)) {
    std::string& line = lines.next();
    if (line.empty()) break;
    if (startrow > 0 && line_number < startrow) continue;
    if (first_row_only && kept) {
      check_line(parser, line, line_number);
      continue;
    }
    take_line(parser, line, line_number, &pool, record, num_missing);
    kept = true;
  }
}

}  // namespace rdb_read
