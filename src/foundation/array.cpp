/*
 * Does arithmetic, statistics and base-2 log-space sums on fixed-length vectors of doubles in
 * which NaN marks a missing value. Two facts about a record steer its release: whether items
 * points just past the record, and whether slab_offset is 0. The statistics stack up, scaling
 * calling the variance and the variance calling the mean, so an array without a present value ends
 * in the fatal error of ave_array. Element-wise operations on two arrays check the lengths first
 * and leave their result in the second. The log routines share one finite floor for the log of
 * zero.
 */
#include "foundation/array.h"

#include "foundation/array-slab.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

namespace {

// A finite floor can be subtracted from itself, where minus infinity would give NaN.
constexpr double kLogZero = -1.0e10;     // the logarithm of zero
// Halfway to the floor, so a log of zero is still recognised after an ordinary log is added: -1e10
// + 300 stays far below -5e9.
constexpr double kLogZeroTest = -5.0e9;  // anything below is a log of zero
constexpr double kLogTwoE = 1.44269504;  // log2(e)
constexpr double kLnTwo = 0.69314718;    // ln(2)
// 2^-33.2 is about 1e-10, so leaving out the smaller term changes the sum by about one part in ten
// billion at most.
constexpr double kLogSumRange = 33.2;    // beyond this the smaller term is lost

bool present(double value) { return !std::isnan(value); }

// Sum of two base-2 logarithms in log space.
double log_sum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  double larger = a > b ? a : b;
  double smaller = a > b ? b : a;
  if (larger - smaller > kLogSumRange) return larger < kLogZeroTest ? kLogZero : larger;
  double diff = smaller - larger;
  if (diff < kLogZeroTest) return larger;
  // Factors out the larger term, so neither 2^a nor 2^b has to be computed, which could overflow
  // or vanish. For a = b = 3: 3 + log2(1 + 2^0) = 4, the log of 8 + 8.
  return larger + std::log2(1.0 + std::exp2(diff));
}

}  // namespace

// The items follow the record in the same block: one allocation, and one
// block's overhead, per row of a matrix.
ARRAY_T* allocate_array(int num_items) {
  if (num_items < 0) die("Cannot allocate an array of %d items.", num_items);
  const size_t bytes = checked_add(sizeof(ARRAY_T), checked_mul(static_cast<size_t>(num_items), sizeof(double)));
  auto* array = static_cast<ARRAY_T*>(mycalloc(1, bytes));
  array->num_items = num_items;
  array->slab_offset = 0;
  array->key = 0.0;
  array->items = inline_items(array);
  return array;
}

// Items are either the record's own (just after it) or a buffer of their own
// (after swap_arrays), which goes first; the record goes back to malloc or
// to its slab.
void free_array(ARRAY_T* array) {
  if (array == nullptr) return;
  // Decided before the record is released, since items is read from it. Inline items are part of
  // the record's block and must not be freed separately.
  if (array->items != inline_items(array)) free(array->items);
  // A carved record lies at least 64 bytes into its slab, an offset of 8 units or more, so 0 can
  // only mean an allocation of its own.
  if (array->slab_offset == 0) {
    free(array);
    return;
  }
  release_slab_array(array);
}

void check_null_array(ARRAY_T*) {}
void array_bounds_check(int, ARRAY_T*) {}

int get_array_length(ARRAY_T* array) { return array->num_items; }

int get_array_length_m(ARRAY_T* array) {
  int count = 0;
  for (int i = 0; i < array->num_items; ++i)
    if (present(array->items[i])) ++count;
  return count;
}

void incr_array_item(int index, double value, ARRAY_T* array) { array->items[index] += value; }

BOOLEAN_T check_array_dimensions(BOOLEAN_T die_on_mismatch, ARRAY_T* array1, ARRAY_T* array2) {
  if (array1->num_items == array2->num_items) return TRUE;
  // die throws, so callers that pass TRUE can ignore the result: they get past the call only with
  // equal lengths.
  if (die_on_mismatch) die("Arrays have differing lengths (%d != %d).\n", array1->num_items, array2->num_items);
  return FALSE;
}

