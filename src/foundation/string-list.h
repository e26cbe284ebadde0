// A growable list of owned string copies with a width figure for sizing
// text (starts at 2; storing a longer string raises it to that length + 1).
#pragma once

#include <climits>
#include <cstdio>

#include "foundation/utils.h"

struct string_store_t;

struct string_list_t {
  int num_strings;        // strings in the list
  int max_strings;        // slots; grows in steps of 100
  int longest_string;     // the width figure
  char** strings;         // max_strings strings, owned
  string_store_t* store;  // where the strings are kept (internal)
};
using STRING_LIST_T = string_list_t;

// New empty list (100 slots, width figure 2) owned by the caller; never null.
STRING_LIST_T* new_string_list();
// Number of strings; fatal for a null list.
int get_num_strings(STRING_LIST_T* a_list);
// The width figure (never decreases); fatal for a null list.
int max_string_length(STRING_LIST_T* a_list);
// The stored string n itself (owned by the list, valid until slot n is
// written again); fatal for a null list or n outside 0..num_strings-1.
char* get_nth_string(int n, STRING_LIST_T* a_list);
// Replaces string n by a copy of new_string (which may be string n itself);
// same index checks as get_nth_string.
void set_nth_string(const char* new_string, int n, STRING_LIST_T* a_list);
// Appends a copy of a_string, growing by 100 slots when full; fatal for a
// null string or list.
void add_string(const char* a_string, STRING_LIST_T* a_list);
// Characters a description line may hold besides its newline.
constexpr size_t kMaxDescriptionLength = 49998;
// Lines a description file may hold: the messages number them as ints.
constexpr int kMaxDescriptionLines = INT_MAX;
// One entry per line of the stream (a line's text without its newline),
// keeping only the first keep entries: the lines after them are read for
// the width figure alone, which they raise as stored entries would, so that
// a long file costs no memory. Fatal for an empty stream, for a line longer
// than kMaxDescriptionLength and for more than kMaxDescriptionLines lines.
// The caller owns the list and the stream.
STRING_LIST_T* read_string_list_head(FILE* infile, int keep);
// Releases the list and every string; null is ignored.
void free_string_list(STRING_LIST_T* a_list);
using string_list_ptr = owned<STRING_LIST_T, free_string_list>;

// Helpers the run never calls.
// read_string_list_head keeping every entry.
STRING_LIST_T* read_string_list(FILE* infile);

// Looks at the first bytes of a stream of lines (as read, newlines included,
// at most kDescriptionHeadBytes of them) once the lines that hold them are
// read, and may end the run: a caller's test of what kind of file it is. A
// line too long is reported first, as it always was.
constexpr size_t kDescriptionHeadBytes = 4096;
struct head_check_t {
  void (*check)(const unsigned char* bytes, size_t size, void* context) = nullptr;
  void* context = nullptr;
};
// read_string_list_head, the stream's first bytes given to head first.
STRING_LIST_T* read_string_list_checked(FILE* infile, int keep, head_check_t head);

// Module internals, exposed for tests.
// read_string_list_checked with at most max_lines lines (at least 1).
STRING_LIST_T* read_string_list_limited(FILE* infile, int keep, int max_lines, head_check_t head = {});
// Fatal "Attempted to access null string list." when a_list is null.
void check_null_list(STRING_LIST_T* a_list);
// Applies the width rule for a string of new_length characters and sizes slot
// index to exactly new_length + 1 bytes (contents not preserved).
void resize_string_list(int new_length, STRING_LIST_T* a_list, int index);

// Appends copies of every string of source_list to target_list, in order.
void add_strings(STRING_LIST_T* source_list, STRING_LIST_T* target_list);
// TRUE when a string of the list equals a_string byte for byte.
BOOLEAN_T have_string(const char* a_string, STRING_LIST_T* a_list);
// Removes the first occurrence of a_string (later strings move down); fatal
// when the list does not hold it. The width figure is unchanged.
void remove_string(const char* a_string, STRING_LIST_T* a_list);
// remove_string of every string of source_list, in order, from target_list.
void remove_strings(STRING_LIST_T* source_list, STRING_LIST_T* target_list);
// New list holding copies of the strings in order, owned by the caller.
STRING_LIST_T* copy_string_list(STRING_LIST_T* string_list);
// qsort comparator over two char* elements, in strcmp order.
int string_compare(const void* elem1, const void* elem2);
// Sorts the strings in place in strcmp order.
void sort_string_list(STRING_LIST_T* a_list);
// Each non-null out-pointer receives a new list owned by the caller: the
// strings of list_a that list_b has, those it lacks, and the strings of
// list_b that list_a lacks; order and duplicates are kept.
void overlap_string_lists(STRING_LIST_T* list_a, STRING_LIST_T* list_b, STRING_LIST_T** intersection,
                          STRING_LIST_T** a_minus_b, STRING_LIST_T** b_minus_a);
// New string (release with free) holding every string followed by separator,
// the last one included.
char* combine_string_list(STRING_LIST_T* a_list, const char* separator);
// Writes the strings separated by separator, the last followed by a newline;
// nothing for an empty list.
void write_string_list(const char* separator, STRING_LIST_T* a_list, FILE* outfile);
// Pads every string shorter than the width figure with leading spaces up to it.
void right_justify_string_list(STRING_LIST_T* a_list);
