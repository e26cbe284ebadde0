#include "foundation/string-list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Added strings are packed one after the other into chunks that the list
// owns (a million short row names would otherwise cost a million heap
// blocks). A string replaced in place by set_nth_string or resized by
// resize_string_list gets a buffer of its own, released when its slot is
// written again; the bytes it leaves in a chunk are dead until the list goes.
// Every empty string of the list is the store's one empty string.
struct string_store_t {
  struct Chunk {
    uintptr_t begin;  // the address of memory, for comparisons
    size_t size;
    char* memory;
  };
  std::vector<Chunk> chunks;  // in address order
  char* cursor = nullptr;     // free room in the newest chunk
  size_t room = 0;
  size_t next_size = 256;  // chunks grow to kMaxChunk
  size_t own_buffers = 0;  // slots holding a buffer of their own
  char empty[1] = {'\0'};
};

namespace {

constexpr int kSlotStep = 100;

// The slot table grows by half at a time, derived from max_strings alone, so
// that long lists grow in amortised constant time with at most a third of
// the table spare, while max_strings itself still moves in steps of 100.
size_t table_capacity(int max_strings) {
  size_t capacity = kSlotStep;
  while (capacity < static_cast<size_t>(max_strings)) capacity = checked_add(capacity, capacity / 2);
  return capacity;
}

constexpr size_t kMaxChunk = size_t{1} << 20;
// Longer strings get a buffer of their own: a chunk would waste much of it.
constexpr size_t kLongString = size_t{4} << 10;

// Whether text is one of the store's packed strings (or its empty one), as
// opposed to a buffer of its own.
bool is_packed(const string_store_t* store, const char* text) {
  if (text == store->empty) return true;
  const auto address = reinterpret_cast<uintptr_t>(text);
  const auto& chunks = store->chunks;
  auto after =
      std::upper_bound(chunks.begin(), chunks.end(), address,
                       [](uintptr_t value, const string_store_t::Chunk& chunk) { return value < chunk.begin; });
  if (after == chunks.begin()) return false;
  --after;
  return address - after->begin < after->size;
}

// Gives the slot's string up: a buffer of its own is released.
void release_slot(STRING_LIST_T* a_list, int index) {
  char* text = a_list->strings[index];
  a_list->strings[index] = a_list->store->empty;
  if (text == nullptr || is_packed(a_list->store, text)) return;
  free(text);
  a_list->store->own_buffers--;
}

// Room for length + 1 bytes among the packed strings.
char* pack(string_store_t* store, size_t length) {
  if (store->room < length + 1) {
    size_t size = std::max(store->next_size, length + 1);
    auto* chunk = static_cast<char*>(mymalloc(size));
    // The chunk is recorded before anything points into it.
    const auto begin = reinterpret_cast<uintptr_t>(chunk);
    auto place =
        std::upper_bound(store->chunks.begin(), store->chunks.end(), begin,
                         [](uintptr_t value, const string_store_t::Chunk& other) { return value < other.begin; });
    try {
      store->chunks.insert(place, {begin, size, chunk});
    } catch (...) {
      free(chunk);
      throw;
    }
    store->cursor = chunk;
    store->room = size;
    store->next_size = std::min(kMaxChunk, store->next_size * 2);
  }
  char* text = store->cursor;
  store->cursor += length + 1;
  store->room -= length + 1;
  return text;
}

// A buffer of its own for slot index, of length + 1 zero bytes.
char* own_buffer(STRING_LIST_T* a_list, int index, size_t length) {
  auto* buffer = static_cast<char*>(mycalloc(length + 1, sizeof(char)));
  release_slot(a_list, index);
  a_list->strings[index] = buffer;
  a_list->store->own_buffers++;
  return buffer;
}

// Adds one step of slots, each holding an empty string. max_strings follows
// every slot as it is made, so a failure part-way leaves a list that
// free_string_list releases exactly.
void grow_slots(STRING_LIST_T* a_list) {
  if (a_list->max_strings > INT_MAX - kSlotStep) {
    die_memory("Memory exhausted.  Cannot grow a string list beyond %d strings.", a_list->max_strings);
  }
  int new_max = a_list->max_strings + kSlotStep;
  size_t have = a_list->strings == nullptr ? 0 : table_capacity(a_list->max_strings);
  size_t need = table_capacity(new_max);
  if (need > have) {
    a_list->strings = static_cast<char**>(myrealloc(a_list->strings, checked_mul(need, sizeof(char*))));
  }
  while (a_list->max_strings < new_max) {
    a_list->strings[a_list->max_strings] = a_list->store->empty;
    a_list->max_strings++;
  }
}

void apply_width_rule(int length, STRING_LIST_T* a_list) {
  if (length > a_list->longest_string) a_list->longest_string = length + 1;
}

// Copies text into slot index: packed for a new string (packed is TRUE),
// otherwise into a buffer of its own. The copy is made before the slot's
// string goes, so text may point into it.
void store_string(const char* text, STRING_LIST_T* a_list, int index, bool packed) {
  size_t length = strlen(text);
  if (length >= static_cast<size_t>(INT_MAX)) {
    die_memory("Memory exhausted.  Cannot store a string of %zu characters in a string list.", length);
  }
  apply_width_rule(static_cast<int>(length), a_list);
  if (length == 0) {
    release_slot(a_list, index);
    return;
  }
  if (packed && length < kLongString) {
    char* copy = pack(a_list->store, length);
    memcpy(copy, text, length);
    copy[length] = '\0';
    release_slot(a_list, index);
    a_list->strings[index] = copy;
    return;
  }
  auto* buffer = static_cast<char*>(mycalloc(length + 1, sizeof(char)));
  memcpy(buffer, text, length + 1);
  release_slot(a_list, index);
  a_list->strings[index] = buffer;
  a_list->store->own_buffers++;
}

void check_index(int n, STRING_LIST_T* a_list) {
  check_null_list(a_list);
  if (n < 0) die("Attempted to access string at negative index %d.\n", n);
  if (n >= a_list->max_strings) die("Attempted to access string beyond end of list.\n");
  if (n >= a_list->num_strings) die("Attempted to access uninitialized string.\n");
}

// Snapshot of a list's strings, for operations whose source and target may
// be the same list.
std::vector<std::string> strings_of(STRING_LIST_T* a_list) {
  int count = get_num_strings(a_list);
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) result.emplace_back(get_nth_string(i, a_list));
  return result;
}

}  // namespace

