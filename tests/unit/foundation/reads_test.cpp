// Reads that a signal interrupts are taken up again where they stopped, by
// the read helpers of utils.h and by the readers built on them (description
// files, plain-text matrices); a description file holds a bounded number of
// lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/string-list.h"
#include "foundation/utils.h"
#include "support/test_support.h"
#include "unit/interrupting_stream.h"

namespace {

using list_ptr = owned<STRING_LIST_T, free_string_list>;

// Bytes of every kind, NUL and newlines among them, in lines of many lengths.
std::string assorted_bytes(size_t size) {
  // The seed is fixed, so two calls with the same size give the same text. The state is unsigned,
  // so its overflow wraps. Besides the newlines put in when r is a multiple of 29, the low byte
  // can itself be a newline, a NUL or 0xff, the byte a reader could confuse with EOF.
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    const unsigned r = state >> 16;
    text += r % 29 == 0 ? '\n' : static_cast<char>(r & 0xff);
  }
  return text;
}

// A stream over text that is never interrupted (a temporary file).
FILE* plain_stream(const std::string& text) {
  // The rewind flushes what was written and goes back to the start, which a stream needs between
  // writing and reading. The caller closes the file.
  FILE* file = tmpfile();
  fwrite(text.data(), 1, text.size(), file);
  rewind(file);
  return file;
}

// One way of cutting up a stream: a read brings at most piece bytes, and one read in so many
// (every) is interrupted instead, none when every is 0. With piece 1000 and every 3, reads 1 and 2
// bring 2000 bytes and read 3 fails with EINTR.
struct Interruptions {
  size_t piece;
  int every;
  bool buffered;
};
// The pieces run from one byte, where a request takes many reads, to 70000, more than a 65536-byte
// chunk asks for.
const Interruptions kInterruptions[] = {
    {1, 2, true}, {3, 3, false}, {100, 2, true}, {4096, 5, false}, {70000, 2, true}, {70000, 3, false},
};

std::string where(const Interruptions& c) {
  return "piece " + std::to_string(c.piece) + ", every " + std::to_string(c.every) +
         (c.buffered ? ", buffered" : ", unbuffered");
}

// Reads chunk by chunk until a short count, which read_fully may give only at the end or on a
// failure. With a chunk of 65536 the 300000 bytes come as four full chunks and then 37856; with 1
// << 20 the first call is already the short one. An interruption that cut a count short would end
// the loop early and lose the tail.
TEST(InterruptedReads, ReadFullyLosesAndRepeatsNothing) {
  const std::string text = assorted_bytes(300000);
  for (const Interruptions& c : kInterruptions) {
    for (size_t chunk : {size_t{1}, size_t{777}, size_t{65536}, size_t{1} << 20}) {
      // The stream works on the source through its address and counts the interruptions in it, so
      // the source must outlive the file, and each combination starts with a fresh one.
      interrupting_source_t source{.text = text, .piece = c.piece, .every = c.every};
      FILE* file = open_interrupting(&source, c.buffered);
      ASSERT_NE(file, nullptr);
      std::string got;
      std::vector<char> buffer(chunk);
      for (;;) {
        const size_t n = read_fully(buffer.data(), chunk, file);
        got.append(buffer.data(), n);
        if (n < chunk) break;
        if (chunk == 1 && got.size() > 20000) break;  // enough, a byte at a time
      }
      const std::string context = where(c) + ", chunk " + std::to_string(chunk);
      // Comparing with a prefix lets the one-byte chunk stop after 20001 bytes; that the whole
      // text arrived is checked separately for the larger chunks.
      EXPECT_EQ(got, text.substr(0, got.size())) << context;
      if (chunk > 1) {
        EXPECT_EQ(got.size(), text.size()) << context;
        EXPECT_TRUE(feof(file)) << context;
      }
      EXPECT_FALSE(ferror(file)) << context;
      // A source that never interrupted would let the other checks pass without testing anything.
      EXPECT_GT(source.interruptions, 0) << context;
      fclose(file);
    }
  }
}

