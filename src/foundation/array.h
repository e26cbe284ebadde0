// A fixed-length vector of doubles with a sort key. Missing values are NaN:
// statistics skip them, arithmetic lets them propagate.
#pragma once

#include <cstdio>

#include "foundation/utils.h"

struct array_t {
  int num_items;   // number of values, fixed at allocation
  double key;      // sort key, set by set_array_key
  double* items;   // num_items values, owned
};
using ARRAY_T = array_t;

// New zero-filled array owned by the caller; never null.
ARRAY_T* allocate_array(int num_items);
// Releases the array and its items; null is ignored.
void free_array(ARRAY_T* array);
int get_array_length(ARRAY_T* array);
// Number of items that are not missing.
int get_array_length_m(ARRAY_T* array);
void incr_array_item(int index, double value, ARRAY_T* array);
// Copies the values of array1 over those of array2; lengths must agree.
void copy_array(ARRAY_T* array1, ARRAY_T* array2);
void scalar_mult(double value, ARRAY_T* array);
double array_total(ARRAY_T* array);
// Fatal for an array without a present value.
double ave_array(ARRAY_T* array);
double array_variance(ARRAY_T* array);
void sum_to_zero(ARRAY_T* array);
void variance_one_array(ARRAY_T* array);
BOOLEAN_T check_array_dimensions(BOOLEAN_T die_on_mismatch, ARRAY_T* array1, ARRAY_T* array2);
