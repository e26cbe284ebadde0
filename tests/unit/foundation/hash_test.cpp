/*
 * Pins down the string-keyed hash table and the prime helpers: hash values, probing order, growth
 * points, printing and building a table from a string list. Tests insert pointers under text keys,
 * then look at both the lookup functions and the table's own fields, since slot numbers and item
 * counts are part of the expected behaviour. The table and list pointers own their objects and
 * release them with the matching free function at the end of a test.
 */
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "foundation/primes.h"
#include "support/test_support.h"

namespace {

using table_ptr = owned<HASHTABLE_T, freetable>;
using list_ptr = owned<STRING_LIST_T, free_string_list>;

// Distinct non-null pointers to store.
std::vector<int> storage(2000);
// The tests compare these pointers and do not read through them, so distinct addresses are enough;
// i must stay below the 2000 elements of storage.
void* value(int i) { return &storage[static_cast<size_t>(i)]; }

int hash_of(const std::string& key, HASHTABLE_T* table) {
  return hash(key.c_str(), static_cast<int>(key.size()), table);
}

// The expected values follow h = h * 37 + byte, then a remainder by the table size: "10" is 49 *
// 37 + 48 = 1861, which is 61 in 200 slots and 257 in 401. Bytes count as signed, so \xe9 is -23
// and lands on 200 - 23 = 177. Seven \xff bytes sum to -2636996587, wrap at 32 bits to 1657970709
// and give 119 in 401 slots.
TEST(Hash, ValuesOfTheSignedByteSum) {
  table_ptr t200(inittable(200));
  table_ptr t401(inittable(401));
  struct Case {
    std::string key;
    HASHTABLE_T* table;
    int expected;
  };
  const Case cases[] = {
      {"1", t200.get(), 49},     {"2", t200.get(), 50},
      {"10", t200.get(), 61},    {"-1", t200.get(), 114},
      {"100", t200.get(), 105},  {"10", t401.get(), 257},
      {"\xe9", t200.get(), 177}, {"abcdefghij", t200.get(), 3},
      {"", t200.get(), 0},       {"\xff\xff\xff\xff\xff\xff\xff", t401.get(), 119},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_of(c.key, c.table), c.expected) << "key \"" << c.key << "\" in " << c.table->table_size;
  }
  // Only the first keylength bytes count.
  EXPECT_EQ(hash("10xyz", 2, t200.get()), 61);
}

TEST(Hash, NewTableIsEmptyAndExactlySized) {
  table_ptr table(inittable(200));
  EXPECT_EQ(table->table_size, 200);
  EXPECT_EQ(table->num_items, 0);
  EXPECT_EQ(get_num_strings(table->keys), 200);
  for (int i = 0; i < 200; i++) {
    EXPECT_EQ(table->table[i], nullptr);
    EXPECT_EQ(table->usage[i], FALSE);
    EXPECT_STREQ(get_nth_string(i, table->keys), "");
  }
  EXPECT_EQ(getTablePtr(table.get()), table->table);
  EXPECT_EQ(find(table.get(), "5"), nullptr);
  EXPECT_EQ(findindex(table.get(), "5"), -1);
  EXPECT_EQ(fatal_text([] { inittable(0); }), "FATAL: Cannot create a hash table of 0 slots.\n");
  freetable(nullptr);
}

TEST(Hash, InsertFindAndReplace) {
  table_ptr table(inittable(200));
  EXPECT_EQ(insert(table.get(), "5", value(1)), TRUE);
  EXPECT_EQ(insert(table.get(), "5", value(2)), TRUE);
  EXPECT_EQ(table->num_items, 1);
  EXPECT_EQ(find(table.get(), "5"), value(2));
  const int slot = findindex(table.get(), "5");
  EXPECT_EQ(slot, hash_of("5", table.get()));
  EXPECT_STREQ(get_nth_string(slot, table->keys), "5");
  // Adding up the usage flags counts the occupied slots, so a replacement that took a second slot
  // would show as 2.
  int used = 0;
  for (int i = 0; i < table->table_size; i++) used += table->usage[i];
  EXPECT_EQ(used, 1);
}

