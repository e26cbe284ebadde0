#include "foundation/hash.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/primes.h"

namespace {

constexpr int kCreatedTableSize = 17389;

using table_ptr = owned<HASHTABLE_T, freetable>;

int key_length(const char* key) {
  size_t length = strlen(key);
  if (length > static_cast<size_t>(INT_MAX)) die("Hash key of %zu bytes is too long.", length);
  return static_cast<int>(length);
}

BOOLEAN_T holds_or_free(int position, const char* key, HASHTABLE_T* hashtable) {
  return !isActive(hashtable, position) || strcmp(hashtable->keys->strings[position], key) == 0;
}

}  // namespace

HASHTABLE_T* inittable(int size) {
  if (size < 1) die("Cannot create a hash table of %d slots.", size);
  table_ptr hashtable(static_cast<HASHTABLE_T*>(mycalloc(1, sizeof(HASHTABLE_T))));
  hashtable->table_size = size;
  hashtable->table = static_cast<void**>(mycalloc(static_cast<size_t>(size), sizeof(void*)));
  hashtable->usage = static_cast<BOOLEAN_T*>(mycalloc(static_cast<size_t>(size), sizeof(BOOLEAN_T)));
  hashtable->keys = new_string_list();
  for (int i = 0; i < size; i++) add_string("", hashtable->keys);
  hashtable->num_items = 0;
  return hashtable.release();
}

int hash(const char* key, int keylength, HASHTABLE_T* hashtable) {
  // Unsigned arithmetic wraps like the 32-bit two's-complement sum without
  // signed overflow; each byte counts as a signed 8-bit value.
  uint32_t h = 0;
  for (int i = 0; i < keylength; i++) {
    h = 37u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
  }
  int32_t signed_h = static_cast<int32_t>(h);
  int32_t position = signed_h % hashtable->table_size;
  if (position < 0) position += hashtable->table_size;
  return position;
}

BOOLEAN_T isActive(HASHTABLE_T* hashtable, int position) {
  if (position < 0 || position >= hashtable->table_size) return FALSE;
  return hashtable->table[position] != nullptr && hashtable->usage[position] ? TRUE : FALSE;
}

int findPos(const char* key, int keylength, HASHTABLE_T* hashtable) {
  const int64_t size = hashtable->table_size;
  const int64_t start = hash(key, keylength, hashtable);
  // h + i*i for i = 0 .. size-1 visits every slot the quadratic sequence can
  // ever reach; with a prime size at half load a free one comes early.
  int64_t position = start;
  for (int64_t collisions = 0;;) {
    if (holds_or_free(static_cast<int>(position), key, hashtable)) return static_cast<int>(position);
    if (++collisions >= size) break;
    position = (position + 2 * collisions - 1) % size;
  }
  // Other sizes can leave the quadratic slots all taken: scan the rest in
  // order. The table grows at half load, so a free slot exists.
  for (int64_t step = 0; step < size; step++) {
    position = (start + step) % size;
    if (holds_or_free(static_cast<int>(position), key, hashtable)) return static_cast<int>(position);
  }
  die("Hash table of %d slots has no free slot.", hashtable->table_size);
}

void* find(HASHTABLE_T* hashtable, const char* key) {
  if (key == nullptr) return nullptr;
  int position = findPos(key, key_length(key), hashtable);
  return isActive(hashtable, position) ? hashtable->table[position] : nullptr;
}

int findindex(HASHTABLE_T* hashtable, const char* key) {
  if (key == nullptr) return -1;
  int position = findPos(key, key_length(key), hashtable);
  return isActive(hashtable, position) ? position : -1;
}

BOOLEAN_T insert(HASHTABLE_T* hashtable, const char* key, void* value) {
  if (key == nullptr) die("Attempted to insert a null key into a hash table.");
  int position = findPos(key, key_length(key), hashtable);
  if (!isActive(hashtable, position)) hashtable->num_items++;
  hashtable->table[position] = value;
  hashtable->usage[position] = TRUE;
  set_nth_string(key, position, hashtable->keys);
  if (hashtable->num_items > hashtable->table_size / 2) rehash(hashtable);
  return TRUE;
}

void rehash(HASHTABLE_T* hashtable) {
  if (hashtable->table_size > INT_MAX / 2) {
    die_memory("Memory exhausted.  Cannot grow a hash table of %d slots.", hashtable->table_size);
  }
  table_ptr grown(inittable(nextPrime(2 * hashtable->table_size)));
  for (int i = 0; i < hashtable->table_size; i++) {
    const char* key = hashtable->keys->strings[i];
    if (key[0] != '\0' && isActive(hashtable, i)) insert(grown.get(), key, hashtable->table[i]);
  }
  // The record keeps its identity and its num_items; the old arrays leave
  // with the temporary record.
  std::swap(hashtable->table_size, grown->table_size);
  std::swap(hashtable->table, grown->table);
  std::swap(hashtable->keys, grown->keys);
  std::swap(hashtable->usage, grown->usage);
}

void freetable(HASHTABLE_T* hashtable) {
  if (hashtable == nullptr) return;
  free(hashtable->table);
  free(hashtable->usage);
  free_string_list(hashtable->keys);
  free(hashtable);
}

void** getTablePtr(HASHTABLE_T* hashtable) { return hashtable->table; }

HASHTABLE_T* createHashTable(STRING_LIST_T* keys, void** data) {
  int count = get_num_strings(keys);
  if (count == 0) return nullptr;
  table_ptr hashtable(inittable(kCreatedTableSize));
  for (int i = 0; i < count; i++) {
    // Without data a key's value is its index, held in the pointer itself.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    void* value = data != nullptr ? data[i] : reinterpret_cast<void*>(static_cast<intptr_t>(i));
    insert(hashtable.get(), get_nth_string(i, keys), value);
  }
  return hashtable.release();
}

void printHash(HASHTABLE_T* hashtable) {
  for (int i = 0; i < hashtable->table_size; i++) {
    const char* key = hashtable->keys->strings[i];
    if (!hashtable->usage[i] || key[0] == '\0') continue;
    if (findindex(hashtable, key) == -1) die("Could not find value for %s\n", key);
    // A stale slot of a key stored again elsewhere may hold null.
    const char* value = hashtable->table[i] != nullptr ? static_cast<const char*>(hashtable->table[i]) : "(null)";
    warn("%s\t%s\n", key, value);
  }
}
