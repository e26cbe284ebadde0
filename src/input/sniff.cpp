// The magic numbers of the compressed formats read, and of files that are
// often given by mistake for a table.
#include "input/sniff.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/utils.h"

namespace decompress {
namespace {

bool starts_with(const unsigned char* bytes, size_t size, std::string_view magic) {
  return size >= magic.size() && memcmp(bytes, magic.data(), magic.size()) == 0;
}

}  // namespace

const char* format_name(Format format) {
  switch (format) {
    case Format::kGzip:
      return "gzip";
    case Format::kZstd:
      return "zstd";
    case Format::kXz:
      return "xz";
    case Format::kBzip2:
      return "bzip2";
    case Format::kPlain:
      break;
  }
  return nullptr;
}

Format recognise(const unsigned char* bytes, size_t size) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, size, "\x1f\x8b\x08"sv)) return Format::kGzip;
  if (starts_with(bytes, size, "\x28\xb5\x2f\xfd"sv)) return Format::kZstd;
  // A skippable frame (magic 0x184D2A50 to 0x184D2A5F) may come first.
  if (size >= 4 && (bytes[0] & 0xf0) == 0x50 && starts_with(bytes + 1, size - 1, "\x2a\x4d\x18"sv))
    return Format::kZstd;
  if (starts_with(bytes, size,
                  "\xfd"
                  "7zXZ\0"sv))
    return Format::kXz;
  // "BZh" and the block size, then the end of an empty stream, or a first
  // block: its magic, a check and the start of a pointer below 2^20, which
  // puts a byte of 0 to 7 (the top bit apart) where text never has one.
  // Text could begin with the first ten bytes alone.
  if (size >= 10 && starts_with(bytes, size, "BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9') {
    if (starts_with(bytes + 4, size - 4, "\x17\x72\x45\x38\x50\x90"sv)) return Format::kBzip2;
    if (size >= 15 && starts_with(bytes + 4, size - 4, "\x31\x41\x59\x26\x53\x59"sv) && (bytes[14] & 0x78) == 0)
      return Format::kBzip2;
  }
  return Format::kPlain;
}

const char* binary_kind(const unsigned char* bytes, size_t size) {
  using namespace std::string_view_literals;
  struct Magic {
    size_t offset;
    std::string_view bytes;
    const char* kind;
  };
  static const Magic kMagics[] = {
      {0, "\x89PNG\r\n\x1a\n"sv, "a PNG image"},
      {0, "\xff\xd8\xff"sv, "a JPEG image"},
      {0, "GIF87a"sv, "a GIF image"},
      {0, "GIF89a"sv, "a GIF image"},
      {0, "II*\0"sv, "a TIFF image"},
      {0, "MM\0*"sv, "a TIFF image"},
      {0, "%PDF-"sv, "a PDF document"},
      {0, "PK\x03\x04"sv, "a zip archive (a workbook such as .xlsx is one: save the sheet as tab-delimited text)"},
      {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv,
       "an old-style Office document such as .xls (save the sheet as "
       "tab-delimited text)"},
      {0, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {0,
       "\x7f"
       "ELF"sv,
       "a program"},
      {0, "SQLite format 3\0"sv, "an SQLite database"},
      {0, "PAR1"sv, "a Parquet file"},
      {0, "ARROW1"sv, "an Arrow file"},
      {0, "\x93NUMPY"sv, "a NumPy array"},
      {0, "BAM\x01"sv, "a BAM alignment file"},
      {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
      {0, "Rar!\x1a\x07"sv, "a RAR archive"},
      {0, "\x04\x22\x4d\x18"sv, "LZ4 data (decompress it first)"},
      {0, "\x1f\x9d"sv, "compress (.Z) data (decompress it first)"},
      {0, "LZIP"sv, "lzip data (decompress it first)"},
      {257, "ustar"sv, "a tar archive"},
      {0, "\xff\xfe"sv, "UTF-16 text (save the table as UTF-8 text)"},
      {0, "\xfe\xff"sv, "UTF-16 text (save the table as UTF-8 text)"},
  };
  for (const Magic& magic : kMagics) {
    if (size > magic.offset && starts_with(bytes + magic.offset, size - magic.offset, magic.bytes)) return magic.kind;
  }
  if (memchr(bytes, '\0', size) != nullptr) return "binary data (it holds NUL bytes)";
  return nullptr;
}

head_t look_at_head(FILE* source) {
  head_t head;
  head.bytes.resize(kHeadBytes);
  int fd = fileno(source);
  off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  ssize_t peeked = at >= 0 ? pread_fully(fd, head.bytes.data(), kHeadBytes, at) : -1;
  if (peeked >= 0) {
    head.got = static_cast<size_t>(peeked);
  } else {
    head.got = read_fully(head.bytes.data(), kHeadBytes, source);
    head.taken = true;
    if (head.got < kHeadBytes && ferror(source)) head.error = errno != 0 ? errno : EIO;
  }
  return head;
}

}  // namespace decompress
