// A fixed-length vector of doubles with a sort key. Missing values are NaN:
// statistics skip them, arithmetic lets them propagate.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/utils.h"

struct array_t {
  int num_items;  // number of values, fixed at allocation
  // Where the record lives (it fills the padding after num_items): 0 for a
  // record of its own allocation, otherwise its distance in 8-byte units
  // from the start of the slab it was carved from.
  uint32_t slab_offset;
  double key;     // sort key, set by set_array_key
  double* items;  // num_items values, owned
};
using ARRAY_T = array_t;

// Where an array's items start when they share its allocation, as those of
// allocate_array do; items kept elsewhere are released on their own.
inline double* inline_items(ARRAY_T* array) { return reinterpret_cast<double*>(array + 1); }

// New zero-filled array owned by the caller; never null. A negative length
// is fatal.
ARRAY_T* allocate_array(int num_items);
// Releases the array and its items; null is ignored.
void free_array(ARRAY_T* array);
using array_ptr = owned<ARRAY_T, free_array>;

// Number of items that are not missing.
int get_array_length_m(ARRAY_T* array);
void scalar_mult(double value, ARRAY_T* array);
// Shifts the present items to mean 0; fatal like ave_array.
void sum_to_zero(ARRAY_T* array);
// Scales to sample variance 1; a variance of exactly 0 only warns and leaves
// the array as it is.
void variance_one_array(ARRAY_T* array);
// variance_one_array without the warning: false, the array untouched, for a
// variance of zero.
bool scale_to_variance_one(ARRAY_T* array);
// The warning variance_one_array writes for a variance of zero.
void warn_zero_variance();

// Helpers the run never calls.
// Item access checks neither the array nor the index; these two are kept
// for callers that want to mark the places where a check would go.
void check_null_array(ARRAY_T* array);
void array_bounds_check(int index, ARRAY_T* array);

int get_array_length(ARRAY_T* array);
void incr_array_item(int index, double value, ARRAY_T* array);
// TRUE when the lengths agree; otherwise fatal when die_on_mismatch is TRUE,
// else FALSE.
BOOLEAN_T check_array_dimensions(BOOLEAN_T die_on_mismatch, ARRAY_T* array1, ARRAY_T* array2);
// Copies the values of array1 over those of array2 (key untouched); lengths
// must agree.
void copy_array(ARRAY_T* array1, ARRAY_T* array2);
// Sum of the present items; 0.0 when there is none.
double array_total(ARRAY_T* array);
// Mean of the present items; fatal for an array without a present value.
double ave_array(ARRAY_T* array);
// Sample variance of the present items (NaN with exactly one); fatal like
// ave_array.
double array_variance(ARRAY_T* array);

// Plain accessors (unchecked, like all item access).
double get_array_item_defcheck(int index, ARRAY_T* array);
void set_array_item_defcheck(int index, double value, ARRAY_T* array);
// The item storage itself (owned by the array).
double* raw_array(ARRAY_T* array);
void init_array(double value, ARRAY_T* array);
// Copies num_items values from raw (which must hold that many).
void fill_array(const double* raw, ARRAY_T* array);
// FALSE for different lengths (no message); otherwise whether every pair of
// items differs by at most close_enough.
BOOLEAN_T equal_arrays(double close_enough, ARRAY_T* array1, ARRAY_T* array2);

// Element-wise, lengths checked; array2 receives the result.
void sum_array(ARRAY_T* array1, ARRAY_T* array2);        // array2 += array1
void element_product(ARRAY_T* array1, ARRAY_T* array2);  // array2 *= array1
void dot_divide(ARRAY_T* array1, ARRAY_T* array2);       // array2 = array1 / array2
// Sum of products over the positions where both items are present.
double dot_product(ARRAY_T* array1, ARRAY_T* array2);
void scalar_add(double value, ARRAY_T* array);
// Subtracts the mean of the present items from every item.
void mean_center_array(ARRAY_T* array);

// qsort comparators over doubles: ascending, and its exact reverse. NaN
// sorts after every number so that the order stays total.
int sort_compare(const void* elem1, const void* elem2);
int reverse_sort_compare(const void* elem1, const void* elem2);
// Sorts the items in place, descending when reverse_sort is TRUE.
void sort_array(BOOLEAN_T reverse_sort, ARRAY_T* array);
void set_array_key(double key, ARRAY_T* array);
double get_array_key(ARRAY_T* array);

double sum_of_squares(ARRAY_T* array);
// Over the positions where both items are present; lengths checked.
double sum_of_square_diffs(ARRAY_T* array1, ARRAY_T* array2);
double euclidean_distance(ARRAY_T* array1, ARRAY_T* array2);
// Pearson correlation over the positions where both items are present; NaN
// when it is undefined. Fatal for different lengths or an array without a
// present value.
double correlation_coeff(ARRAY_T* array1, ARRAY_T* array2);
// Sorts the array ascending in place and returns its median (missing items
// included, sorted last). Fatal for an empty array.
double compute_median(ARRAY_T* array);

// Reads num_items whitespace-separated numbers; fatal on a failed
// conversion or a null stream.
void read_array(FILE* infile, ARRAY_T* array);
// Every item as "%*.*f ", then a newline when eol is TRUE.
void print_array(ARRAY_T* array, int width, int precision, BOOLEAN_T eol, FILE* outfile);
// Exchanges the contents (length, key and items) of the two records.
void swap_arrays(ARRAY_T* array1, ARRAY_T* array2);

// Scales to total 1 unless the total is within close_enough of 1 already; a
// total of 0 makes every item 1/num_items.
void normalize(double close_enough, ARRAY_T* array);
// Base-2 logarithm of every item (my_log floor: 0 gives about -1.44e10; a
// negative item is fatal).
void log_array(ARRAY_T* array);
// 2^item for every item; items below -5e9 (logs of zero) become 0.
void unlog_array(ARRAY_T* array);
// log2 of the sum of 2^item, added in log space from the log of zero.
double log_array_total(ARRAY_T* array);
// Shifts log values so that their unlogged total is 1.
void log_normalize(double close_enough, ARRAY_T* array);
// array2[i] = log2((1 - mixing) 2^array1[i] + mixing 2^array2[i]); mixing
// outside 0..1 is fatal; lengths checked.
void mix_log_arrays(float mixing, ARRAY_T* array1, ARRAY_T* array2);
// Every item becomes magnitude * my_drand().
void randomize_array(double magnitude, ARRAY_T* array);
// Adds uniform noise in [-magnitude, magnitude) to every item.
void add_noise(double magnitude, ARRAY_T* array);
// 7 * num_items random exchanges with rand(); nothing for an empty array.
void scramble(ARRAY_T* array);
// Shifts the items up by the magnitude of the smallest one when it is
// negative (missing items never count as the smallest). Fatal when empty.
void all_positive(ARRAY_T* array);
