/*
 * Checks that open_table_stream turns plain, gzip, zstd, xz and bzip2 input into one readable text
 * stream, and that damage, oversized zstd windows and content that is no text are each reported as
 * such. Test data comes from the command line tools, run by through, or is built byte by byte.
 * decoded then opens it from a disk file or from memory, drains it with all_text and hands back
 * text, format and failure. Many gzip checks run under two inflaters, by a switch that
 * with_each_inflater puts back. The last test runs the table reader on such streams and compares
 * its error messages.
 */
#include "input/decompress.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Binary mode and a whole-buffer copy keep NUL bytes and line ends as they are, which compressed
// data needs. A file that is empty or does not open gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file name of this process's own: the tests of this file run side by side.
std::string unique(const char* stem) { return std::string(stem) + "_" + std::to_string(getpid()) + ".bin"; }

// The bytes a command line tool makes of input ("gzip -c", ...).
std::string through(const std::string& command, const std::string& input) {
  // Both file names are the same for every call in this process, so each call overwrites the files
  // of the one before. That is fine because the output is read into a string before returning.
  const std::string in = write_temp_file(unique("decompress_in"), input);
  const std::string out = std::string(HEATLOOM_OUT) + "/" + unique("decompress_out");
  const std::string line = command + " <'" + in + "' >'" + out + "'";
  // An ASSERT macro cannot be used in a function that returns a value, so a failing tool is
  // recorded here and the test goes on with whatever was written.
  EXPECT_EQ(system(line.c_str()), 0) << line;
  return read_file(out);
}

