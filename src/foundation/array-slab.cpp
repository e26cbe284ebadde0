// The slab allocator of arrays: one allocation holds many arrays of one
// length, each released on its own; the slab goes with the last of them.
#include "foundation/array-slab.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

struct array_slab_t {
  std::atomic<size_t> holds;  // arrays not yet released, and the creator's
  size_t bytes;               // the whole allocation, header included
  size_t count;               // arrays it has room for
  size_t stride;              // bytes per array: record and values
  int num_items;              // values per array
  bool mapped;                // mapped on its own (munmap) or from malloc
};

namespace {

// The header takes a cache line, so the first record starts on one.
constexpr size_t kSlabHeader = 64;
static_assert(sizeof(array_slab_t) <= kSlabHeader);
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kSmallPage = size_t{4} << 10;

size_t round_up(size_t value, size_t step) { return (value + step - 1) / step * step; }

// bytes on a 2 MiB boundary, the surplus of the mapping given back at once,
// so that only the address space used stays reserved. Null when refused.
void* map_aligned(size_t bytes) {
  if (bytes > SIZE_MAX - kLargePage) return nullptr;
  const size_t span = bytes + kLargePage;
  void* base = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    // Close to an address-space limit, the surplus may be what is missing.
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
  }
  char* start = static_cast<char*>(base);
  const size_t lead = (kLargePage - reinterpret_cast<uintptr_t>(start) % kLargePage) % kLargePage;
  if (lead > 0) munmap(start, lead);
  char* slab = start + lead;
  if (span > lead + bytes) munmap(slab + bytes, span - lead - bytes);
  // Large pages where the system offers them on request; only a hint.
  madvise(slab, bytes, MADV_HUGEPAGE);
  return slab;
}

void drop_holds(array_slab_t* slab, size_t holds) {
  if (slab->holds.fetch_sub(holds, std::memory_order_acq_rel) != holds) return;
  const bool mapped = slab->mapped;
  const size_t bytes = slab->bytes;
  slab->~array_slab_t();
  if (mapped) {
    munmap(slab, bytes);
  } else {
    free(slab);
  }
}

}  // namespace

array_slab_t* try_allocate_array_slab(size_t count, int num_items) {
  if (num_items < 0) return nullptr;
  const size_t stride = sizeof(ARRAY_T) + static_cast<size_t>(num_items) * sizeof(double);
  if (count > (SIZE_MAX - kSlabHeader) / stride) return nullptr;
  size_t bytes = kSlabHeader + count * stride;
  // A record finds its slab from its offset, counted in 8-byte units.
  if (bytes / sizeof(double) > UINT32_MAX) return nullptr;
  void* memory = nullptr;
  bool mapped = bytes >= kLargePage;
  if (mapped) {
    bytes = round_up(bytes, kSmallPage);
    memory = map_aligned(bytes);
  } else {
    memory = malloc(bytes);
  }
  if (memory == nullptr) return nullptr;
  auto* slab = new (memory) array_slab_t;
  slab->holds.store(count + 1, std::memory_order_relaxed);
  slab->bytes = bytes;
  slab->count = count;
  slab->stride = stride;
  slab->num_items = num_items;
  slab->mapped = mapped;
  return slab;
}

ARRAY_T* slab_array(size_t index, array_slab_t* slab) {
  const size_t offset = kSlabHeader + index * slab->stride;
  auto* array = reinterpret_cast<ARRAY_T*>(reinterpret_cast<char*>(slab) + offset);
  array->num_items = slab->num_items;
  array->slab_offset = static_cast<uint32_t>(offset / sizeof(double));
  array->key = 0.0;
  array->items = inline_items(array);
  return array;
}

void release_array_slab(array_slab_t* slab, size_t handed) {
  if (slab == nullptr) return;
  drop_holds(slab, slab->count - std::min(handed, slab->count) + 1);
}

void forgo_slab_arrays(size_t count, array_slab_t* slab) {
  if (count > 0) drop_holds(slab, count);
}

void release_slab_array(ARRAY_T* array) {
  char* start = reinterpret_cast<char*>(array) - size_t{array->slab_offset} * sizeof(double);
  drop_holds(reinterpret_cast<array_slab_t*>(start), 1);
}