void copy_array(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  // memmove, unlike memcpy, permits overlap, so an array may be copied onto itself.
  if (array1->num_items > 0)
    memmove(array2->items, array1->items, static_cast<size_t>(array1->num_items) * sizeof(double));
}

void scalar_mult(double value, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] *= value;
}

double array_total(ARRAY_T* array) {
  double total = 0.0;
  for (int i = 0; i < array->num_items; ++i)
    if (present(array->items[i])) total += array->items[i];
  return total;
}

double ave_array(ARRAY_T* array) {
  int count = get_array_length_m(array);
  if (count == 0) die("Attempting to average the elements of an empty array.\n");
  return array_total(array) / count;
}

double array_variance(ARRAY_T* array) {
  // ave_array is fatal without a present value, so count is at least 1 below. For 1, NaN, 3 the
  // mean is 2, the squares add up to 2 and the result is 2 / (2 - 1) = 2.
  double mean = ave_array(array);
  int count = get_array_length_m(array);
  double sum = 0.0;
  for (int i = 0; i < array->num_items; ++i) {
    double item = array->items[i];
    if (present(item)) sum += (item - mean) * (item - mean);
  }
  // One present value: 0 / 0, undefined.
  if (count == 1) return NaN();
  return sum / (count - 1);
}

void sum_to_zero(ARRAY_T* array) {
  double mean = ave_array(array);
  for (int i = 0; i < array->num_items; ++i)
    if (present(array->items[i])) incr_array_item(i, -mean, array);
}

bool scale_to_variance_one(ARRAY_T* array) {
  double variance = array_variance(array);
  if (variance == 0.0) return false;
  // A NaN variance (one present value) deliberately turns the row into NaN.
  scalar_mult(1.0 / std::sqrt(variance), array);
  return true;
}

void warn_zero_variance() { warn("Warning: variance of zero.\n"); }

void variance_one_array(ARRAY_T* array) {
  if (!scale_to_variance_one(array)) warn_zero_variance();
}

double get_array_item_defcheck(int index, ARRAY_T* array) { return array->items[index]; }

void set_array_item_defcheck(int index, double value, ARRAY_T* array) { array->items[index] = value; }

double* raw_array(ARRAY_T* array) { return array->items; }

void init_array(double value, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] = value;
}

void fill_array(const double* raw, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] = raw[i];
}

BOOLEAN_T equal_arrays(double close_enough, ARRAY_T* array1, ARRAY_T* array2) {
  if (!check_array_dimensions(FALSE, array1, array2)) return FALSE;
  for (int i = 0; i < array1->num_items; ++i)
    if (!almost_equal(array1->items[i] - array2->items[i], 0.0, close_enough)) return FALSE;
  return TRUE;
}

void sum_array(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  for (int i = 0; i < array1->num_items; ++i) array2->items[i] += array1->items[i];
}

void element_product(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  for (int i = 0; i < array1->num_items; ++i) array2->items[i] *= array1->items[i];
}

void dot_divide(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  for (int i = 0; i < array1->num_items; ++i) array2->items[i] = array1->items[i] / array2->items[i];
}

double dot_product(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  double sum = 0.0;
  for (int i = 0; i < array1->num_items; ++i)
    if (present(array1->items[i]) && present(array2->items[i])) sum += array1->items[i] * array2->items[i];
  return sum;
}

void scalar_add(double value, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] += value;
}

void mean_center_array(ARRAY_T* array) { scalar_add(-ave_array(array), array); }

