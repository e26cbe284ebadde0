// Many arrays of one length carved from one allocation, without a block
// header per array: the rows of a matrix read from a file.
#pragma once

#include <cstddef>

#include "foundation/array.h"

// Every array handed out is an
// ordinary one that free_array releases; the slab goes when its last array
// and its creator have let go of it. Slabs of 2 MiB and more
// are mapped on 2 MiB boundaries and may be backed by large pages; the
// memory is touched first by whichever thread fills each array.
struct array_slab_t;
// A slab with room for count arrays of num_items values, owned by the caller
// (release_array_slab); null when memory is short. Never ends the run, so
// that a parsing thread may call it.
array_slab_t* try_allocate_array_slab(size_t count, int num_items);
// Array index of the slab (index < count, each handed out at most once),
// owned by the caller: its record is set up, its values are not.
ARRAY_T* slab_array(size_t index, array_slab_t* slab);
// The arrays of a slab lie one after the other: array index + 1 of the slab
// starts just after the values of array index.
inline ARRAY_T* next_slab_array(ARRAY_T* array) {
  return reinterpret_cast<ARRAY_T*>(inline_items(array) + array->num_items);
}
// Drops the creator's hold, with that of every array not handed out;
// handed is how many were. Null is ignored.
void release_array_slab(array_slab_t* slab, size_t handed);
// For a creator that shares the slab out: drops the holds of count arrays
// that are counted as handed out but never were. Whoever forgoes them must
// not hand them out afterwards.
void forgo_slab_arrays(size_t count, array_slab_t* slab);

// For free_array: releases an array carved from a slab (slab_offset != 0).
void release_slab_array(ARRAY_T* array);
