// String-keyed open-addressing hash table (quadratic probing) mapping keys to
// pointers the caller owns. Grows to the next prime above twice its size when
// more than half full.
#pragma once

#include "foundation/string-list.h"
#include "foundation/utils.h"

struct hashtable_t {
  int table_size;       // number of slots
  void** table;         // data per slot; null when free
  STRING_LIST_T* keys;  // table_size strings: the key, or "" in free slots
  BOOLEAN_T* usage;     // TRUE where a key has been stored
  int num_items;        // distinct keys stored
};
using HASHTABLE_T = hashtable_t;

// New empty table of exactly size slots (size >= 1, else fatal), owned by the
// caller; release with freetable.
HASHTABLE_T* inittable(int size);
// Slot 0..table_size-1 for the first keylength bytes of key (bytes signed,
// h = 37h + c with 32-bit wrap-around).
int hash(const char* key, int keylength, HASHTABLE_T* hashtable);
// TRUE when position is a slot whose pointer is not null and whose usage flag
// is set; FALSE for a position outside the table.
BOOLEAN_T isActive(HASHTABLE_T* hashtable, int position);
// The slot holding key, or the free slot where it would be stored. Probes
// h+1, h+4, h+9 ... and, should those all be taken (table sizes that are not
// prime), the remaining slots in order.
int findPos(const char* key, int keylength, HASHTABLE_T* hashtable);
// The pointer stored with key, or null when key is absent (or null).
void* find(HASHTABLE_T* hashtable, const char* key);
// Stores value under a copy of key (replacing an equal key's pointer) and
// grows the table past half load; returns TRUE. A null value leaves the key
// absent. Fatal for a null key.
BOOLEAN_T insert(HASHTABLE_T* hashtable, const char* key, void* value);
// Grows the table in place to nextPrime(2 * table_size) slots; the record
// keeps its identity, slot numbers change.
void rehash(HASHTABLE_T* hashtable);
// Releases the table; the stored pointers are left alone. Null is ignored.
void freetable(HASHTABLE_T* hashtable);

// Helpers the run never calls.
// The slot holding key, or -1; valid until the next insertion.
int findindex(HASHTABLE_T* hashtable, const char* key);
// The table's array of stored pointers (owned by the table).
void** getTablePtr(HASHTABLE_T* hashtable);
// New 17389-slot table of the list's keys with data[i] as key i's pointer
// (with null data, i itself as a pointer value); null for an empty list.
HASHTABLE_T* createHashTable(STRING_LIST_T* keys, void** data);
// Warns "key\tvalue\n" for every used slot with a
// non-empty key, the values read as strings; fatal when a key cannot be
// found again.
void printHash(HASHTABLE_T* hashtable);