int sort_compare(const void* elem1, const void* elem2) {
  double a = *static_cast<const double*>(elem1);
  double b = *static_cast<const double*>(elem2);
  // qsort needs a consistent order even when missing values are present.
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  // Two missing values count as equal and a missing one as larger than any number. Plain < and >
  // are false for NaN and would make it equal to everything, which is no consistent order.
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// Swapping the arguments reverses the place of NaN as well, so a descending sort puts missing
// values first.
int reverse_sort_compare(const void* elem1, const void* elem2) { return sort_compare(elem2, elem1); }

void sort_array(BOOLEAN_T reverse_sort, ARRAY_T* array) {
  if (array->num_items < 2) return;
  qsort(array->items, static_cast<size_t>(array->num_items), sizeof(double),
        reverse_sort ? reverse_sort_compare : sort_compare);
}

void set_array_key(double key, ARRAY_T* array) { array->key = key; }

double get_array_key(ARRAY_T* array) { return array->key; }

double sum_of_squares(ARRAY_T* array) {
  double sum = 0.0;
  for (int i = 0; i < array->num_items; ++i)
    if (present(array->items[i])) sum += array->items[i] * array->items[i];
  return sum;
}

double sum_of_square_diffs(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  double sum = 0.0;
  for (int i = 0; i < array1->num_items; ++i) {
    double a = array1->items[i];
    double b = array2->items[i];
    if (present(a) && present(b)) sum += (a - b) * (a - b);
  }
  return sum;
}

double euclidean_distance(ARRAY_T* array1, ARRAY_T* array2) { return std::sqrt(sum_of_square_diffs(array1, array2)); }

double correlation_coeff(ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  // Both arrays must have present values (ave_array is fatal otherwise); the
  // statistics are then taken over the positions where both have one.
  ave_array(array1);
  ave_array(array2);

  int pairs = 0;
  double sum1 = 0.0, sum2 = 0.0;
  for (int i = 0; i < array1->num_items; ++i) {
    double a = array1->items[i];
    double b = array2->items[i];
    if (present(a) && present(b)) {
      sum1 += a;
      sum2 += b;
      ++pairs;
    }
  }
  if (pairs == 0) return NaN();
  double mean1 = sum1 / pairs;
  double mean2 = sum2 / pairs;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int i = 0; i < array1->num_items; ++i) {
    double a = array1->items[i];
    double b = array2->items[i];
    if (present(a) && present(b)) {
      sxy += (a - mean1) * (b - mean2);
      sxx += (a - mean1) * (a - mean1);
      syy += (b - mean2) * (b - mean2);
    }
  }
  if (sxx == 0.0 || syy == 0.0) return NaN();
  // For the pairs (1,2), (2,4), (3,6): sxy = 4, sxx = 2, syy = 8, and 4 / sqrt(16) = 1.
  return sxy / std::sqrt(sxx * syy);
}

double compute_median(ARRAY_T* array) {
  int n = array->num_items;
  if (n == 0) die("Attempting to take the median of an empty array.");
  sort_array(FALSE, array);
  if (n % 2 == 1) return array->items[n / 2];
  // Four items average positions 1 and 2. Missing items count in n, so 1, 2, 3, NaN gives 2.5.
  return (array->items[n / 2 - 1] + array->items[n / 2]) * 0.5;
}

void read_array(FILE* infile, ARRAY_T* array) {
  if (infile == nullptr) die("Attempted to read array from null file.");
  for (int i = 0; i < array->num_items; ++i)
    if (fscanf(infile, "%lf", &array->items[i]) != 1) die("Error reading array at position %d.\n", i);
}

void print_array(ARRAY_T* array, int width, int precision, BOOLEAN_T eol, FILE* outfile) {
  for (int i = 0; i < array->num_items; ++i) fprintf(outfile, "%*.*f ", width, precision, array->items[i]);
  if (eol) fputc('\n', outfile);
}

namespace {

// The items moved into a buffer of their own, so that they can change hands.
void detach_items(ARRAY_T* array) {
  if (array->items != inline_items(array)) return;
  auto* items = static_cast<double*>(mymalloc(static_cast<size_t>(array->num_items) * sizeof(double)));
  if (array->num_items > 0) memcpy(items, array->items, static_cast<size_t>(array->num_items) * sizeof(double));
  array->items = items;
}

}  // namespace

// Items that share their record's allocation stay where they are: equal
// lengths exchange the values, otherwise both move to buffers of their own.
void swap_arrays(ARRAY_T* array1, ARRAY_T* array2) {
  if (array1 == array2) return;
  std::swap(array1->key, array2->key);
  const bool own1 = array1->items != inline_items(array1);
  const bool own2 = array2->items != inline_items(array2);
  if (array1->num_items == array2->num_items && (!own1 || !own2)) {
    std::swap_ranges(array1->items, array1->items + array1->num_items, array2->items);
    return;
  }
  // An inline pointer must not be handed over: it would tie one record to the other's block.
  // slab_offset is not exchanged, as it says where the record itself lies.
  detach_items(array1);
  detach_items(array2);
  std::swap(array1->num_items, array2->num_items);
  std::swap(array1->items, array2->items);
}

