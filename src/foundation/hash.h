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

// New table of exactly size slots, owned by the caller.
HASHTABLE_T* inittable(int size);
int hash(const char* key, int keylength, HASHTABLE_T* hashtable);
BOOLEAN_T isActive(HASHTABLE_T* hashtable, int position);
int findPos(const char* key, int keylength, HASHTABLE_T* hashtable);
// The pointer stored with key, or null.
void* find(HASHTABLE_T* hashtable, const char* key);
// The slot holding key, or -1.
int findindex(HASHTABLE_T* hashtable, const char* key);
BOOLEAN_T insert(HASHTABLE_T* hashtable, const char* key, void* value);
void rehash(HASHTABLE_T* hashtable);
// Releases the table; the stored pointers are left alone. Null is ignored.
void freetable(HASHTABLE_T* hashtable);