// A key stored with a null value looks missing to find and findindex, yet it raises num_items. A
// later insert of the same key therefore counts as new and the total becomes 2 for one key.
TEST(Hash, NullValueLeavesTheKeyAbsent) {
  table_ptr table(inittable(200));
  insert(table.get(), "k", nullptr);
  EXPECT_EQ(table->num_items, 1);
  EXPECT_EQ(find(table.get(), "k"), nullptr);
  EXPECT_EQ(findindex(table.get(), "k"), -1);
  insert(table.get(), "k", value(3));  // counted again
  EXPECT_EQ(table->num_items, 2);
  EXPECT_EQ(find(table.get(), "k"), value(3));
  EXPECT_EQ(fatal_text([&] { insert(table.get(), nullptr, value(1)); }),
            "FATAL: Attempted to insert a null key into a hash table.\n");
}

// Decimal keys whose hash in a table of this size is target.
std::vector<std::string> colliding_keys(HASHTABLE_T* table, int target, size_t count) {
  // Tries 0, 1, 2 and so on, so the keys are distinct and the same on each run. The loop ends only
  // once count keys have been found.
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < count; i++) {
    std::string key = std::to_string(i);
    if (hash_of(key, table) == target) keys.push_back(key);
  }
  return keys;
}

// With the hash fixed at 49, the first five keys land on slots 49, 50, 53, 58 and 65. The keys are
// prepared for 200 slots, so their collisions hold only until the table grows.
TEST(Hash, CollisionsProbeQuadraticallyThenFindAFreeSlot) {
  table_ptr table(inittable(200));
  const std::vector<std::string> keys = colliding_keys(table.get(), 49, 101);
  // The first few land on h, h+1, h+4, h+9, h+16.
  for (int i = 0; i < 5; i++) {
    insert(table.get(), keys[static_cast<size_t>(i)].c_str(), value(i));
    EXPECT_EQ(findindex(table.get(), keys[static_cast<size_t>(i)].c_str()), 49 + i * i) << i;
  }
  // h + i*i reaches only a few dozen of the 200 slots; 100 keys on one hash
  // must still all find a slot of their own.
  for (int i = 5; i < 100; i++) insert(table.get(), keys[static_cast<size_t>(i)].c_str(), value(i));
  EXPECT_EQ(table->table_size, 200);
  EXPECT_EQ(table->num_items, 100);
  std::set<int> slots;
  for (int i = 0; i < 100; i++) {
    const char* key = keys[static_cast<size_t>(i)].c_str();
    ASSERT_EQ(find(table.get(), key), value(i)) << key;
    slots.insert(findindex(table.get(), key));
  }
  EXPECT_EQ(slots.size(), 100u);
  // Replacing a key placed by the fallback keeps its slot.
  const int last_slot = findindex(table.get(), keys[99].c_str());
  insert(table.get(), keys[99].c_str(), value(500));
  EXPECT_EQ(findindex(table.get(), keys[99].c_str()), last_slot);
  EXPECT_EQ(table->num_items, 100);
  EXPECT_EQ(find(table.get(), "no such key"), nullptr);

  // The 101st item takes the load past half of 200 slots, which moves everything into 401. Each
  // earlier key must be found again after the move, and keys[99] is checked apart because its
  // value was replaced.
  insert(table.get(), keys[100].c_str(), value(100));
  EXPECT_EQ(table->table_size, 401);
  for (int i = 0; i < 99; i++) ASSERT_EQ(find(table.get(), keys[static_cast<size_t>(i)].c_str()), value(i));
  EXPECT_EQ(find(table.get(), keys[99].c_str()), value(500));
  EXPECT_EQ(find(table.get(), keys[100].c_str()), value(100));
}

