/*
 * Checks the shared helpers through what a caller can observe: the complete text of errors and
 * warnings, returned values, and what arrives through output pointers. Failing calls run inside
 * lambdas, so fatal_text or a try block can take the error and the test can go on to its next
 * expectation; output on standard error is collected by capture_stderr in the same way. Verbosity,
 * the working directory and the log table outlive a single call, so the tests that touch them
 * depend on the order of their steps. Several expected numbers assume a 64-bit size_t and a 32-bit
 * int.
 */
#include "foundation/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

TEST(Die, WritesPrefixMessageAndOneNewline) {
  EXPECT_EQ(fatal_text([] { die("value %d of %s", 3, "x"); }), "FATAL: value 3 of x\n");
  // A message ending in a newline is followed by an empty line.
  EXPECT_EQ(fatal_text([] { die("Arrays differ.\n"); }), "FATAL: Arrays differ.\n\n");
  // User text passed as an argument is never interpreted.
  EXPECT_EQ(fatal_text([] { die("%s", "100%d"); }), "FATAL: 100%d\n");
}

// The one error of a failing run: its kind, its complete text, its errno.
TEST(Die, RaisesOneErrorWithItsKindTextAndErrno) {
  // text is the complete what() string, prefix and newline included, and error_number is 0 where
  // no errno belongs to the failure.
  struct Case {
    std::function<void()> raise;
    failure_kind kind;
    const char* text;
    int error_number;
  };
  // die, myassert, die_usage and die_as add the prefix and the newline, while fatal passes its
  // text through unchanged and open_file_or_fail reports without the prefix. The size printed for
  // checked_mul is 2^64 - 1, the first factor itself and not a product.
  const Case cases[] = {
      {[] { die("gone %d", 7); }, failure_kind::input, "FATAL: gone 7\n", 0},
      {[] { myassert(TRUE, FALSE, "bad %s", "thing"); }, failure_kind::input, "FATAL: bad thing\n", 0},
      {[] { die_usage("Illegal values"); }, failure_kind::usage, "FATAL: Illegal values\n", 0},
      {[] { checked_mul(SIZE_MAX, 2); }, failure_kind::memory,
       "FATAL: Memory exhausted.  Cannot allocate 18446744073709551615 x 2 bytes.\n", 0},
      {[] { die_as(failure_kind::output, ENOSPC, "Failed to write"); }, failure_kind::output,
       "FATAL: Failed to write\n", ENOSPC},
      {[] { fatal(failure_kind::usage, "Usage:\n"); }, failure_kind::usage, "Usage:\n", 0},
      {[] { open_file_or_fail("/nonexistent/heatloom/none.txt", "r", "data"); }, failure_kind::input,
       "Error opening file /nonexistent/heatloom/none.txt.\n", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.raise();
      // A case that returns is recorded without ending the test, so the remaining cases still run.
      ADD_FAILURE() << "returned";
    } catch (const fatal_error& error) {
      EXPECT_EQ(error.kind, c.kind);
      EXPECT_STREQ(error.what(), c.text);
      EXPECT_EQ(error.error_number, c.error_number);
    }
  }
}