TEST(InterruptedReads, CharactersLoseAndRepeatNothing) {
  const std::string text = assorted_bytes(50000);
  for (const Interruptions& c : kInterruptions) {
    for (bool unlocked : {false, true}) {
      interrupting_source_t source{.text = text, .piece = c.piece, .every = c.every};
      FILE* file = open_interrupting(&source, c.buffered);
      ASSERT_NE(file, nullptr);
      std::string got;
      // An int keeps EOF apart from the byte 0xff, which the text can hold; in a char the two
      // could compare equal and end the loop early.
      int ch = 0;
      while ((ch = unlocked ? read_char_unlocked(file) : read_char(file)) != EOF) got += static_cast<char>(ch);
      EXPECT_TRUE(got == text) << where(c) << (unlocked ? ", unlocked" : "") << ": " << got.size() << " bytes";
      EXPECT_FALSE(ferror(file)) << where(c);
      EXPECT_GT(source.interruptions, 0) << where(c);
      fclose(file);
    }
  }
}

// The discrete map reads its lines in pieces as fgets gives them: the same
// bytes in the buffer (a NUL and all), the same end.
TEST(InterruptedReads, LinePiecesAreWhatFgetsGives) {
  // The 2500 letters outgrow the largest buffer: with size 1000 they come as pieces of 999, 999
  // and 503 bytes, the newline included. The text with a NUL is given its length, 12, because the
  // constructor would otherwise stop at the NUL.
  const std::vector<std::string> texts = {
      assorted_bytes(40000),
      "",
      "\n",
      "\n\n",
      "no newline",
      std::string(2500, 'a') + "\nb\n",
      std::string("nul\0inside\nx", 12),
  };
  for (const std::string& text : texts) {
    for (int size : {1, 2, 10, 1000}) {
      for (const Interruptions& c : kInterruptions) {
        FILE* expected_file = plain_stream(text);
        interrupting_source_t source{.text = text, .piece = c.piece, .every = c.every};
        FILE* file = open_interrupting(&source, c.buffered);
        ASSERT_NE(file, nullptr);
        const std::string context =
            where(c) + ", size " + std::to_string(size) + ", text of " + std::to_string(text.size()) + " bytes";
        for (int n = 0;; ++n) {
          // Both buffers start out filled with the same 'x' and have one byte more than the reader
          // is told of. Comparing them whole therefore also shows a byte written past the
          // terminator or past the size, and a buffer touched at the end of the file, where fgets
          // leaves it alone.
          std::vector<char> want(static_cast<size_t>(size) + 1, 'x');
          std::vector<char> got(want);
          const bool want_piece = fgets(want.data(), size, expected_file) != nullptr;
          const bool got_piece = read_line_piece(got.data(), size, file) != nullptr;
          ASSERT_EQ(got_piece, want_piece) << context << ", piece " << n;
          ASSERT_TRUE(got == want) << context << ", piece " << n;
          // fgets with room for the terminator alone reads nothing, for ever.
          if (!want_piece || size == 1) break;
        }
        EXPECT_FALSE(ferror(file)) << context;
        fclose(file);
        fclose(expected_file);
      }
    }
  }
}

// A failure that is no interruption still ends the read, and is seen as one.
TEST(InterruptedReads, OtherFailuresStillEndTheRead) {
  // At 1000 bytes a read the text needs 20 successful reads, so a failure from read 1, 2 or 5
  // onward comes well before the end.
  const std::string text = assorted_bytes(20000);
  for (int fail_from : {1, 2, 5}) {
    const std::string context = "failing from read " + std::to_string(fail_from);
    {
      interrupting_source_t source{.text = text, .piece = 1000, .every = 2, .fail_from = fail_from};
      FILE* file = open_interrupting(&source);
      char buffer[20000];
      EXPECT_LT(read_fully(buffer, sizeof buffer, file), text.size()) << context;
      EXPECT_TRUE(ferror(file)) << context;
      EXPECT_EQ(errno, EIO) << context;
      fclose(file);
    }
    {
      interrupting_source_t source{.text = text, .piece = 1000, .every = 0, .fail_from = fail_from};
      FILE* file = open_interrupting(&source);
      size_t got = 0;
      while (read_char(file) != EOF) ++got;
      // With no interruptions, each read before the failing one brings 1000 bytes, and all of them
      // must be handed out before EOF: failing from read 5 leaves 4000 characters.
      EXPECT_EQ(got, static_cast<size_t>(fail_from - 1) * 1000) << context;
      EXPECT_TRUE(ferror(file)) << context;
      fclose(file);
    }
    {
      // The failure comes at read 10, 11 or 14, so at most 13 reads of 3 bytes succeed and the
      // source stops within its first 39 bytes.
      interrupting_source_t source{.text = text, .piece = 3, .every = 2, .fail_from = fail_from + 9};
      FILE* file = open_interrupting(&source, false);
      char line[1000];
      while (read_line_piece(line, sizeof line, file) != nullptr) {
      }
      EXPECT_TRUE(ferror(file)) << context;
      EXPECT_LT(source.at, text.size()) << context;
      fclose(file);
    }
    {
      // EINTR and EIO both: the interruptions are taken up, the failure is not.
      interrupting_source_t source{.text = "a\nb\n" + text, .piece = 1, .every = 2, .fail_from = fail_from + 6};
      FILE* file = open_interrupting(&source);
      EXPECT_EQ(fatal_text([&] { free_string_list(read_string_list(file)); }),
                "FATAL: Error while reading the description file: Input/output error.\n")
          << context;
      fclose(file);
    }
  }
}

