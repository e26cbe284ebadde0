// A growable list of owned string copies with a width figure for sizing
// text (starts at 2; storing a longer string raises it to that length + 1).
#pragma once

#include <cstdio>

#include "foundation/utils.h"

struct string_list_t {
  int num_strings;     // strings in the list
  int max_strings;     // slots; grows in steps of 100
  int longest_string;  // the width figure
  char** strings;      // max_strings owned buffers
};
using STRING_LIST_T = string_list_t;

// New empty list owned by the caller; never null.
STRING_LIST_T* new_string_list();
int get_num_strings(STRING_LIST_T* a_list);
int max_string_length(STRING_LIST_T* a_list);
// The stored string n itself; fatal outside 0..num_strings-1.
char* get_nth_string(int n, STRING_LIST_T* a_list);
void set_nth_string(const char* new_string, int n, STRING_LIST_T* a_list);
void add_string(const char* a_string, STRING_LIST_T* a_list);
// One entry per line of the stream; fatal for an empty stream.
STRING_LIST_T* read_string_list(FILE* infile);
// Null is ignored.
void free_string_list(STRING_LIST_T* a_list);