// std::bad_alloc and fatal_error are the failures an entry point maps; any
// other exception is not a failure of the run and goes on.
TEST(Die, CurrentFailureMapsMemoryExhaustion) {
  // current_failure has to be called inside the handler, where the exception is still the one
  // being handled. An exception it does not map leaves the lambda, which is what the
  // std::logic_error check below relies on.
  auto failure_of = [](const std::function<void()>& raise) {
    try {
      raise();
    } catch (...) {
      return current_failure();
    }
    // Reached if raise returns normally; the input kind then makes the memory expectations fail.
    return fatal_error(failure_kind::input, "returned");
  };
  const fatal_error memory = failure_of([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.kind, failure_kind::memory);
  EXPECT_STREQ(memory.what(), "FATAL: Memory exhausted.\n");
  const fatal_error raised = failure_of([] { die_memory("Memory exhausted.  Cannot allocate %d bytes.", 3); });
  EXPECT_EQ(raised.kind, failure_kind::memory);
  EXPECT_STREQ(raised.what(), "FATAL: Memory exhausted.  Cannot allocate 3 bytes.\n");
  EXPECT_THROW(failure_of([] { throw std::logic_error("other"); }), std::logic_error);
}

// Warnings go to the sink of the run on the calling thread; without one, to
// standard error. The verbosity is the run's too.
TEST(Warn, GoesToTheRunsSink) {
  std::string collected;
  // The lambda captures nothing and finds the string through context, so collected has to outlive
  // the run that uses this sink.
  const warning_sink_t sink{[](const char* text, void* context) { *static_cast<std::string*>(context) += text; },
                            &collected};
  EXPECT_EQ(capture_stderr([&] {
              // Three different levels tell the steps apart: 4 outside, 2 on entering the run, 5
              // set within it. Reading 4 again afterwards shows that the run's 5 was dropped and
              // the outer level restored.
              verbosity = 4;
              {
                run_scope_t run(sink);
                EXPECT_EQ(verbosity, 2);
                verbosity = 5;
                warn("Warning: %s of zero.\n", "variance");
                myassert(FALSE, FALSE, "odd value %g", 1.5);
                // Another thread's run has its own sink.
                std::thread other([] { warn("on its own\n"); });
                // Joining here keeps the thread's line inside the capture and ahead of the one
                // written after the run, which fixes the order of the expected text.
                other.join();
              }
              EXPECT_EQ(verbosity, 4);
              // Also keeps level 4 from carrying over into tests that run later.
              verbosity = 2;
              warn("after the run\n");
            }),
            "on its own\nafter the run\n");
  EXPECT_EQ(collected, "Warning: variance of zero.\nWARNING: odd value 1.5\n");
}

// The second argument is the condition, and the first chooses what a false one does: TRUE dies,
// FALSE warns and returns. A true condition prints nothing, whichever the first is.
TEST(Myassert, WarnsOrDies) {
  EXPECT_EQ(capture_stderr([] { myassert(TRUE, TRUE, "never"); }), "");
  EXPECT_EQ(capture_stderr([] { myassert(FALSE, TRUE, "never"); }), "");
  EXPECT_EQ(capture_stderr([] { myassert(FALSE, FALSE, "odd value %g", 1.5); }), "WARNING: odd value 1.5\n");
  EXPECT_EQ(fatal_text([] { myassert(TRUE, FALSE, "Invalid outliers value %f", 60.0); }),
            "FATAL: Invalid outliers value 60.000000\n");
}

// Standard malloc may answer a request for zero bytes with null, but these wrappers must not. All
// three blocks are held at once, since a freed address could be handed out again, and writing one
// byte to a block needs real storage behind it.
TEST(Allocators, ZeroBytesGiveDistinctUsableBlocks) {
  owned_plain<char> a(static_cast<char*>(mymalloc(0)));
  owned_plain<char> b(static_cast<char*>(mycalloc(0, 0)));
  owned_plain<char> c(static_cast<char*>(myrealloc(nullptr, 0)));
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  ASSERT_NE(c.get(), nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_NE(b.get(), c.get());
  EXPECT_EQ(b.get()[0], 0);  // calloc'd
  a.get()[0] = 'a';
  c.get()[0] = 'c';
  EXPECT_EQ(a.get()[0], 'a');
  EXPECT_EQ(c.get()[0], 'c');
}

TEST(Allocators, ReallocKeepsContentsAndCallocZeroes) {
  owned_plain<int> p(static_cast<int*>(mycalloc(4, sizeof(int))));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.get()[i], 0);
  p.get()[3] = 42;
  // release gives up the old pointer before myrealloc may free or move its block. With get
  // instead, reset would free that old pointer a second time, or free the grown block if it had
  // stayed in place.
  p.reset(static_cast<int*>(myrealloc(p.release(), 1000 * sizeof(int))));
  EXPECT_EQ(p.get()[3], 42);
}

TEST(Allocators, OverflowingSizesAreMemoryExhaustion) {
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with this prefix.
  EXPECT_EQ(fatal_text([] { checked_mul(SIZE_MAX / 2, 3); }).rfind("FATAL: Memory exhausted.", 0), 0u);
  EXPECT_EQ(fatal_text([] { checked_add(SIZE_MAX, 1); }).rfind("FATAL: Memory exhausted.", 0), 0u);
  // The true product of a request beyond size_t, not a wrapped one.
  EXPECT_EQ(fatal_text([] { free(mycalloc(SIZE_MAX, 2)); }),
            "FATAL: Memory exhausted.  Cannot callocate 36893488147419103230 bytes.\n");
  // SIZE_MAX / 2 is 2^63 - 1, and four times that is 2^65 - 4; wrapped to 64 bits it would read
  // 18446744073709551612.
  EXPECT_EQ(fatal_text([] { free(mycalloc(SIZE_MAX / 2, 4)); }),
            "FATAL: Memory exhausted.  Cannot callocate 36893488147419103228 bytes.\n");
  // A zero factor is no overflow, however large the other one is.
  EXPECT_EQ(checked_mul(0, SIZE_MAX), 0u);
  EXPECT_EQ(checked_add(2, 3), 5u);
}

// Runs open_file and returns what it printed; result and stream go out.
std::string open_and_capture(const char* name, const char* mode, BOOLEAN_T allow_stdin, BOOLEAN_T* result,
                             FILE** file) {
  return capture_stderr([&] { *result = open_file(name, mode, allow_stdin, "data", "the data", file); });
}

TEST(OpenFile, EveryBranchAndItsMessage) {
  BOOLEAN_T result = TRUE;
  // A marker address that is compared but not dereferenced: finding it unchanged shows that a null
  // name leaves the caller's stream pointer alone.
  FILE* untouched = reinterpret_cast<FILE*>(0x1);
  FILE* file = untouched;

  EXPECT_EQ(open_and_capture(nullptr, "r", TRUE, &result, &file), "Error: No data filename specified.\n");
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(file, untouched);

  EXPECT_EQ(open_and_capture("-", "r", TRUE, &result, &file), "Reading the data from stdin.\n");
  EXPECT_EQ(result, TRUE);
  EXPECT_EQ(file, stdin);

  EXPECT_EQ(open_and_capture("-", "w", TRUE, &result, &file), "Writing the data to stdout.\n");
  EXPECT_EQ(result, TRUE);
  EXPECT_EQ(file, stdout);

  EXPECT_EQ(open_and_capture("-", "a", TRUE, &result, &file),
            "Sorry, I can't figure out whether to use stdin or stdout for the data.\n");
  EXPECT_EQ(result, FALSE);

  // The directory itself is missing, so the open fails whatever earlier runs left behind.
  std::string missing = std::string(HEATLOOM_OUT) + "/no_such_dir/none.txt";
  EXPECT_EQ(open_and_capture(missing.c_str(), "r", FALSE, &result, &file), "Error opening file " + missing + ".\n");
  EXPECT_EQ(result, FALSE);
  // file still held stdout from the "-" case, so null here shows that a failed open overwrites it.
  EXPECT_EQ(file, nullptr);

  std::string path = write_temp_file("utils_open.txt", "abc");
  EXPECT_EQ(open_and_capture(path.c_str(), "r", FALSE, &result, &file), "");
  ASSERT_EQ(result, TRUE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fgetc(file), 'a');
  fclose(file);
}

TEST(OpenFile, DashWithoutStdinIsAnOrdinaryName) {
  // mkdtemp replaces the X characters in place, which needs a writable array and not a pointer to
  // a literal.
  char dir_template[] = "/tmp/heatloom_utilsXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working directory belongs to the whole process, so the previous one is saved first and
  // restored at the end for later tests.
  ASSERT_EQ(chdir(dir_template), 0);

  BOOLEAN_T result = TRUE;
  FILE* file = nullptr;
  // The new directory is empty, so "-" taken as a file name cannot be found; the same call
  // succeeds once a file of that name exists.
  EXPECT_EQ(open_and_capture("-", "r", FALSE, &result, &file), "Error opening file -.\n");
  EXPECT_EQ(result, FALSE);

  FILE* dash = fopen("-", "w");
  ASSERT_NE(dash, nullptr);
  fputs("x", dash);
  fclose(dash);
  EXPECT_EQ(open_and_capture("-", "r", FALSE, &result, &file), "");
  ASSERT_EQ(result, TRUE);
  EXPECT_NE(file, stdin);
  EXPECT_EQ(fgetc(file), 'x');
  fclose(file);

  // The relative name resolves only while the temporary directory is current, and rmdir needs the
  // directory empty, so the file goes first.
  unlink("-");
  ASSERT_EQ(chdir(previous), 0);
  rmdir(dir_template);
}

TEST(CopyString, AllocatesAndStores) {
  char* target = nullptr;
  char* result = copy_string(&target, "row name");
  // One guard is enough, because the returned pointer and the stored one must be the same block.
  owned_plain<char> guard(target);
  EXPECT_EQ(result, target);
  EXPECT_STREQ(target, "row name");
  EXPECT_TRUE(std::isnan(NaN()));
}

TEST(Lenient, Numbers) {
  struct Case {
    const char* text;
    double real;
    int integer;
  };
  // The integer reader stops at a point or an exponent, so " -5.5e2x" gives -550 but -5, and "2E3"
  // gives 2000 but 2. An exponent without digits is ignored, "0x1A" ends after its 0, and integers
  // beyond int clamp to the nearer end.
  const Case cases[] = {
      {"32", 32.0, 32},
      {"=32", 0.0, 0},
      {" -5.5e2x", -550.0, -5},
      {"+7", 7.0, 7},
      {"1e", 1.0, 1},
      {"1e+", 1.0, 1},
      {"2E3", 2000.0, 2},
      {".5", 0.5, 0},
      {"5.", 5.0, 5},
      {"-.", 0.0, 0},
      {"inf", 0.0, 0},
      {"nan", 0.0, 0},
      {"0x1A", 0.0, 0},
      {"", 0.0, 0},
      {"\t 12:34", 12.0, 12},
      {"2147483647", 2147483647.0, INT_MAX},
      {"2147483648", 2147483648.0, INT_MAX},
      {"-2147483648", -2147483648.0, INT_MIN},
      {"-2147483649", -2147483649.0, INT_MIN},
      {"99999999999999999999999", 1e23, INT_MAX},
      {"-99999999999999999999999", -1e23, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(lenient_double(c.text), c.real);
    EXPECT_EQ(lenient_int(c.text), c.integer);
  }
  EXPECT_EQ(lenient_double(nullptr), 0.0);
  EXPECT_EQ(lenient_int(nullptr), 0);
  // Overflowing digits do give infinity, although the word "inf" reads as 0.
  EXPECT_TRUE(std::isinf(lenient_double("1e999")));
}

TEST(TruncToInt, ClampsAndMapsNaNToZero) {
  struct Case {
    double value;
    int expected;
  };
  // Converting NaN or a value beyond int with a plain cast is undefined in C++, hence the fixed
  // results. 2147483646.7 is cut, not rounded up to INT_MAX, and -2147483648.9 cuts to exactly
  // INT_MIN.
  const Case cases[] = {
      {NaN(), 0}, {INFINITY, INT_MAX}, {-INFINITY, INT_MIN},       {1e300, INT_MAX},         {-1e300, INT_MIN},
      {2.9, 2},   {-2.9, -2},          {2147483646.7, 2147483646}, {-2147483648.9, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(trunc_to_int(c.value), c.expected);
  }
}

TEST(SmallHelpers, LogsAndComparisons) {
  EXPECT_EQ(my_log(0.0), -1.0e10);
  EXPECT_EQ(my_log(NaN()), -1.0e10);
  EXPECT_DOUBLE_EQ(my_log(std::exp(2.0)), 2.0);
  EXPECT_EQ(fatal_text([] { my_log(-2.0); }), "FATAL: Tried to take the log of a negative value (-2).\n");

  // Has to come before the first log_prob, which looks its results up in a table.
  init_log_prob();
  EXPECT_EQ(log_prob(0.0), -1.0e10);
  EXPECT_EQ(log_prob(1.0), 0.0);
  EXPECT_NEAR(log_prob(0.5), std::log(0.5), 1e-9);
  // Out of range probabilities stay inside the table.
  EXPECT_EQ(log_prob(7.0), 0.0);
  // Below the range counts as probability 0 and above it as 1, so -3 gives the floor of -1e10 and
  // 7 gives 0.
  EXPECT_EQ(log_prob(-3.0), -1.0e10);
  EXPECT_EQ(log_prob(NaN()), -1.0e10);

  EXPECT_TRUE(almost_equal(1.0, 1.05, 0.1));
  EXPECT_FALSE(almost_equal(1.0, 1.2, 0.1));
  EXPECT_FALSE(almost_equal(1.2, 1.0, 0.1));
  // NaN passes as almost equal even with no slack, so this comparison cannot be used to detect it.
  EXPECT_TRUE(almost_equal(NaN(), 1.0, 0.0));
  // TRUE says the value is a logarithm: -6e9 then counts as zero although it lies above the -1e10
  // floor, while 0.0 is the log of 1 and does not.
  EXPECT_TRUE(is_zero(-6e9, TRUE));
  EXPECT_FALSE(is_zero(0.0, TRUE));
  EXPECT_TRUE(is_zero(0.0, FALSE));

  EXPECT_STREQ(boolean_to_string(TRUE), "true");
  EXPECT_STREQ(boolean_to_string(FALSE), "false");
  EXPECT_EQ(boolean_from_string("true"), TRUE);
  EXPECT_EQ(boolean_from_string("false"), FALSE);
  // Matching is case-sensitive. The message brings its own newline, so a second one follows.
  EXPECT_EQ(fatal_text([] { boolean_from_string("TRUE"); }), "FATAL: Invalid input to boolean_from_string (TRUE)\n\n");
  EXPECT_TRUE(char_in_string("abc", 'b'));
  EXPECT_FALSE(char_in_string("abc", 'd'));

  const char* names[] = {"invalid", "one", "two"};
  EXPECT_STREQ(convert_enum_type(2, names, 3), "two");
  // Valid values here are 1 and 2: entry 0 is the name for an invalid value and is refused like 3,
  // which is past the end.
  EXPECT_EQ(fatal_text([&] { convert_enum_type(0, names, 3); }), "FATAL: Illegal enumerated type value (0).\n");
  EXPECT_EQ(fatal_text([&] { convert_enum_type(3, names, 3); }), "FATAL: Illegal enumerated type value (3).\n");
  // A null string returns the default as it is, even 9, which has no name in the table; an unknown
  // string is fatal and does not fall back to it.
  EXPECT_EQ(convert_enum_type_str(nullptr, 9, names, 3), 9);
  EXPECT_EQ(convert_enum_type_str("one", 9, names, 3), 1);
  EXPECT_EQ(fatal_text([&] { convert_enum_type_str("three", 9, names, 3); }), "FATAL: Illegal value (three).\n");
}

}  // namespace
