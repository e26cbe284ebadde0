// floor FILE > out.png
// The yardstick of the whole-program benchmark: the least work a heatmap of a
// labelled table needs, on one core. Reads the table in blocks, converts the
// fields with std::from_chars (an empty or unreadable field is missing), maps
// the values between their minimum and maximum to 64 colours (missing to a
// 65th), and deflates 2x2-pixel cells, one byte per pixel, with zlib level 6
// into a palette PNG on standard output.
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kColours = 64;
constexpr int kMissing = kColours;  // palette index of a missing value
constexpr int kCell = 2;            // cell width and height in pixels

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  exit(1);
}

struct table_t {
  size_t cols = 0;                                        // values per row, from the header
  size_t rows = 0;                                        // data rows read
  std::vector<double> values;                             // rows x cols, NaN when missing
  double min = std::numeric_limits<double>::infinity();   // of the finite values
  double max = -std::numeric_limits<double>::infinity();  // of the finite values
};

// One line without its newline: the header sets the column count, every
// other line is a row name and up to cols values.
void parse_line(std::string_view line, bool* header_seen, table_t* table) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!*header_seen) {
    *header_seen = true;
    for (char ch : line) table->cols += ch == '\t';
    if (table->cols == 0) fail("the header has no columns");
    return;
  }
  size_t pos = line.find('\t');
  if (pos == std::string_view::npos) pos = line.size();
  const char* field = line.data() + pos;
  const char* end = line.data() + line.size();
  for (size_t c = 0; c < table->cols; ++c) {
    double value = std::numeric_limits<double>::quiet_NaN();
    if (field < end) {
      ++field;  // the tab
      const char* stop = static_cast<const char*>(memchr(field, '\t', static_cast<size_t>(end - field)));
      if (stop == nullptr) stop = end;
      double parsed = 0;
      auto [ptr, ec] = std::from_chars(field, stop, parsed);
      if (ec == std::errc() && ptr == stop && std::isfinite(parsed)) {
        value = parsed;
        if (parsed < table->min) table->min = parsed;
        if (parsed > table->max) table->max = parsed;
      }
      field = stop;
    }
    table->values.push_back(value);
  }
  ++table->rows;
}

table_t read_table(FILE* in) {
  table_t table;
  bool header_seen = false;
  std::vector<char> block(size_t{1} << 20);
  std::string carry;  // a line cut by the end of a block
  size_t got = 0;
  while ((got = fread(block.data(), 1, block.size(), in)) > 0) {
    const char* start = block.data();
    const char* end = start + got;
    while (start < end) {
      const char* nl = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(end - start)));
      if (nl == nullptr) {
        carry.append(start, end);
        break;
      }
      if (carry.empty()) {
        parse_line(std::string_view(start, static_cast<size_t>(nl - start)), &header_seen, &table);
      } else {
        carry.append(start, nl);
        parse_line(carry, &header_seen, &table);
        carry.clear();
      }
      start = nl + 1;
    }
  }
  if (ferror(in)) fail("cannot read the table");
  if (!carry.empty()) parse_line(carry, &header_seen, &table);
  if (table.rows == 0) fail("the table has no rows");
  return table;
}

constexpr size_t kIdatSize = size_t{1} << 18;  // deflated bytes per IDAT chunk

struct png_out_t {
  FILE* out;                  // where the chunks go
  std::vector<uint8_t> data;  // kIdatSize bytes, the first `used` deflated and not yet written
  size_t used;                // bytes of data filled
};

void store_u32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void write_chunk(FILE* out, const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8];
  store_u32(head, static_cast<uint32_t>(size));
  memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));  // crc32 of null is 0, not crc
  uint8_t tail[4];
  store_u32(tail, static_cast<uint32_t>(crc));
  if (fwrite(head, 1, sizeof head, out) != sizeof head || (size != 0 && fwrite(data, 1, size, out) != size) ||
      fwrite(tail, 1, sizeof tail, out) != sizeof tail) {
    fail("cannot write the image");
  }
}

void deflate_into(z_stream* stream, const uint8_t* bytes, size_t size, int flush, png_out_t* png) {
  stream->next_in = const_cast<Bytef*>(bytes);
  stream->avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  do {
    stream->next_out = png->data.data() + png->used;
    stream->avail_out = static_cast<uInt>(kIdatSize - png->used);
    status = deflate(stream, flush);
    if (status == Z_STREAM_ERROR) fail("deflate failed");
    png->used = kIdatSize - stream->avail_out;
    if (png->used == kIdatSize) {
      write_chunk(png->out, "IDAT", png->data.data(), png->used);
      png->used = 0;
    }
  } while (stream->avail_in != 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

void write_png(const table_t& table, FILE* out) {
  const uint64_t width = uint64_t{table.cols} * kCell;
  const uint64_t height = uint64_t{table.rows} * kCell;
  if (width > 0x7fffffff || height > 0x7fffffff) fail("the image is too large");

  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (fwrite(signature, 1, sizeof signature, out) != sizeof signature) fail("cannot write the image");
  uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0, 0, 0};  // 8-bit palette, no interlace
  store_u32(header, static_cast<uint32_t>(width));
  store_u32(header + 4, static_cast<uint32_t>(height));
  write_chunk(out, "IHDR", header, sizeof header);
  std::vector<uint8_t> palette;
  for (int i = 0; i < kColours; ++i) {  // blue to red
    palette.push_back(static_cast<uint8_t>(255 * i / (kColours - 1)));
    palette.push_back(0);
    palette.push_back(static_cast<uint8_t>(255 - 255 * i / (kColours - 1)));
  }
  palette.insert(palette.end(), {128, 128, 128});  // missing
  write_chunk(out, "PLTE", palette.data(), palette.size());

  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK) fail("deflateInit failed");
  png_out_t png{out, std::vector<uint8_t>(kIdatSize), 0};
  const double range = table.max - table.min;
  const double scale = range > 0 ? kColours / range : 0;
  std::vector<uint8_t> scanline(1 + width, 0);  // filter type 0, then the pixels
  const double* values = table.values.data();
  for (size_t r = 0; r < table.rows; ++r) {
    uint8_t* pixel = scanline.data() + 1;
    for (size_t c = 0; c < table.cols; ++c) {
      const double value = *values++;
      int index = kMissing;
      if (!std::isnan(value)) {  // finite, min <= value <= max: 0 <= value * scale <= 64
        index = static_cast<int>((value - table.min) * scale);
        if (index >= kColours) index = kColours - 1;
      }
      for (int x = 0; x < kCell; ++x) *pixel++ = static_cast<uint8_t>(index);
    }
    for (int y = 0; y < kCell; ++y) deflate_into(&stream, scanline.data(), scanline.size(), Z_NO_FLUSH, &png);
  }
  deflate_into(&stream, nullptr, 0, Z_FINISH, &png);
  deflateEnd(&stream);
  if (png.used != 0) write_chunk(out, "IDAT", png.data.data(), png.used);
  write_chunk(out, "IEND", nullptr, 0);
  if (fflush(out) != 0 || ferror(out)) fail("cannot write the image");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor FILE > out.png\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == nullptr) fail("cannot open the table");
  const table_t table = read_table(in);
  fclose(in);
  write_png(table, stdout);
  return 0;
}