void check_null_list(STRING_LIST_T* a_list) {
  if (a_list == nullptr) die("Attempted to access null string list.\n");
}

STRING_LIST_T* new_string_list() {
  string_list_ptr a_list(static_cast<STRING_LIST_T*>(mycalloc(1, sizeof(STRING_LIST_T))));
  a_list->num_strings = 0;
  a_list->max_strings = 0;
  a_list->longest_string = 2;
  a_list->strings = nullptr;
  a_list->store = nullptr;
  a_list->store = new string_store_t;
  grow_slots(a_list.get());
  return a_list.release();
}

void resize_string_list(int new_length, STRING_LIST_T* a_list, int index) {
  check_null_list(a_list);
  if (new_length < 0 || new_length == INT_MAX) die("Cannot size a string-list slot for %d characters.", new_length);
  if (index < 0 || index >= a_list->max_strings) die("Attempted to access string beyond end of list.\n");
  apply_width_rule(new_length, a_list);
  own_buffer(a_list, index, static_cast<size_t>(new_length));
}

int get_num_strings(STRING_LIST_T* a_list) {
  check_null_list(a_list);
  return a_list->num_strings;
}

int max_string_length(STRING_LIST_T* a_list) {
  check_null_list(a_list);
  return a_list->longest_string;
}

char* get_nth_string(int n, STRING_LIST_T* a_list) {
  check_index(n, a_list);
  return a_list->strings[n];
}

void set_nth_string(const char* new_string, int n, STRING_LIST_T* a_list) {
  check_index(n, a_list);
  if (new_string == nullptr) die("Adding null string to string list.");
  store_string(new_string, a_list, n, false);
}

void add_string(const char* a_string, STRING_LIST_T* a_list) {
  check_null_list(a_list);
  if (a_string == nullptr) die("Adding null string to string list.");
  // a_string may be one of this list's own strings: growth moves only the
  // table, never the string buffers, so it stays valid.
  if (a_list->num_strings >= a_list->max_strings) grow_slots(a_list);
  store_string(a_string, a_list, a_list->num_strings, true);
  a_list->num_strings++;
}

