// Runs the whole program on arbitrary data with options chosen by the first
// bytes of the input (sizes kept small so that every run stays fast). The
// data also serves as the row-description file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "heatloom.h"

namespace {
// The first eight bytes, o[0] to o[7], choose the options, and several are used twice; the rest is
// the matrix text.
constexpr size_t kOptionBytes = 8;

std::string number(int value) { return std::to_string(value); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    ready = true;
  }
  if (size < kOptionBytes) return 0;
  const uint8_t* o = data;
  int fd = memfd_create("matrix", 0);
  if (fd < 0) return 0;
  if (write(fd, data + kOptionBytes, size - kOptionBytes) != static_cast<ssize_t>(size - kOptionBytes)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  std::vector<std::string> words = {"heatloom", "-data", path, "-verbose", "1"};
  std::string flags = "-";
  const char letters[] = "zbdsrcfel";
  for (int i = 0; i < 9; ++i)
    if ((o[0] | (o[1] << 8)) & (1 << i)) flags += letters[i];
  if (flags.size() > 1) words.push_back(flags);
  if (o[1] & 0x02) words.push_back("-discrete");
  if (o[1] & 0x04) words.insert(words.end(), {"-desctext", path});
  if (o[1] & 0x08) words.insert(words.end(), {"-title", "T"});
  if (o[1] & 0x10) words.insert(words.end(), {"-range", number(-(o[7] & 7)) + ":" + number(1 + (o[7] >> 3))});
  if (o[1] & 0x20) words.insert(words.end(), {"-minsize", number(o[6] + 1) + ":" + number(o[7] + 1)});
  if (o[1] & 0x40) words.insert(words.end(), {"-con", number((o[6] % 5) - 1)});
  words.insert(words.end(), {"-numcolors", number(2 + o[2] % 249)});
  words.insert(words.end(), {"-map", number(static_cast<int8_t>(o[3]) % 17)});
  words.insert(words.end(), {"-size", number(1 + o[4] % 12) + ":" + number(1 + o[5] % 12)});
  if (!(o[1] & 0x10)) words.insert(words.end(), {"-trim", number(o[6] % 51)});
  words.insert(words.end(), {"-startrow", number(o[7] % 3), "-startcol", number((o[7] >> 2) % 3)});
  if (o[7] & 0x80) words.insert(words.end(), {"-numr", number(o[6] % 4), "-numc", number(o[5] % 4)});

  // The program's own path: the library's entry point, which returns the
  // run's outcome and raises nothing.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  heatloom_options options;
  heatloom_options_init(&options);
  heatloom_result result{};
  heatloom_draw(nullptr, static_cast<int>(argv.size()) - 1, argv.data() + 1, &options, &result);
  heatloom_result_free(&result);
  close(fd);
  return 0;
}
