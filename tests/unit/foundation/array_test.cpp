/*
 * Checks the array operations on small hand-computed inputs, with NaN standing for a missing
 * value. Most tests build arrays with make_array, apply one operation and compare through
 * expect_items, which treats NaN as equal to NaN. Operations on two arrays that produce an array
 * write it into the last argument, so the inputs are often rebuilt between steps. Failures are
 * checked by the exact text that fatal_text returns. The slab tests at the end handle raw
 * pointers, because the order in which arrays and slab are released is what they examine.
 */
#include "foundation/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/array-slab.h"
#include "support/test_support.h"

namespace {

const double nan_value = NaN();
const char kEmptyAverage[] = "FATAL: Attempting to average the elements of an empty array.\n\n";

// The length comes from the list, so an empty list would give an array of zero items. The returned
// array_ptr owns the array.
array_ptr make_array(std::initializer_list<double> values) {
  array_ptr array(allocate_array(static_cast<int>(values.size())));
  int i = 0;
  for (double v : values) array->items[i++] = v;
  return array;
}

// Returns a copy, so a test can sort the values without touching the array.
std::vector<double> items_of(ARRAY_T* array) {
  return std::vector<double>(array->items, array->items + array->num_items);
}

// Element-wise comparison where NaN matches NaN.
void expect_items(ARRAY_T* array, std::initializer_list<double> expected, double tolerance = 1e-12) {
  // A length mismatch ends this helper before an item out of range is read; the calling test
  // itself carries on.
  ASSERT_EQ(array->num_items, static_cast<int>(expected.size()));
  int i = 0;
  for (double e : expected) {
    // Adds the position to the message of a failing comparison.
    SCOPED_TRACE(i);
    // NaN needs its own branch because a difference involving NaN is never within a tolerance.
    if (std::isnan(e))
      EXPECT_TRUE(std::isnan(array->items[i]));
    else
      EXPECT_NEAR(array->items[i], e, tolerance);
    ++i;
  }
}

// An array of zero items is valid: it has storage and a total of 0, and only its average is fatal.
// The plain length counts every item, while the _m variant counts the present ones, 2 of 4 here.
TEST(Array, AllocationAndLengths) {
  array_ptr empty(allocate_array(0));
  ASSERT_NE(empty->items, nullptr);
  EXPECT_EQ(get_array_length(empty.get()), 0);
  EXPECT_EQ(array_total(empty.get()), 0.0);
  EXPECT_EQ(fatal_text([&] { ave_array(empty.get()); }), kEmptyAverage);

  // A new array starts out filled with zeros.
  array_ptr zeros(allocate_array(3));
  expect_items(zeros.get(), {0.0, 0.0, 0.0});

  array_ptr mixed = make_array({1, nan_value, 3, nan_value});
  EXPECT_EQ(get_array_length(mixed.get()), 4);
  EXPECT_EQ(get_array_length_m(mixed.get()), 2);

  EXPECT_EQ(fatal_text([] { allocate_array(-1); }), "FATAL: Cannot allocate an array of -1 items.\n");
  // Null must be accepted; there is nothing to assert beyond returning normally.
  free_array(nullptr);
}

// An array without a present value behaves like an empty one: its total is 0, but whatever depends
// on a mean is fatal with the same message.
TEST(Array, AllMissingIsFatalForEveryStatistic) {
  array_ptr missing = make_array({nan_value, nan_value});
  EXPECT_EQ(get_array_length_m(missing.get()), 0);
  EXPECT_EQ(array_total(missing.get()), 0.0);
  EXPECT_EQ(fatal_text([&] { ave_array(missing.get()); }), kEmptyAverage);
  EXPECT_EQ(fatal_text([&] { array_variance(missing.get()); }), kEmptyAverage);
  EXPECT_EQ(fatal_text([&] { sum_to_zero(missing.get()); }), kEmptyAverage);
  EXPECT_EQ(fatal_text([&] { variance_one_array(missing.get()); }), kEmptyAverage);
  EXPECT_EQ(fatal_text([&] { mean_center_array(missing.get()); }), kEmptyAverage);
}

TEST(Array, StatisticsSkipMissingValues) {
  // Two values are present: the mean is 4 / 2 = 2, the squared deviations 1 + 1 are divided by 1
  // to give 2, and the squares add up to 1 + 9 = 10.
  array_ptr a = make_array({1, nan_value, 3});
  EXPECT_EQ(array_total(a.get()), 4.0);
  EXPECT_EQ(ave_array(a.get()), 2.0);
  EXPECT_EQ(array_variance(a.get()), 2.0);  // n - 1 = 1
  EXPECT_EQ(sum_of_squares(a.get()), 10.0);

  sum_to_zero(a.get());
  expect_items(a.get(), {-1, nan_value, 1});

  // With one present value n - 1 is 0, so the variance is NaN and no error is raised, unlike the
  // case with none present.
  array_ptr single = make_array({5, nan_value});
  EXPECT_TRUE(std::isnan(array_variance(single.get())));
}

TEST(Array, VarianceOne) {
  // The variance of -1 and 1 is 2, so scaling divides by the square root of 2 and gives -0.707 and
  // 0.707. The values are already centred, and nothing may be printed.
  array_ptr a = make_array({-1, nan_value, 1});
  EXPECT_EQ(capture_stderr([&] { variance_one_array(a.get()); }), "");
  expect_items(a.get(), {-M_SQRT1_2, nan_value, M_SQRT1_2});

  // A variance of zero warns at any verbosity and leaves the values.
  int saved = verbosity;
  // verbosity is a global shared with the other tests, so its old value is put back at the end of
  // this block.
  verbosity = 0;
  array_ptr flat = make_array({2, 2, 2});
  EXPECT_EQ(capture_stderr([&] { variance_one_array(flat.get()); }), "Warning: variance of zero.\n");
  expect_items(flat.get(), {2, 2, 2});
  verbosity = saved;

  // One present value: the centred {0} has an undefined variance and the
  // whole array becomes NaN.
  array_ptr one = make_array({5});
  sum_to_zero(one.get());
  expect_items(one.get(), {0});
  variance_one_array(one.get());
  expect_items(one.get(), {nan_value});
}

TEST(Array, CopyAndLengthChecks) {
  array_ptr source = make_array({1, nan_value, 3});
  array_ptr target = make_array({9, 9, 9});
  // The key is set on the target beforehand to show that copying transfers the items but leaves
  // the target's key alone.
  set_array_key(7.5, target.get());
  copy_array(source.get(), target.get());
  expect_items(target.get(), {1, nan_value, 3});
  EXPECT_EQ(get_array_key(target.get()), 7.5);

  array_ptr three = make_array({1, 2, 3});
  array_ptr four = make_array({1, 2, 3, 4});
  // The message names the lengths in argument order; the swapped call below therefore reports 4 !=
  // 3.
  const std::string mismatch = "FATAL: Arrays have differing lengths (3 != 4).\n\n";
  EXPECT_EQ(fatal_text([&] { copy_array(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { sum_array(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { element_product(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { dot_divide(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { dot_product(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { sum_of_square_diffs(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { correlation_coeff(three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { mix_log_arrays(0.5f, three.get(), four.get()); }), mismatch);
  EXPECT_EQ(fatal_text([&] { check_array_dimensions(TRUE, four.get(), three.get()); }),
            "FATAL: Arrays have differing lengths (4 != 3).\n\n");
  // With FALSE as the first argument a mismatch is returned as a result instead of raising an
  // error.
  EXPECT_EQ(check_array_dimensions(FALSE, three.get(), four.get()), FALSE);
  // A tolerance of 100 would cover every difference between the items, so only the lengths can
  // make this unequal.
  EXPECT_EQ(equal_arrays(100.0, three.get(), four.get()), FALSE);  // no message
}

TEST(Array, ElementWiseArithmeticPropagatesMissing) {
  array_ptr a = make_array({1, 2, nan_value});
  array_ptr b = make_array({4, 5, 6});
  // The result lands in b and a stays as it was, which is why b is rebuilt before each operation.
  sum_array(a.get(), b.get());
  expect_items(b.get(), {5, 7, nan_value});

  b = make_array({4, 5, 6});
  element_product(a.get(), b.get());
  expect_items(b.get(), {4, 10, nan_value});

  b = make_array({4, 5, 6});
  // The second array is divided by nothing here: each item is a / b, so 1 / 4 = 0.25 and 2 / 5 =
  // 0.4.
  dot_divide(a.get(), b.get());
  expect_items(b.get(), {0.25, 0.4, nan_value});

  // Item 1 is missing in b and item 2 in a, which leaves the pair 1 and 4: the product is 4, the
  // squared difference 9 and the distance 3. These sums skip missing pairs, whereas the item-wise
  // operations above pass NaN on.
  b = make_array({4, nan_value, 6});
  EXPECT_EQ(dot_product(a.get(), b.get()), 4.0);  // only position 0 has both
  EXPECT_EQ(sum_of_square_diffs(a.get(), b.get()), 9.0);
  EXPECT_EQ(euclidean_distance(a.get(), b.get()), 3.0);

  scalar_mult(2.0, a.get());
  expect_items(a.get(), {2, 4, nan_value});
  scalar_add(1.0, a.get());
  expect_items(a.get(), {3, 5, nan_value});
  // Adding to a missing item leaves it missing.
  incr_array_item(2, 1.0, a.get());
  EXPECT_TRUE(std::isnan(a->items[2]));
  // The mean of the present values 3 and 5 is 4, which gives -1 and 1.
  mean_center_array(a.get());
  expect_items(a.get(), {-1, 1, nan_value});
}

TEST(Array, AccessorsFillAndEquality) {
  array_ptr a(allocate_array(3));
  init_array(4.0, a.get());
  expect_items(a.get(), {4, 4, 4});
  const double raw[] = {1.5, 2.5, 3.5};
  fill_array(raw, a.get());
  // raw_array must return the array's own storage, not a copy.
  EXPECT_EQ(raw_array(a.get()), a->items);
  set_array_item_defcheck(1, -2.0, a.get());
  EXPECT_EQ(get_array_item_defcheck(1, a.get()), -2.0);

  // By now a holds 1.5, -2 and 3.5, so the only difference is 0.1 in the last item: inside a
  // tolerance of 0.2, outside one of 0.05.
  array_ptr b = make_array({1.5, -2.0, 3.6});
  EXPECT_EQ(equal_arrays(0.2, a.get(), b.get()), TRUE);
  EXPECT_EQ(equal_arrays(0.05, a.get(), b.get()), FALSE);

  array_ptr c = make_array({7});
  set_array_key(3.0, c.get());
  set_array_key(1.0, a.get());
  // The arrays have different lengths, so the swap has to exchange length and key along with the
  // items.
  swap_arrays(a.get(), c.get());
  expect_items(a.get(), {7});
  EXPECT_EQ(get_array_key(a.get()), 3.0);
  expect_items(c.get(), {1.5, -2.0, 3.5});
  EXPECT_EQ(get_array_key(c.get()), 1.0);
}

TEST(Array, SortingAndMedian) {
  array_ptr a = make_array({3, -1, 2, 10});
  // The first argument selects descending order when TRUE.
  sort_array(FALSE, a.get());
  expect_items(a.get(), {-1, 2, 3, 10});
  sort_array(TRUE, a.get());
  expect_items(a.get(), {10, 3, 2, -1});

  // Missing values keep the order total: last ascending, first descending.
  array_ptr m = make_array({nan_value, 2, nan_value, 1});
  sort_array(FALSE, m.get());
  expect_items(m.get(), {1, 2, nan_value, nan_value});
  sort_array(TRUE, m.get());
  expect_items(m.get(), {nan_value, nan_value, 2, 1});

  // The comparison functions take pointers to the values, in the manner of qsort, and the reverse
  // one flips the sign.
  double one = 1, two = 2;
  EXPECT_EQ(sort_compare(&one, &two), -1);
  EXPECT_EQ(sort_compare(&two, &one), 1);
  EXPECT_EQ(sort_compare(&one, &one), 0);
  EXPECT_EQ(reverse_sort_compare(&one, &two), 1);

  array_ptr odd = make_array({5, 1, 3});
  EXPECT_EQ(compute_median(odd.get()), 3.0);
  expect_items(odd.get(), {1, 3, 5});  // sorted in place
  // With an even count the median is the mean of the two middle values: sorted 1, 2, 3, 4 gives (2
  // + 3) / 2 = 2.5.
  array_ptr even = make_array({4, 1, 3, 2});
  EXPECT_EQ(compute_median(even.get()), 2.5);
  array_ptr empty(allocate_array(0));
  EXPECT_EQ(fatal_text([&] { compute_median(empty.get()); }),
            "FATAL: Attempting to take the median of an empty array.\n");
}

TEST(Array, CorrelationOverPairedValues) {
  array_ptr x = make_array({1, 2, 3, 4});
  array_ptr y = make_array({2, 4, 6, 8});
  EXPECT_NEAR(correlation_coeff(x.get(), y.get()), 1.0, 1e-12);
  array_ptr z = make_array({8, 6, 4, 2});
  EXPECT_NEAR(correlation_coeff(x.get(), z.get()), -1.0, 1e-12);

  // Position 1 is missing in one array, position 3 in the other: the
  // statistic uses positions 0 and 2 only, where y = x exactly.
  array_ptr a = make_array({1, nan_value, 3, 100});
  array_ptr b = make_array({1, 50, 3, nan_value});
  EXPECT_NEAR(correlation_coeff(a.get(), b.get()), 1.0, 1e-12);

  // Both means are 2.5. The products of the deviations add up to 2.25 - 0.25 - 0.75 + 0.75 = 2 and
  // the squares to 5 in each array, so the coefficient is 2 / 5 = 0.4.
  array_ptr c = make_array({1, 2, 4, 3});
  array_ptr d = make_array({1, 3, 2, 4});
  EXPECT_NEAR(correlation_coeff(c.get(), d.get()), 0.4, 1e-12);

  // A constant array has no variance, and disjoint1 and disjoint2 share no position where both are
  // present; both cases give NaN.
  array_ptr flat = make_array({5, 5, 5, 5});
  EXPECT_TRUE(std::isnan(correlation_coeff(x.get(), flat.get())));
  array_ptr disjoint1 = make_array({1, nan_value});
  array_ptr disjoint2 = make_array({nan_value, 1});
  EXPECT_TRUE(std::isnan(correlation_coeff(disjoint1.get(), disjoint2.get())));

  // An array with no present value at all is fatal, unlike the disjoint pair, where each array
  // still has one.
  array_ptr missing = make_array({nan_value, nan_value, nan_value, nan_value});
  EXPECT_EQ(fatal_text([&] { correlation_coeff(x.get(), missing.get()); }), kEmptyAverage);
}

TEST(Array, ReadAndPrint) {
  array_ptr a(allocate_array(3));
  // Blanks, tabs and newlines all separate numbers. Reading stops once the array's three items are
  // filled, so the trailing 99 is ignored.
  FILE* in = text_stream(" 1.5\n-2\t3e1 99");
  read_array(in, a.get());
  fclose(in);
  expect_items(a.get(), {1.5, -2, 30});

  in = text_stream("1 2 x");
  // Positions count from 0: the unreadable third word is position 2. Input that ends too early, as
  // below, is reported at the first item that could not be read.
  EXPECT_EQ(fatal_text([&] { read_array(in, a.get()); }), "FATAL: Error reading array at position 2.\n\n");
  fclose(in);
  in = text_stream("1");
  EXPECT_EQ(fatal_text([&] { read_array(in, a.get()); }), "FATAL: Error reading array at position 1.\n\n");
  fclose(in);

  array_ptr p = make_array({1.25, -3, nan_value});
  // The numbers are width and precision, and the flag decides whether a newline follows. Each item
  // is followed by a space, so the second call continues directly on the new line.
  EXPECT_EQ(written_text([&](FILE* out) {
              print_array(p.get(), 6, 2, TRUE, out);
              print_array(p.get(), 1, 0, FALSE, out);
            }),
            "  1.25  -3.00    nan \n1 -3 nan ");
}

TEST(Array, NormalizeToTotalOne) {
  // The present values total 4, giving 1 / 4 and 3 / 4; the missing one stays missing.
  array_ptr a = make_array({1, 3, nan_value});
  normalize(0.0, a.get());
  expect_items(a.get(), {0.25, 0.75, nan_value});

  // The total is 1.05, which is 0.05 away from 1 and so within the tolerance of 0.1.
  array_ptr close = make_array({0.5, 0.55});
  normalize(0.1, close.get());  // within tolerance: untouched
  expect_items(close.get(), {0.5, 0.55});

  // A total of zero cannot be scaled to 1, so every item becomes 1 / 4, an even share among the
  // four.
  array_ptr zero = make_array({1, -1, 0, 0});
  normalize(0.0, zero.get());
  expect_items(zero.get(), {0.25, 0.25, 0.25, 0.25});
}

TEST(Array, LogSpaceOperations) {
  array_ptr a = make_array({1, 8, 0});
  log_array(a.get());
  // Logs are to base 2, so 8 becomes 3. The log of 0 is a large negative number instead of minus
  // infinity.
  expect_items(a.get(), {0, 3, -1.44269504e10}, 1e-7);
  EXPECT_EQ(fatal_text([] {
              array_ptr negative = make_array({-2});
              log_array(negative.get());
            }),
            "FATAL: Tried to take the log of a negative value (-2).\n");

  // Raises 2 to each item: 3 gives 8, -1 gives 0.5, and a hugely negative log comes back as 0.
  array_ptr b = make_array({3, -1, -6e9});
  unlog_array(b.get());
  expect_items(b.get(), {8, 0.5, 0}, 1e-6);

  // log2(2 + 4 + 2) = 3.
  array_ptr c = make_array({1, 2, 1});
  EXPECT_NEAR(log_array_total(c.get()), 3.0, 1e-12);
  // Terms more than 33.2 below the total add nothing; all logs of zero stay zero.
  array_ptr d = make_array({40, 1});
  EXPECT_EQ(log_array_total(d.get()), 40.0);
  array_ptr e = make_array({-1e10, -1e10});
  EXPECT_LT(log_array_total(e.get()), -5e9);
  array_ptr empty(allocate_array(0));
  // An empty array totals to the value used for the log of zero.
  EXPECT_EQ(log_array_total(empty.get()), -1e10);

  // Subtracts the log total of 3 from each item: 1, 2, 1 become -2, -1, -2. In e every item is a
  // log of zero, and those are left unchanged.
  log_normalize(0.0, c.get());
  expect_items(c.get(), {-2, -1, -2});
  log_normalize(0.0, e.get());
  expect_items(e.get(), {-1e10, -1e10});

  // Mixing 2^1 and 2^3 half and half gives log2(5).
  array_ptr m1 = make_array({1, 2});
  array_ptr m2 = make_array({3, 2});
  mix_log_arrays(0.5f, m1.get(), m2.get());
  expect_items(m2.get(), {std::log2(5.0), 2});
  // With a mixing parameter of 0 the second array simply takes over the first one's values.
  array_ptr keep = make_array({4});
  array_ptr other = make_array({1});
  mix_log_arrays(0.0f, keep.get(), other.get());
  expect_items(other.get(), {4});
  // Values below 0, above 1 and NaN are all rejected, so the range check must not let NaN slip
  // through.
  for (float bad : {-0.1f, 1.5f, NAN}) {
    std::string expected = format_text("FATAL: Invalid mixing parameter (%g).\n\n", static_cast<double>(bad));
    EXPECT_EQ(fatal_text([&] { mix_log_arrays(bad, m1.get(), m2.get()); }), expected);
  }
}

TEST(Array, RandomOperations) {
  // A fixed seed makes the run repeatable; the checks rely only on ranges, not on particular
  // numbers.
  my_srand(3);
  array_ptr a(allocate_array(100));
  randomize_array(2.0, a.get());
  for (double v : items_of(a.get())) {
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 2.0);
  }
  // Noise of up to 0.5 either way around 1 keeps the values from 0.5 up to, but not including,
  // 1.5.
  init_array(1.0, a.get());
  add_noise(0.5, a.get());
  for (double v : items_of(a.get())) {
    EXPECT_GE(v, 0.5);
    EXPECT_LT(v, 1.5);
  }

  array_ptr s = make_array({1, 2, 3, 4, 5, 6});
  scramble(s.get());
  // Sorting the copy shows that nothing was lost or duplicated; the shuffled order itself is not
  // checked.
  std::vector<double> shuffled = items_of(s.get());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  array_ptr empty(allocate_array(0));
  scramble(empty.get());  // nothing to exchange
}

TEST(Array, AllPositive) {
  // The smallest value, -3, is moved to 0 by adding 3 to each present item: 2 becomes 5 and 1
  // becomes 4.
  array_ptr a = make_array({2, nan_value, -3, 1});
  all_positive(a.get());
  expect_items(a.get(), {5, nan_value, 0, 4});
  array_ptr b = make_array({2, 0, 1});
  all_positive(b.get());
  expect_items(b.get(), {2, 0, 1});
  // A missing first item does not hide the negative ones.
  array_ptr c = make_array({nan_value, -3, 1});
  all_positive(c.get());
  expect_items(c.get(), {nan_value, 0, 4});
  // With no present value there is nothing to shift and no error, while an array of zero items is
  // fatal.
  array_ptr none = make_array({nan_value});
  all_positive(none.get());
  expect_items(none.get(), {nan_value});
  array_ptr empty(allocate_array(0));
  EXPECT_EQ(fatal_text([&] { all_positive(empty.get()); }), "FATAL: Attempting to make an empty array positive.\n");
}

// Arrays carved from a slab are ordinary arrays: released one by one in any
// order, before or after the slab's creator lets go, and swapped like any
// other. (The leak checker of the sanitizer build guards the releases.)
TEST(ArraySlab, ArraysOutliveOrPrecedeTheirCreatorsHold) {
  for (size_t count : {size_t{1}, size_t{5}, size_t{70000}}) {
    array_slab_t* slab = try_allocate_array_slab(count, 3);
    ASSERT_NE(slab, nullptr);
    std::vector<ARRAY_T*> arrays;
    // From three arrays up, two are left in the slab: a count of 5 hands out 3, while a count of 1
    // hands out its only one.
    const size_t handed = count > 2 ? count - 2 : count;  // the rest never handed out
    for (size_t i = 0; i < handed; ++i) {
      ARRAY_T* array = slab_array(i, slab);
      ASSERT_EQ(get_array_length(array), 3);
      for (int j = 0; j < 3; ++j) array->items[j] = static_cast<double>(i * 3 + j);
      if (i > 0) {
        // Stepping on from the previous array must reach the same record as indexing the slab.
        EXPECT_EQ(next_slab_array(arrays.back()), array);
      }
      arrays.push_back(array);
    }
    // Half go before the creator's hold, half after.
    for (size_t i = 0; i < handed / 2; ++i) free_array(arrays[i]);
    // The count passed is the number handed out, including those already freed, not the number
    // still in use.
    release_array_slab(slab, handed);
    for (size_t i = handed / 2; i < handed; ++i) {
      // The items must still be intact after the creator has let go, since the remaining arrays
      // keep the slab's memory alive.
      EXPECT_EQ(arrays[i]->items[2], static_cast<double>(i * 3 + 2));
      free_array(arrays[i]);
    }
  }
  release_array_slab(nullptr, 0);
  // No array handed out at all.
  release_array_slab(try_allocate_array_slab(10, 2), 0);
}

TEST(ArraySlab, SwapKeepsEveryRecordReleasable) {
  array_slab_t* slab = try_allocate_array_slab(2, 2);
  ASSERT_NE(slab, nullptr);
  array_ptr carved(slab_array(0, slab));
  carved->items[0] = 1;
  carved->items[1] = 2;
  // Only one of the two arrays was handed out; from here on carved alone holds the slab.
  release_array_slab(slab, 1);
  array_ptr same = make_array({3, 4});
  array_ptr longer = make_array({5, 6, 7});
  set_array_key(9, same.get());
  // Swapping a slab array with an ordinary one, of equal length here and of a different length
  // below, must leave both releasable by their owners when the test ends.
  swap_arrays(carved.get(), same.get());
  expect_items(carved.get(), {3, 4});
  expect_items(same.get(), {1, 2});
  EXPECT_EQ(get_array_key(carved.get()), 9);
  swap_arrays(carved.get(), longer.get());
  expect_items(carved.get(), {5, 6, 7});
  expect_items(longer.get(), {3, 4});
  // Swapping back shows that a record can change length more than once.
  swap_arrays(carved.get(), longer.get());
  expect_items(carved.get(), {3, 4});
  expect_items(longer.get(), {5, 6, 7});
}

}  // namespace