void normalize(double close_enough, ARRAY_T* array) {
  double total = array_total(array);
  if (almost_equal(total, 1.0, close_enough)) return;
  if (total != 0.0) {
    scalar_mult(1.0 / total, array);
    return;
  }
  // Reached for a total of exactly 0, including values that cancel: -1 and 1 both become 0.5. With
  // no items the loop does not run, so there is no division by 0.
  for (int i = 0; i < array->num_items; ++i) array->items[i] = 1.0 / array->num_items;
}

void log_array(ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] = my_log(array->items[i]) * kLogTwoE;
}

void unlog_array(ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) {
    double item = array->items[i];
    // A missing item fails the comparison and stays NaN through exp. An item of 3 gives exp(2.079)
    // = 8.
    array->items[i] = item < kLogZeroTest ? 0.0 : std::exp(item * kLnTwo);
  }
}

double log_array_total(ARRAY_T* array) {
  // The floor acts as zero in log_sum, so the first ordinary item replaces it: items 0 and 0 give
  // 0, then 1. An empty array returns the floor.
  double total = kLogZero;
  for (int i = 0; i < array->num_items; ++i) total = log_sum(total, array->items[i]);
  return total;
}

void log_normalize(double close_enough, ARRAY_T* array) {
  double total = log_array_total(array);
  if (almost_equal(total, 0.0, close_enough)) return;
  // Here the items are logs of zero. Subtracting the total would turn -1e10 into 0, the log of 1,
  // so the floor is written instead.
  if (total < kLogZeroTest) {
    init_array(kLogZero, array);
    return;
  }
  for (int i = 0; i < array->num_items; ++i) {
    double item = array->items[i] - total;
    // Keeps logs of zero at one value rather than letting them drift with each shift. Items 0 and
    // 0 have total 1 and become -1 and -1, two halves.
    array->items[i] = item < kLogZeroTest ? kLogZero : item;
  }
}

void mix_log_arrays(float mixing, ARRAY_T* array1, ARRAY_T* array2) {
  check_array_dimensions(TRUE, array1, array2);
  // Phrased as a negated range so that NaN is refused too.
  if (!(mixing >= 0.0f && mixing <= 1.0f)) die("Invalid mixing parameter (%g).\n", static_cast<double>(mixing));
  // The items are base-2 logarithms, so the weights must be too.
  double log_keep = my_log(1.0 - static_cast<double>(mixing)) * std::numbers::log2e;
  // At mixing 0 this weight is the floor of my_log, far below -5e9, and log_sum then keeps an
  // ordinary array1 item unchanged; at 1 the roles are reversed. At 0.5 both weights are -1, so
  // items 0 and 0 give 0.
  double log_mix = my_log(static_cast<double>(mixing)) * std::numbers::log2e;
  for (int i = 0; i < array1->num_items; ++i)
    array2->items[i] = log_sum(log_keep + array1->items[i], log_mix + array2->items[i]);
}

void randomize_array(double magnitude, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] = magnitude * my_drand();
}

void add_noise(double magnitude, ARRAY_T* array) {
  for (int i = 0; i < array->num_items; ++i) array->items[i] += magnitude * (2.0 * my_drand() - 1.0);
}

void scramble(ARRAY_T* array) {
  int n = array->num_items;
  if (n == 0) return;
  // Computed as long long because 7 * n passes the int range once n exceeds about 306 million.
  long long exchanges = 7LL * n;
  for (long long e = 0; e < exchanges; ++e) {
    int first = rand() % n;
    int second = rand() % n;
    std::swap(array->items[first], array->items[second]);
  }
}

void all_positive(ARRAY_T* array) {
  if (array->num_items == 0) die("Attempting to make an empty array positive.");
  // The smallest present item: a missing first item must not hide it.
  double smallest = array->items[0];
  for (int i = 0; i < array->num_items; ++i)
    if (array->items[i] < smallest || std::isnan(smallest)) smallest = array->items[i];
  // For -3 and 1 the shift gives 0 and 4. If every item is missing, smallest is NaN, the test is
  // false and nothing changes.
  if (smallest < 0.0) scalar_add(-smallest, array);
}