namespace {
[[noreturn]] void die_reading() {
  const int error = errno;
  check_cancel();
  die("Error while reading the description file: %s.", strerror(error));
}

// Reads one line into line (without its newline); false at the end of the
// stream. A line longer than kMaxDescriptionLength is fatal as soon as it is
// seen, so an endless line cannot take all memory.
bool read_description_line(FILE* infile, int line_number, std::string* line) {
  line->clear();
  int c = 0;
  while ((c = read_char_unlocked(infile)) != EOF && c != '\n') {
    if (line->size() == kMaxDescriptionLength) {
      die("Line %d of the description file is too long: a description holds at most %zu characters.", line_number,
          kMaxDescriptionLength);
    }
    line->push_back(static_cast<char>(c));
  }
  // A read that fails (a directory, say) is not the end of the file.
  if (c == EOF && ferror(infile)) die_reading();
  return c != EOF || !line->empty();
}

// Whether anything follows the lines read.
bool more_follows(FILE* infile) {
  const int c = read_char_unlocked(infile);
  if (c == EOF && ferror(infile)) die_reading();
  return c != EOF;
}
}  // namespace

STRING_LIST_T* read_string_list(FILE* infile) { return read_string_list_head(infile, INT_MAX); }

STRING_LIST_T* read_string_list_head(FILE* infile, int keep) {
  return read_string_list_limited(infile, keep, kMaxDescriptionLines);
}

STRING_LIST_T* read_string_list_checked(FILE* infile, int keep, head_check_t head) {
  return read_string_list_limited(infile, keep, kMaxDescriptionLines, head);
}

STRING_LIST_T* read_string_list_limited(FILE* infile, int keep, int max_lines, head_check_t head) {
  string_list_ptr a_list(new_string_list());
  std::string line;
  int lines = 0;
  // The first bytes as read, until they are checked.
  std::string first;
  bool checked = head.check == nullptr;
  auto check_head = [&] {
    checked = true;
    head.check(reinterpret_cast<const unsigned char*>(first.data()), first.size(), head.context);
    first = std::string();
  };

  // Every line is read, for the width figure, so an endless stream of short
  // lines ends at the count a line number can reach, as the table's does.
  for (;;) {
    if (lines == max_lines) {
      if (more_follows(infile)) die("Too many description lines (maximum is %d).", max_lines);
      break;
    }
    if (!read_description_line(infile, lines + 1, &line)) break;
    ++lines;
    if (!checked) {
      first.append(line, 0, std::min(line.size(), kDescriptionHeadBytes - first.size()));
      if (first.size() < kDescriptionHeadBytes) first.push_back('\n');
      if (first.size() >= kDescriptionHeadBytes) check_head();
    }
    if (get_num_strings(a_list.get()) < keep) {
      add_string(line.c_str(), a_list.get());
    } else {
      // Unkept, it still counts for the width figure, as a stored one would.
      apply_width_rule(static_cast<int>(strlen(line.c_str())), a_list.get());
    }
  }
  if (!checked) check_head();
  if (lines == 0) die("Couldn't read a single name from the given file.");
  if (verbosity > 2) warn("Read %d names.\n", lines);
  return a_list.release();
}

void free_string_list(STRING_LIST_T* a_list) {
  if (a_list == nullptr) return;
  std::unique_ptr<string_store_t> store(a_list->store);
  if (a_list->strings != nullptr) {
    // Without buffers of their own (the common case) no slot need be seen.
    if (store != nullptr && store->own_buffers > 0) {
      for (int i = 0; i < a_list->max_strings; i++) {
        char* text = a_list->strings[i];
        if (text != nullptr && !is_packed(store.get(), text)) free(text);
      }
    }
    free(a_list->strings);
  }
  if (store != nullptr)
    // A chunk is kept as its address, for the ordered search of is_packed.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    for (const string_store_t::Chunk& chunk : store->chunks) free(chunk.memory);
  free(a_list);
}

void add_strings(STRING_LIST_T* source_list, STRING_LIST_T* target_list) {
  check_null_list(target_list);
  for (const std::string& text : strings_of(source_list)) add_string(text.c_str(), target_list);
}

BOOLEAN_T have_string(const char* a_string, STRING_LIST_T* a_list) {
  int count = get_num_strings(a_list);
  if (a_string == nullptr) return FALSE;
  for (int i = 0; i < count; i++) {
    if (strcmp(a_list->strings[i], a_string) == 0) return TRUE;
  }
  return FALSE;
}