// Once the run is cancelled, an interrupted read is not taken up again: it
// fails, and the reader's failure is the cancelled one.
TEST(InterruptedReads, ACancelledRunStopsAtTheNextInterruption) {
  const std::string text = "a\nb\n" + assorted_bytes(20000);
  run_scope_t scope;
  // The run is given the address of this flag, so setting it to 0 further down takes effect
  // without another call.
  int flag = 1;
  set_run_cancel_flag(&flag);
  {
    interrupting_source_t source{.text = text, .piece = 1000, .every = 3};
    FILE* file = open_interrupting(&source);
    std::vector<char> buffer(text.size());
    // Reads 1 and 2 bring 1000 bytes each and read 3 is interrupted. As the flag is set,
    // read_fully returns those 2000 bytes and leaves the stream's error flag and EINTR for its
    // caller to see.
    EXPECT_EQ(read_fully(buffer.data(), buffer.size(), file), 2000u);
    EXPECT_TRUE(ferror(file));
    EXPECT_EQ(errno, EINTR);
    fclose(file);
  }
  {
    interrupting_source_t source{.text = text, .piece = 1000, .every = 2};
    FILE* file = open_interrupting(&source);
    size_t got = 0;
    while (read_char_unlocked(file) != EOF) ++got;
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(ferror(file));
    fclose(file);
  }
  {
    interrupting_source_t source{.text = text, .piece = 1, .every = 2};
    FILE* file = open_interrupting(&source);
    // The list reader has to tell this EINTR from a failed read and report the cancelled run, not
    // an error in the description file.
    EXPECT_EQ(fatal_text([&] { free_string_list(read_string_list(file)); }), kCancelledText);
    fclose(file);
  }
  // Unset, it changes nothing.
  flag = 0;
  interrupting_source_t source{.text = text, .piece = 1000, .every = 3};
  FILE* file = open_interrupting(&source);
  std::vector<char> buffer(text.size());
  EXPECT_EQ(read_fully(buffer.data(), buffer.size(), file), text.size());
  fclose(file);
}

// Copies the strings out, so that two lists compare by text and not by pointer.
std::vector<std::string> strings_of(STRING_LIST_T* list) {
  std::vector<std::string> strings;
  for (int i = 0; i < get_num_strings(list); ++i) strings.emplace_back(get_nth_string(i, list));
  return strings;
}

TEST(InterruptedReads, DescriptionsReadAsWithoutInterruptions) {
  std::string text;
  // The dots vary from 0 to 96, so line ends fall at changing places within the pieces. The
  // longest lines, such as description 1066, have 12 + 4 + 96 = 112 characters.
  for (int i = 0; i < 2000; ++i) text += "description " + std::to_string(i) + std::string(i % 97, '.') + "\n";
  text += "last line without a newline";
  for (int keep : {1, 100, INT_MAX}) {
    FILE* expected_file = plain_stream(text);
    list_ptr expected(read_string_list_head(expected_file, keep));
    fclose(expected_file);
    for (const Interruptions& c : kInterruptions) {
      interrupting_source_t source{.text = text, .piece = c.piece, .every = c.every};
      FILE* file = open_interrupting(&source, c.buffered);
      list_ptr got(read_string_list_head(file, keep));
      fclose(file);
      EXPECT_EQ(strings_of(got.get()), strings_of(expected.get())) << where(c) << ", keep " << keep;
      // Lines that were not kept count towards the width as well: it is 113 even when keep is 1.
      EXPECT_EQ(max_string_length(got.get()), max_string_length(expected.get())) << where(c);
      EXPECT_GT(source.interruptions, 0) << where(c);
    }
  }
}