// A gzip member with an extra field, as bgzip writes every member.
std::string bgzip_member(const std::string& text) {
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // One subfield in gzip's layout: two identifier bytes, the data length 2 in little-endian order,
  // then two data bytes, six in all.
  unsigned char extra[6] = {'B', 'C', 2, 0, 0, 0};
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.os = 3;
  // The header has to be set after deflateInit2 and before the first deflate. zlib keeps the
  // pointer, so header and extra must live until the deflate call below has written them.
  deflateSetHeader(&z, &header);
  // With room for the worst case, one deflate call with Z_FINISH can complete the member. The
  // unused end is cut off afterwards by total_out.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A table-like text with every line length from 0 to 300.
std::string sample_text() {
  // Row i holds the digit i % 10 repeated i times, so row 12 is "r12", a tab and twelve 2s, and
  // row 0 has an empty value. The whole text is 46,551 bytes.
  std::string text = "corner\ta\tb\n";
  for (int i = 0; i < 300; ++i)
    text += "r" + std::to_string(i) + "\t" + std::string(i, static_cast<char>('0' + i % 10)) + "\n";
  return text;
}

// Everything the stream's text gives, in reads of varying sizes; *failed
// tells whether the last read failed.
std::string all_text(FILE* text, bool* failed) {
  // The odd mix of sizes makes reads start and end at many different offsets in the decoder's
  // output. A short read ends the loop, whether by end of file or by error, and ferror then tells
  // which. Bytes that came before a failure are kept, as the prefix check on damaged data needs
  // them.
  std::string got;
  char buffer[70000];
  size_t sizes[] = {1, 7, 4096, 65536, 3, 70000};
  for (size_t i = 0;; ++i) {
    size_t want = sizes[i % 6];
    size_t n = fread(buffer, 1, want, text);
    got.append(buffer, n);
    if (n < want) break;
  }
  *failed = ferror(text) != 0;
  return got;
}

enum class Source { kFile, kPipe };

// Reads bytes through a stream over a file (looked at in place) or over a
// memory stream (which has no descriptor: its first bytes are taken).
std::string decoded(const std::string& bytes, Source source, bool* failed, const char** format = nullptr,
                    text_failure_t* why = nullptr) {
  // The same name, t.gz, is given for every format, so a right answer for zstd or xz shows that
  // the bytes decide and not the name. The caller keeps ownership of the FILE and closes it after
  // the stream is gone.
  FILE* file = source == Source::kFile ? fopen(write_temp_file(unique("decompress_src"), bytes).c_str(), "r")
                                       : text_stream(bytes);
  EXPECT_NE(file, nullptr);
  table_stream_ptr stream(open_table_stream(file, "t.gz"));
  if (format != nullptr) *format = stream->format;
  std::string text = all_text(stream->text, failed);
  // Asked only after the text is drained, since damage comes to light while reading, and before
  // the reset that destroys the stream.
  if (why != nullptr) *why = stream_failure(stream.get());
  stream.reset();
  fclose(file);
  return text;
}

// The command reads standard input and writes standard output, as through requires. The format is
// the string the stream should report, and several forms share one.
struct Form {
  const char* name;
  const char* command;
  const char* format;
};
// The first entry must stay a gzip one: tests pass kForms[0] to with_each_inflater to get both
// inflaters. The damage test also picks out "zstd without checksum" by its name.
const Form kForms[] = {
    {"gzip", "gzip -c", "gzip"},    {"gzip with its name", "gzip -c -9", "gzip"},
    {"zstd", "zstd -q -c", "zstd"}, {"zstd without checksum", "zstd -q -c --no-check -19", "zstd"},
    {"xz", "xz -c", "xz"},          {"xz with sha256", "xz -c -C sha256", "xz"},
    {"bzip2", "bzip2 -c", "bzip2"},
};

// Runs check once, and for gzip once more with zlib inflating where ISA-L
// would: both must give the same text and the same failures.
template <class Check>
void with_each_inflater(const Form& form, Check check) {
  // The check may run twice, so it must not depend on what its first run left behind. A fatal
  // assertion inside it returns from the check alone, so the switch is still set back for later
  // tests.
  check();
  if (std::string(form.format) != "gzip") return;
  set_isal_inflate(false);
  check();
  set_isal_inflate(true);
}

TEST(TableStream, PlainFileIsReadAsTheStreamItIs) {
  const std::string text = sample_text();
  FILE* file = fopen(write_temp_file(unique("decompress_plain"), text).c_str(), "r");
  ASSERT_NE(file, nullptr);
  table_stream_ptr stream(open_table_stream(file, "plain.txt"));
  // Plain input with a descriptor gets no wrapper: the text is the caller's own FILE.
  EXPECT_EQ(stream->text, file);
  EXPECT_EQ(stream->format, nullptr);
  EXPECT_EQ(stream->binary_kind, nullptr);
  EXPECT_EQ(ftell(file), 0);  // looked at without being read
  bool failed = false;
  EXPECT_EQ(all_text(stream->text, &failed), text);
  // Resetting must leave the FILE open although it is also the stream's text, because the caller
  // closes it next.
  stream.reset();
  fclose(file);
}

// The sizes cover empty input, input shorter than many signatures, and one byte either side of
// 4096.
TEST(TableStream, PlainTextWithoutADescriptorIsHandedOutWhole) {
  for (size_t size : {0, 1, 5, 4095, 4096, 4097, 20000}) {
    std::string text = sample_text();
    while (text.size() < size) text += text;
    text.resize(size);
    // The results start with wrong values, so a call that failed to set them would be noticed.
    bool failed = true;
    const char* format = "unset";
    EXPECT_EQ(decoded(text, Source::kPipe, &failed, &format), text) << size;
    EXPECT_FALSE(failed) << size;
    EXPECT_EQ(format, nullptr) << size;
  }
}

TEST(TableStream, EveryFormYieldsTheTextFromAFileAndWithoutADescriptor) {
  const std::string text = sample_text();
  // Copies of the sample are joined until they reach 3 MiB, which takes 68 of them, so decoding
  // has to go on over many reads.
  const std::string large = [&] {
    std::string t;
    while (t.size() < (size_t{3} << 20)) t += text;
    return t;
  }();
  for (const Form& form : kForms) {
    for (const std::string* input : {&text, &large}) {
      const std::string bytes = through(form.command, *input);
      // Two streams one after the other read as their texts joined.
      const std::string joined = bytes + through(form.command, "tail\t1\n");
      with_each_inflater(form, [&] {
        for (Source source : {Source::kFile, Source::kPipe}) {
          bool failed = true;
          const char* format = nullptr;
          // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
          EXPECT_TRUE(decoded(bytes, source, &failed, &format) == *input) << form.name;
          EXPECT_FALSE(failed) << form.name;
          EXPECT_STREQ(format, form.format);
          EXPECT_TRUE(decoded(joined, source, &failed) == *input + "tail\t1\n") << form.name;
          EXPECT_FALSE(failed) << form.name;
        }
      });
    }
    // Compressed empty input is not itself empty: it has a header and must give an empty text
    // without an error.
    bool failed = true;
    EXPECT_EQ(decoded(through(form.command, ""), Source::kPipe, &failed), "") << form.name;
    EXPECT_FALSE(failed) << form.name;
  }
}

TEST(TableStream, GzipMembersWithExtraFieldsAndZstdSkippableFrames) {
  const std::string text = sample_text();
  std::string members;
  // The 46,551 bytes become 47 members, the last of 551 bytes, and the empty one added below makes
  // 48. An empty member must neither fail nor add text.
  for (size_t at = 0; at < text.size(); at += 1000) members += bgzip_member(text.substr(at, 1000));
  members += bgzip_member("");  // bgzip's end-of-file marker
  // A zstd skippable frame: four magic bytes, the length 5 in little-endian order, then five bytes
  // to ignore. The explicit 13 is needed because the literal contains NUL bytes.
  std::string skippable("\x50\x2a\x4d\x18\x05\0\0\0hello", 13);
  for (Source source : {Source::kFile, Source::kPipe}) {
    bool failed = true;
    with_each_inflater(kForms[0], [&] {
      EXPECT_TRUE(decoded(members, source, &failed) == text);
      EXPECT_FALSE(failed);
    });
    const char* format = nullptr;
    // The skippable frame comes first as well as last, so the format must be recognised from its
    // magic and not only from that of a data frame.
    std::string framed = skippable;
    framed += through("zstd -q -c", text);
    framed += skippable;
    EXPECT_TRUE(decoded(framed, source, &failed, &format) == text);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(format, "zstd");
  }
}

TEST(TableStream, DamagedDataGivesAPrefixOfTheTextThenAFailedRead) {
  const std::string text = sample_text();
  for (const Form& form : kForms) {
    const std::string bytes = through(form.command, text);
    // Cuts go byte by byte from 15 to 64, where headers lie, then in steps of 97: 161, 258 and so
    // on.
    std::vector<std::string> damaged;
    // Cut anywhere after the first bytes that tell the format (15 for bzip2).
    for (size_t cut = 15; cut < bytes.size(); cut += cut < 64 ? 1 : 97) damaged.push_back(bytes.substr(0, cut));
    damaged.push_back(bytes.substr(0, bytes.size() - 1));
    damaged.push_back(bytes + "junk after the data");
    damaged.push_back(bytes + std::string(1, bytes[0]));  // the start of another stream, cut short
    // The byte before the last lies in the closing fields of each format: gzip's length, the
    // checksum of zstd or bzip2, or xz's end mark. Without a checksum, zstd has only data there,
    // where a flipped bit need not be detected, so that form is left out.
    std::string trailer = bytes;
    trailer[trailer.size() - 2] = static_cast<char>(trailer[trailer.size() - 2] ^ 0x10);
    if (std::string(form.name) != "zstd without checksum") damaged.push_back(trailer);
    with_each_inflater(form, [&] {
      for (const std::string& input : damaged) {
        for (Source source : {Source::kFile, Source::kPipe}) {
          bool failed = false;
          text_failure_t why = text_failure_t::kNone;
          std::string got = decoded(input, source, &failed, nullptr, &why);
          EXPECT_TRUE(failed) << form.name << ", " << input.size() << " of " << bytes.size() << " bytes";
          EXPECT_EQ(why, text_failure_t::kCorrupt) << form.name << ", " << input.size() << " bytes";
          EXPECT_LE(got.size(), text.size()) << form.name;
          // Only the input with the flipped bit is as long as the original, and it is excused from
          // the prefix check. The cut inputs are shorter and the extended ones longer.
          EXPECT_TRUE(text.compare(0, got.size(), got) == 0 || input.size() == bytes.size())
              << form.name << ": not a prefix of the text";
        }
      }
    });
  }
}

TEST(TableStream, GzipDataMayEndInZeroBytesAndNothingElse) {
  const std::string text = sample_text();
  const std::string bytes = through("gzip -c", text);
  with_each_inflater(kForms[0], [&] {
    for (Source source : {Source::kFile, Source::kPipe}) {
      for (size_t zeros : {1, 4, 70000}) {
        bool failed = true;
        text_failure_t why = text_failure_t::kCorrupt;
        EXPECT_TRUE(decoded(bytes + std::string(zeros, '\0'), source, &failed, nullptr, &why) == text) << zeros;
        EXPECT_FALSE(failed) << zeros;
        EXPECT_EQ(why, text_failure_t::kNone) << zeros;
        // Once zero padding has begun, even a complete and valid member after it counts as damage,
        // though the same member directly after the first would be read.
        for (const std::string& after : {std::string("x"), bytes}) {
          decoded(bytes + std::string(zeros, '\0') + after, source, &failed, nullptr, &why);
          EXPECT_TRUE(failed) << zeros;
          EXPECT_EQ(why, text_failure_t::kCorrupt) << zeros;
        }
      }
    }
  });
  // Zeros where a member begins are no member: only zstd's and xz's own
  // rules apply to their data.
  bool failed = false;
  decoded(through("zstd -q -c", text) + std::string(4, '\0'), Source::kPipe, &failed);
  EXPECT_TRUE(failed);
  // The xz format allows zero padding after a stream in multiples of four bytes, which is why four
  // are added. In zstd data the same four bytes are read as a frame's magic and refused.
  EXPECT_TRUE(decoded(through("xz -c", text) + std::string(4, '\0'), Source::kPipe, &failed) == text);
  EXPECT_FALSE(failed);
}

TEST(TableStream, ZstdWindowsOverTheBoundAreRefusedAndImpossibleOnesAreDamage) {
  const std::string text = sample_text();
  const std::string bytes = through("zstd -q -c", text);
  // Byte 4 follows the magic and describes the frame header. With bit 0x20 clear, byte 5 is the
  // window descriptor, the one this test overwrites.
  ASSERT_EQ(bytes[4] & 0x20, 0) << "a frame with a window descriptor";
  struct Case {
    unsigned char descriptor;  // exponent (log - 10) << 3, mantissa in eighths
    text_failure_t why;
  };
  // For example, 17 << 3 | 1 is 137: the base is 2^27 bytes or 128 MiB, and one eighth more, 16
  // MiB, makes 144 MiB. The last entry is 255, the largest value the byte can hold.
  const Case cases[] = {
      {(27 - 10) << 3, text_failure_t::kNone},          // 128 MiB: read
      {(27 - 10) << 3 | 1, text_failure_t::kTooLarge},  // 144 MiB
      {(31 - 10) << 3, text_failure_t::kTooLarge},      // 2 GiB, as --long=31 writes
      {(31 - 10) << 3 | 1, text_failure_t::kCorrupt},   // over 2 GiB: no decoder takes it
      {(41 - 10) << 3 | 7, text_failure_t::kCorrupt},
  };
  for (const Case& c : cases) {
    std::string changed = bytes;
    // A larger declared window leaves the blocks decodable, and the checksum covers the content
    // and not the header, so only the window's size decides the outcome.
    changed[5] = static_cast<char>(c.descriptor);
    for (Source source : {Source::kFile, Source::kPipe}) {
      bool failed = false;
      text_failure_t why = text_failure_t::kNone;
      std::string got = decoded(changed, source, &failed, nullptr, &why);
      EXPECT_EQ(why, c.why) << int{c.descriptor};
      EXPECT_EQ(failed, c.why != text_failure_t::kNone) << int{c.descriptor};
      EXPECT_TRUE(c.why != text_failure_t::kNone || got == text) << int{c.descriptor};
    }
  }
}

TEST(TableStream, WhatTheFirstBytesAreWhenTheyAreNoText) {
  struct Case {
    std::string bytes;
    const char* kind;  // null: text
  };
  // Entries with NUL bytes give their length, or the string would end at the first one. Some
  // literals are split because a hex escape would take a following letter such as E or c as
  // another digit.
  const std::vector<Case> cases = {
      {"corner\ta\nr\t1\n", nullptr},
      {"BZh91AY&SY is a corner\ta\n", nullptr},  // the start of a bzip2 block's magic, in text
      {"\xef\xbb\xbf"
       "corner\ta\n",
       nullptr},  // a UTF-8 byte-order mark is text
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "a PNG image"},
      {"\xff\xd8\xff\xe0", "a JPEG image"},
      {"GIF89a....", "a GIF image"},
      {std::string("II*\0", 4), "a TIFF image"},
      {"%PDF-1.7\n", "a PDF document"},
      {"PK\x03\x04", "a zip archive (a workbook such as .xlsx is one: save the sheet as tab-delimited text)"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1",
       "an old-style Office document such as .xls (save the sheet as tab-delimited text)"},
      {"\x7f"
       "ELF\x02",
       "a program"},
      {"\x1f\x9d\x90", "compress (.Z) data (decompress it first)"},
      {"\x04\x22\x4d\x18", "LZ4 data (decompress it first)"},
      {std::string("\xff\xfe"
                   "c\0",
                   4),
       "UTF-16 text (save the table as UTF-8 text)"},
      {std::string(257, 'x') + "ustar", "a tar archive"},
      {std::string("corner\ta\n\0", 10), "binary data (it holds NUL bytes)"},
  };
  for (const Case& c : cases) {
    for (Source source : {Source::kFile, Source::kPipe}) {
      FILE* file = source == Source::kFile ? fopen(write_temp_file(unique("decompress_kind"), c.bytes).c_str(), "r")
                                           : text_stream(c.bytes);
      ASSERT_NE(file, nullptr);
      table_stream_ptr stream(open_table_stream(file, "-"));
      // EXPECT_STREQ takes two null pointers as equal and null as different from any string, so
      // this also checks that text has no kind.
      EXPECT_STREQ(stream->binary_kind, c.kind) << c.bytes;
      EXPECT_STREQ(stream->name, "standard input");
      bool failed = true;
      EXPECT_EQ(all_text(stream->text, &failed), c.bytes);  // still read as it is
      stream.reset();
      fclose(file);
    }
  }
  // The first bytes of the text are looked at, not of the compressed data.
  FILE* file = text_stream(through("gzip -c", std::string("\x89PNG\r\n\x1a\n", 8)));
  // Two layers: the gzip data is decoded first, and the kind is told from what comes out. The
  // message then names both the format and the kind.
  table_stream_ptr stream(open_table_stream(file, "x.png.gz"));
  EXPECT_STREQ(stream->binary_kind, "a PNG image");
  EXPECT_EQ(not_a_table_message(stream.get()),
            "The gzip data of x.png.gz does not hold a tab-delimited table: it looks like a PNG image.");
  stream.reset();
  fclose(file);
}