void remove_string(const char* a_string, STRING_LIST_T* a_list) {
  int count = get_num_strings(a_list);
  int found = -1;
  if (a_string != nullptr) {
    for (int i = 0; i < count && found < 0; i++) {
      if (strcmp(a_list->strings[i], a_string) == 0) found = i;
    }
  }
  if (found < 0) {
    die("Attempted to remove string %s from list that doesn't contain it.\n",
        a_string == nullptr ? "(null)" : a_string);
  }
  // The slot just past the remaining strings becomes spare (empty) again.
  release_slot(a_list, found);
  char* removed = a_list->strings[found];
  memmove(a_list->strings + found, a_list->strings + found + 1, static_cast<size_t>(count - found - 1) * sizeof(char*));
  a_list->strings[count - 1] = removed;
  a_list->num_strings--;
}

void remove_strings(STRING_LIST_T* source_list, STRING_LIST_T* target_list) {
  check_null_list(target_list);
  for (const std::string& text : strings_of(source_list)) remove_string(text.c_str(), target_list);
}

STRING_LIST_T* copy_string_list(STRING_LIST_T* string_list) {
  int count = get_num_strings(string_list);
  string_list_ptr copy(new_string_list());
  for (int i = 0; i < count; i++) add_string(get_nth_string(i, string_list), copy.get());
  return copy.release();
}

int string_compare(const void* elem1, const void* elem2) {
  const char* first = *static_cast<char* const*>(elem1);
  const char* second = *static_cast<char* const*>(elem2);
  return strcmp(first, second);
}

void sort_string_list(STRING_LIST_T* a_list) {
  int count = get_num_strings(a_list);
  if (count > 1) qsort(a_list->strings, static_cast<size_t>(count), sizeof(char*), string_compare);
}

void overlap_string_lists(STRING_LIST_T* list_a, STRING_LIST_T* list_b, STRING_LIST_T** intersection,
                          STRING_LIST_T** a_minus_b, STRING_LIST_T** b_minus_a) {
  int count_a = get_num_strings(list_a);
  int count_b = get_num_strings(list_b);
  string_list_ptr both(new_string_list());
  string_list_ptr only_a(new_string_list());
  string_list_ptr only_b(new_string_list());
  for (int i = 0; i < count_a; i++) {
    const char* text = get_nth_string(i, list_a);
    add_string(text, have_string(text, list_b) ? both.get() : only_a.get());
  }
  for (int i = 0; i < count_b; i++) {
    const char* text = get_nth_string(i, list_b);
    if (!have_string(text, list_a)) add_string(text, only_b.get());
  }
  if (intersection != nullptr) *intersection = both.release();
  if (a_minus_b != nullptr) *a_minus_b = only_a.release();
  if (b_minus_a != nullptr) *b_minus_a = only_b.release();
}

char* combine_string_list(STRING_LIST_T* a_list, const char* separator) {
  int count = get_num_strings(a_list);
  if (separator == nullptr) separator = "";
  size_t separator_length = strlen(separator);
  size_t total = 1;
  for (int i = 0; i < count; i++) {
    total = checked_add(total, checked_add(strlen(a_list->strings[i]), separator_length));
  }
  char* combined = static_cast<char*>(mymalloc(total));
  char* end = combined;
  for (int i = 0; i < count; i++) {
    size_t length = strlen(a_list->strings[i]);
    memcpy(end, a_list->strings[i], length);
    end += length;
    memcpy(end, separator, separator_length);
    end += separator_length;
  }
  *end = '\0';
  return combined;
}

void write_string_list(const char* separator, STRING_LIST_T* a_list, FILE* outfile) {
  int count = get_num_strings(a_list);
  if (count == 0) return;
  if (separator == nullptr) separator = "";
  for (int i = 0; i < count - 1; i++) fprintf(outfile, "%s%s", a_list->strings[i], separator);
  fprintf(outfile, "%s\n", a_list->strings[count - 1]);
}

void right_justify_string_list(STRING_LIST_T* a_list) {
  int width = max_string_length(a_list);
  int count = get_num_strings(a_list);
  for (int i = 0; i < count; i++) {
    const char* text = get_nth_string(i, a_list);
    size_t length = strlen(text);
    if (length >= static_cast<size_t>(width)) continue;
    std::string padded(static_cast<size_t>(width) - length, ' ');
    padded += text;
    set_nth_string(padded.c_str(), i, a_list);
  }
}