// A table grows when twice the item count exceeds its size: 202 > 200, 402 > 401 and 810 > 809.
// The new sizes are the primes reached from 400, 802 and 1618.
TEST(Hash, GrowsToTheNextPrimeAboveTwiceItsSizePastHalfLoad) {
  table_ptr table(inittable(200));
  HASHTABLE_T* const record = table.get();
  struct Threshold {
    int items;  // distinct keys after which
    int size;   // the table has this many slots
  };
  const Threshold thresholds[] = {{100, 200}, {101, 401}, {200, 401}, {201, 809}, {404, 809}, {405, 1619}};
  int stored = 0;
  for (const Threshold& t : thresholds) {
    for (; stored < t.items; stored++) insert(table.get(), ("key" + std::to_string(stored)).c_str(), value(stored));
    EXPECT_EQ(table->table_size, t.size) << t.items << " keys";
    EXPECT_EQ(table->num_items, t.items);
    EXPECT_EQ(get_num_strings(table->keys), t.size);
  }
  // Growth replaces the arrays inside the record and keeps the record itself, so a pointer held by
  // a caller stays valid.
  EXPECT_EQ(table.get(), record);
  for (int i = 0; i < stored; i++) {
    const std::string key = "key" + std::to_string(i);
    const int slot = findindex(table.get(), key.c_str());
    ASSERT_EQ(find(table.get(), key.c_str()), value(i)) << key;
    EXPECT_STREQ(get_nth_string(slot, table->keys), key.c_str());
  }
}

// printHash writes the stored pointers as text, so this test needs real character arrays as
// values. Output follows the slot order 49, 50 and not the order of insertion.
TEST(Hash, PrintHashWritesUsedSlotsInOrder) {
  table_ptr table(inittable(200));
  char two[] = "two";
  char one[] = "one";
  insert(table.get(), "2", two);  // slot 50
  insert(table.get(), "1", one);  // slot 49
  EXPECT_EQ(capture_stderr([&] { printHash(table.get()); }), "1\tone\n2\ttwo\n");
}

TEST(Hash, CreateHashTableFromAList) {
  list_ptr empty(new_string_list());
  EXPECT_EQ(createHashTable(empty.get(), nullptr), nullptr);

  list_ptr keys(new_string_list());
  for (const char* key : {"a", "b", "c"}) add_string(key, keys.get());
  // Without data, each key is stored with its list position cast to a pointer. Position 0 is then
  // a null pointer, which find cannot tell from an absent key, so only b and c are looked up.
  table_ptr positions(createHashTable(keys.get(), nullptr));
  EXPECT_EQ(positions->table_size, 17389);
  EXPECT_EQ(find(positions.get(), "b"), reinterpret_cast<void*>(1));
  EXPECT_EQ(find(positions.get(), "c"), reinterpret_cast<void*>(2));

  void* data[] = {value(7), value(8), value(9)};
  table_ptr given(createHashTable(keys.get(), data));
  EXPECT_EQ(find(given.get(), "a"), value(7));
  EXPECT_EQ(find(given.get(), "c"), value(9));
  EXPECT_EQ(given->num_items, 3);
}

// 46337 is the largest prime whose square fits in an int, so its square makes a divisor search run
// to the very end. For INT_MAX the search must also stop before 46341 * 46341, which no longer
// fits.
TEST(Primes, IsPrimeAndNextPrime) {
  for (int n : {1, 0, -3, 4, 9, 25, 49, 400, 17391, 46337 * 46337}) EXPECT_FALSE(isPrime(n)) << n;
  for (int n : {2, 3, 5, 401, 809, 1619, 17389, 46337, INT_MAX}) EXPECT_TRUE(isPrime(n)) << n;
  struct Case {
    int n;
    int next;
  };
  // An odd prime is returned unchanged, as 3 and 401 show, while anything below 3, 2 included,
  // gives 3. INT_MAX is itself prime, so the search near the top of the range ends there without
  // overflowing.
  const Case cases[] = {{24, 29},
                        {400, 401},
                        {802, 809},
                        {1618, 1619},
                        {2, 3},
                        {3, 3},
                        {1, 3},
                        {-10, 3},
                        {INT_MIN, 3},
                        {9, 11},
                        {INT_MAX - 1, INT_MAX},
                        {INT_MAX, INT_MAX},
                        {2147483630, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(nextPrime(c.n), c.next) << c.n;
}

}  // namespace