TEST(TableStream, ReadersFailuresOnDamagedOrBinaryData) {
  // Gives the reader's fatal message, or an empty string when the table was read.
  auto message = [](const std::string& bytes, const char* name) {
    FILE* file = text_stream(bytes);
    table_stream_ptr stream(open_table_stream(file, name));
    std::string text = fatal_text([&] { rdb_matrix_ptr m(read_table_stream(FALSE, stream.get(), -1, -1, -1, -1)); });
    stream.reset();
    fclose(file);
    return text;
  };
  const std::string table = "c\ta\tb\nr1\t1\t2\nr2\t3\t4\n";
  for (const Form& form : kForms) {
    const std::string bytes = through(form.command, table);
    EXPECT_EQ(message(bytes, "t.cmp"), "") << form.name;
    EXPECT_EQ(message(bytes.substr(0, bytes.size() - 1), "t.cmp"), "FATAL: Error while reading the matrix: the " +
                                                                       std::string(form.format) +
                                                                       " data of t.cmp is corrupt or truncated.\n")
        << form.name;
    EXPECT_EQ(message(bytes.substr(0, bytes.size() - 1), "-"), "FATAL: Error while reading the matrix: the " +
                                                                   std::string(form.format) +
                                                                   " data of standard input is corrupt or truncated.\n")
        << form.name;
    // What the text holds is reported as for the plain text.
    EXPECT_EQ(message(through(form.command, "c\ta\tb\nr1\t1\n"), "t.cmp"),
              "FATAL: Line 0 didn't have enough fields in it. Expected 2 based on header, found only 1. If missing "
              "values were intended, it must be properly indicated (see documentation).\n")
        << form.name;
  }
  // Where the table ends early, the data after it is decoded to its checks.
  const std::string rest = "more\t1\n" + sample_text();
  for (const Form& form : kForms) {
    // The blank line ends the table. The row after it has one value where two are expected, so an
    // empty message shows that it was not parsed, while the missing last byte must still be
    // reported.
    std::string bytes = through(form.command, table + "\n" + rest);
    with_each_inflater(form, [&] {
      EXPECT_EQ(message(bytes, "t.cmp"), "") << form.name;
      EXPECT_EQ(message(bytes.substr(0, bytes.size() - 1), "t.cmp"), "FATAL: Error while reading the matrix: the " +
                                                                         std::string(form.format) +
                                                                         " data of t.cmp is corrupt or truncated.\n")
          << form.name;
    });
  }
  // A file that is no text fails for that reason; one that reads is read.
  EXPECT_EQ(message(std::string("PK\x03\x04\x14\0\ta\nr\t1\t2\n", 15), "book.xlsx"),
            "FATAL: The data in book.xlsx is not a tab-delimited table: it looks like a zip archive (a workbook such "
            "as .xlsx is one: save the sheet as tab-delimited text).\n");
  // The NUL after the blank line is of the sort that marks binary data, yet the table before it is
  // complete, so no failure is raised.
  EXPECT_EQ(message(std::string("c\ta\nr\t1\n\n\0", 10), "x"), "");
}

}  // namespace