TEST(InterruptedReads, PlainTextMatricesReadAsWithoutInterruptions) {
  std::string text;
  // The values are multiples of 0.25 up to 253. The six decimals of std::to_string write them in
  // full and binary floating point holds them exactly, so the cells can be compared for equality.
  for (int r = 0; r < 300; ++r) {
    for (int c = 0; c < 40; ++c) text += std::to_string((r * 40 + c) % 1013 * 0.25) + (c < 39 ? "\t" : "\n");
  }
  for (const Interruptions& c : kInterruptions) {
    for (bool known : {false, true}) {
      interrupting_source_t source{.text = text, .piece = c.piece, .every = c.every};
      FILE* file = open_interrupting(&source, c.buffered);
      matrix_ptr got(known ? read_known_matrix(300, 40, file) : read_matrix(file));
      fclose(file);
      // A wrong size ends the test here, before the loop asks for cells that do not exist.
      ASSERT_EQ(get_num_rows(got.get()), 300) << where(c);
      ASSERT_EQ(get_num_cols(got.get()), 40) << where(c);
      for (int r = 0; r < 300; ++r) {
        for (int col = 0; col < 40; ++col)
          ASSERT_EQ(get_matrix_cell_defcheck(r, col, got.get()), (r * 40 + col) % 1013 * 0.25) << where(c);
      }
    }
  }
}

// The lines of a description file after those drawn are still read, for
// the width figure; their count is bounded, as the table's data lines are,
// so that an endless stream of short lines ends the run.
TEST(DescriptionLines, AtMostTheLimitAreRead) {
  const std::string too_many = "FATAL: Too many description lines (maximum is 3).\n";
  const std::string too_long = std::string(kMaxDescriptionLength + 1, 'z');
  // The limit is 3 lines in every case. An empty or unterminated fourth line counts, and a fourth
  // line that is also too long is reported as one too many, not for its length. The limit is on
  // lines read, not kept: with keep 1 a fourth line is still fatal.
  const struct {
    std::string text;
    int keep;
    std::string failure;  // "" when the list is read
    int width;
  } cases[] = {
      {"a\nb\nc\n", 3, "", 2},
      {"a\nb\nc", 3, "", 2},
      {"a\nbb\nccc\n", 1, "", 4},
      {"a\nb\nc\n\n", 3, too_many, 0},
      {"a\nb\nc\nd", 1, too_many, 0},
      {"a\nb\nc\n" + too_long + "\n", 3, too_many, 0},
      {"a\n" + too_long + "\n", 3,
       "FATAL: Line 2 of the description file is too long: a description holds at most 49998 characters.\n", 0},
  };
  for (const auto& c : cases) {
    // Each text is offered byte by byte with interruptions, then in one uninterrupted piece, since
    // 1 << 16 exceeds the longest text.
    for (const Interruptions& i : {Interruptions{1, 2, true}, Interruptions{1 << 16, 0, true}}) {
      interrupting_source_t source{.text = c.text, .piece = i.piece, .every = i.every};
      FILE* file = open_interrupting(&source, i.buffered);
      list_ptr list;
      // The reset is inside the call, so after a fatal error the list stays null and there is
      // nothing to free.
      const std::string failure = fatal_text([&] { list.reset(read_string_list_limited(file, c.keep, 3)); });
      fclose(file);
      EXPECT_EQ(failure, c.failure) << c.text.substr(0, 20);
      if (c.failure.empty()) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(get_num_strings(list.get()), std::min(c.keep, 3));
        EXPECT_EQ(max_string_length(list.get()), c.width) << c.text;
      }
    }
  }
  // A failed read after the last line allowed is a failed read.
  interrupting_source_t source{.text = "a\nb\nc\nd\n", .piece = 6, .every = 0, .fail_from = 2};
  // The first piece is 6 bytes, exactly the three lines allowed, and the read that looks for a
  // fourth fails. The reader may take that neither for the end of the file nor for a line too
  // many.
  FILE* file = open_interrupting(&source);
  EXPECT_EQ(fatal_text([&] { free_string_list(read_string_list_limited(file, 3, 3)); }),
            "FATAL: Error while reading the description file: Input/output error.\n");
  fclose(file);
}

}  // namespace
