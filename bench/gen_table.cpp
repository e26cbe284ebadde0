// gen_table ROWS COLS SEED PATH
// Writes a labelled table for the whole-program benchmark: a corner string,
// column names S0001..., row names GENE000001..., values with 4 significant
// digits and 1 % of the fields empty (missing). The same arguments give the
// same bytes on every machine: the values come from a seeded xorshift and are
// formatted with integer arithmetic only.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct rng_t {
  uint64_t state;  // xorshift64*, never 0
};

uint64_t next(rng_t* rng) {
  rng->state ^= rng->state >> 12;
  rng->state ^= rng->state << 25;
  rng->state ^= rng->state >> 27;
  return rng->state * 2685821657736338717ull;
}

// Uniform in [0, n).
uint32_t below(rng_t* rng, uint32_t n) { return static_cast<uint32_t>((next(rng) >> 32) % n); }

// Appends sign * digits * 10^-decimals, digits having 4 significant digits
// (1000..9999), e.g. 3142 with 3 decimals is "3.142", with 5 "0.03142".
void append_value(std::string* line, bool negative, uint32_t digits, int decimals) {
  char text[16];
  int length = 0;
  if (negative) text[length++] = '-';
  char reversed[12];
  int count = 0;
  for (uint32_t d = digits; d != 0; d /= 10) reversed[count++] = static_cast<char>('0' + d % 10);
  while (count <= decimals) reversed[count++] = '0';  // leading zeros of 0.0xxxx
  for (int i = count - 1; i >= 0; --i) {
    text[length++] = reversed[i];
    if (i == decimals && i != 0) text[length++] = '.';
  }
  line->append(text, static_cast<size_t>(length));
}

bool parse_count(const char* text, long max, long* value) {
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 1 || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 0;
  long cols = 0;
  long seed = 0;
  if (argc != 5 || !parse_count(argv[1], 999999, &rows) || !parse_count(argv[2], 9999, &cols) ||
      !parse_count(argv[3], 2147483647, &seed)) {
    fprintf(stderr, "usage: gen_table ROWS COLS SEED PATH (rows < 10^6, cols < 10^4, seed >= 1)\n");
    return 2;
  }
  FILE* out = fopen(argv[4], "wb");
  if (out == nullptr) {
    fprintf(stderr, "gen_table: cannot open %s: %s\n", argv[4], strerror(errno));
    return 1;
  }
  rng_t rng{static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ull | 1};

  std::string line = "GENE_ID";
  char name[32];
  for (long c = 1; c <= cols; ++c) {
    snprintf(name, sizeof name, "\tS%04ld", c);
    line += name;
  }
  line += '\n';
  bool ok = fwrite(line.data(), 1, line.size(), out) == line.size();

  // Expression-like values: a level per row and per column plus noise sets
  // the magnitude (10.00-99.99, 1.000-9.999 or 0.1000-0.9999), so that the
  // picture has bands as real tables do.
  std::string col_level(static_cast<size_t>(cols), '\0');
  for (long c = 0; c < cols; ++c) col_level[static_cast<size_t>(c)] = static_cast<char>(below(&rng, 5));
  for (long r = 1; r <= rows && ok; ++r) {
    snprintf(name, sizeof name, "GENE%06ld", r);
    line.assign(name);
    const uint32_t row_level = below(&rng, 5);
    for (long c = 0; c < cols; ++c) {
      line += '\t';
      const uint64_t bits = next(&rng);
      if ((bits >> 40) % 100 == 0) continue;  // missing: an empty field
      const uint32_t digits = 1000 + static_cast<uint32_t>((bits >> 8) % 9000);
      const bool negative = (bits >> 1) % 3 == 0;
      const int level = static_cast<int>(row_level) + col_level[static_cast<size_t>(c)];  // 0..8
      const int decimals = 2 + (level + static_cast<int>((bits >> 4) % 3)) / 4;           // 2..4
      append_value(&line, negative, digits, decimals);
    }
    line += '\n';
    ok = fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  if (fclose(out) != 0 || !ok) {
    fprintf(stderr, "gen_table: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
