// The table reader over a source whose reads a signal interrupts, as a
// pipe's are while a handler installed without SA_RESTART runs: plain text
// and every compressed form, read on one thread and on several, at the
// program's sizes and at sizes scaled down so that batches and reads ahead
// cross the interruptions, read what the same bytes read without them.
#include <gtest/gtest.h>

#include <string>

#include "foundation/threads.h"
#include "fuzz/compress_forms.h"
#include "fuzz/record_text.h"
#include "input/decompress.h"
#include "input/rdb-matrix.h"
#include "support/test_support.h"
#include "unit/interrupting_stream.h"

namespace {

std::string sample_table() {
  std::string text = "# a comment line\ncorner";
  for (int c = 0; c < 24; ++c) text += "\tc" + std::to_string(c);
  text += '\n';
  for (int r = 0; r < 3000; ++r) {
    text += "row" + std::to_string(r);
    for (int c = 0; c < 24; ++c)
      text += (r + c) % 17 == 0 ? "\t" : "\t" + std::to_string((r * 31 + c * 7) % 1000 - 400);
    text += r % 5 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The record read from the source through the table stream, as text, or the
// failure's text.
std::string read_through_stream(FILE* source) {
  std::string record;
  const std::string failure = fatal_text([&] {
    table_stream_ptr stream(open_table_stream(source, "table.txt"));
    rdb_matrix_ptr rdb(read_table_stream(FALSE, stream.get(), -1, -1, -1, -1));
    record = fuzz_forms::record_text(rdb.get());
  });
  return failure.empty() ? record : failure;
}

// The reader's sizes scaled down for a scope.
struct ReaderScale {
  explicit ReaderScale(int shift) { set_rdb_scale(shift); }
  ~ReaderScale() { set_rdb_scale(0); }
  ReaderScale(const ReaderScale&) = delete;
  ReaderScale& operator=(const ReaderScale&) = delete;
};

TEST(InterruptedTableReads, EveryFormReadsAsWithoutInterruptions) {
  const std::string text = sample_table();
  const struct {
    const char* name;
    std::string bytes;
  } forms[] = {
      {"plain", text},
      {"gzip in members", fuzz_forms::gzip(text, 5000)},
      {"zstd in frames", fuzz_forms::zstd(text, 7000)},
      {"xz", fuzz_forms::xz(text)},
      {"bzip2", fuzz_forms::bzip2(text)},
  };
  std::string expected;
  {
    FILE* file = text_stream(text);
    expected = read_through_stream(file);
    fclose(file);
  }
  ASSERT_EQ(expected.find("FATAL"), std::string::npos) << expected;
  const struct {
    size_t piece;
    int every;
  } interruptions[] = {{1000, 2}, {65536, 3}, {1 << 20, 2}};
  for (int shift : {0, 8}) {
    ReaderScale scale(shift);
    for (int threads : {1, 4}) {
      ThreadCount count(threads);
      for (const auto& form : forms) {
        for (const auto& i : interruptions) {
          interrupting_source_t source{.text = form.bytes, .piece = i.piece, .every = i.every};
          FILE* file = open_interrupting(&source);
          ASSERT_NE(file, nullptr);
          const std::string got = read_through_stream(file);
          fclose(file);
          const std::string where = std::string(form.name) + ", scale " + std::to_string(shift) + ", " +
                                    std::to_string(threads) + " threads, piece " + std::to_string(i.piece);
          EXPECT_TRUE(got == expected) << where << ": " << got.substr(0, 200);
          EXPECT_GT(source.interruptions, 0) << where;
          EXPECT_EQ(source.at, form.bytes.size()) << where;
        }
      }
    }
  }
}

// A failure that is no interruption is still the reader's failure.
TEST(InterruptedTableReads, OtherFailuresStillEndTheRead) {
  const std::string text = sample_table();
  for (int threads : {1, 4}) {
    ThreadCount count(threads);
    for (const std::string& bytes : {text, fuzz_forms::gzip(text, 5000)}) {
      interrupting_source_t source{.text = bytes, .piece = 1000, .every = 2, .fail_from = 9};
      FILE* file = open_interrupting(&source);
      EXPECT_EQ(read_through_stream(file), "FATAL: Error while reading the matrix: Input/output error.\n");
      fclose(file);
    }
  }
}

}  // namespace
