// The parallel reader against the plain loop. Each input is read on one
// thread and then on 2, 3 or 8 (the input picks), through one of the streams
// users give: a
// regular file (a memfd, read in pieces on the team), a pipe, gzip in one or
// many members, zstd, xz or bzip2 (made here with the libraries), or memory;
// with the reader's sizes and limits scaled down (set_rdb_scale) so that a
// few hundred bytes cross every batch, piece and limit edge, or with blocks
// of a few bytes; and with allocations refused at a point the input picks.
// Any difference in the matrix (bit for bit), the names, the fatal text or
// where a file is left is a crash, except that a run whose allocations were
// refused may say "Memory exhausted." instead (std::bad_alloc counts as that
// message, as the program's main reports it).
//
// Input: options (as in the reader's own target), the stream and scale, the
// threads, the refusal, then the text.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "compress_forms.h"
#include "foundation/threads.h"
#include "foundation/utils.h"
#include "input/decompress.h"
#include "input/rdb-matrix.h"
#include "record_text.h"

namespace {

using fuzz_forms::record_text;

enum class Source { kFile, kPipe, kMemory, kGzip, kGzipMembers, kZstd, kXz, kBzip2 };
constexpr int kSources = 8;
constexpr int kScales[] = {0, 6, 10, 13, 15, 16, 17, 17};
constexpr size_t kBlocks[] = {0, 0, 1, 7};

constexpr int kThreads[] = {2, 3, 8, 8};

struct Setup {
  uint8_t options;
  int threads;
  Source source;
  int scale;
  size_t block;
  long refuse_at;    // the allocation refused (counted from 0), or -1
  bool refuse_from;  // and every one after it
};

std::atomic<long> allocations{0};
std::atomic<long> refuse_at{-1};
std::atomic<bool> refuse_from{false};

bool refuse(size_t) {
  const long n = allocations.fetch_add(1, std::memory_order_relaxed);
  const long at = refuse_at.load(std::memory_order_relaxed);
  return at >= 0 && (n == at || (refuse_from.load(std::memory_order_relaxed) && n > at));
}

// The bytes of the stream, compressed as the source says.
std::string stream_bytes(Source source, const std::string& text) {
  switch (source) {
    case Source::kGzip:
      return fuzz_forms::gzip(text, text.size() + 1);
    case Source::kGzipMembers:
      return fuzz_forms::gzip(text, 1 + text.size() / 3);
    case Source::kZstd:
      return fuzz_forms::zstd(text, 1 + text.size() / 2);
    case Source::kXz:
      return fuzz_forms::xz(text);
    case Source::kBzip2:
      return fuzz_forms::bzip2(text);
    default:
      return text;
  }
}

// A stream over the bytes: a memfd for files and compressed forms, a pipe
// (the bytes fit in its buffer), or memory.
FILE* open_bytes(Source source, const std::string& bytes) {
  if (source == Source::kMemory)
    return bytes.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  if (source == Source::kPipe && bytes.size() < 65536) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) __builtin_trap();
    close(fds[1]);
    return fdopen(fds[0], "r");
  }
  int fd = memfd_create("fuzz_reader_parallel", 0);
  if (fd < 0) return nullptr;
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) __builtin_trap();
  lseek(fd, 0, SEEK_SET);
  return fdopen(fd, "r");
}

std::string outcome(const Setup& setup, const std::string& bytes, int threads, bool refused) {
  set_thread_count(threads);
  set_rdb_scale(setup.scale);
  set_rdb_block_size(setup.block);
  allocations = 0;
  refuse_at = refused ? setup.refuse_at : -1;
  refuse_from = setup.refuse_from;
  FILE* stream = open_bytes(setup.source, bytes);
  if (stream == nullptr) return "no stream";
  const uint8_t o = setup.options;
  const int colstoread = (o >> 1) & 3 ? (o >> 1) & 3 : -1;
  std::string out;
  try {
    if (setup.source >= Source::kGzip) {
      table_stream_ptr table(open_table_stream(stream, "-"));
      rdb_matrix_ptr rdb(read_table_stream(o & 1, table.get(), -1, colstoread, (o >> 3) & 3, (o >> 5) & 3));
      out = record_text(rdb.get());
    } else {
      rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(o & 1, stream, -1, colstoread, (o >> 3) & 3, (o >> 5) & 3));
      out = record_text(rdb.get());
      if (setup.source != Source::kPipe) out += "|at " + std::to_string(ftell(stream));
    }
  } catch (const fatal_error& error) {
    out = error.what();
  } catch (const std::bad_alloc&) {
    out = kMemoryExhaustedText;  // as the program's main reports it
  }
  fclose(stream);
  refuse_at = -1;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_rdb_allocation_refusal(refuse);
  if (size < 4) return 0;
  Setup setup{};
  setup.options = data[0];
  setup.source = static_cast<Source>(data[1] % kSources);
  setup.scale = kScales[(data[1] >> 3) & 7];
  setup.block = kBlocks[data[1] >> 6];
  setup.threads = kThreads[data[2] & 3];
  setup.refuse_from = (data[2] & 4) != 0;
  setup.refuse_at = data[3] == 0 ? -1 : data[3] - 1;
  const std::string bytes = stream_bytes(setup.source, std::string(reinterpret_cast<const char*>(data + 4), size - 4));

  const std::string expected = outcome(setup, bytes, 1, false);
  static const std::string kMemory = "FATAL: Memory exhausted.";
  const bool refused = setup.refuse_at >= 0;
  for (int threads : {1, setup.threads}) {
    if (threads == 1 && !refused) continue;
    const std::string got = outcome(setup, bytes, threads, refused);
    if (got != expected && !(refused && got.rfind(kMemory, 0) == 0)) {
      fprintf(stderr, "different result at %d threads (source %d, scale %d, blocks of %zu, refusal %ld%s)\n", threads,
              static_cast<int>(setup.source), setup.scale, setup.block, setup.refuse_at,
              setup.refuse_from ? " on" : "");
      __builtin_trap();
    }
  }
  set_thread_count(0);
  set_rdb_scale(0);
  set_rdb_block_size(0);
  set_rdb_allocation_refusal(nullptr);
  return 0;
}
