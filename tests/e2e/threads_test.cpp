// The thread count through the real binary: HEATLOOM_THREADS is checked
// before any work, and the picture's bytes never depend on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// Sets HEATLOOM_THREADS for the runs of one scope; the previous value (or
// its absence) comes back afterwards.
struct ThreadsVariable {
  // The old value is copied into a string at once, because the pointer from getenv may no longer
  // be valid after setenv changes the variable.
  explicit ThreadsVariable(const char* value) {
    const char* old = getenv("HEATLOOM_THREADS");
    had = old != nullptr;
    if (had) previous = old;
    setenv("HEATLOOM_THREADS", value, 1);
  }
  ~ThreadsVariable() {
    if (had) {
      setenv("HEATLOOM_THREADS", previous.c_str(), 1);
    } else {
      unsetenv("HEATLOOM_THREADS");
    }
  }
  // Tells a variable that was not set from one that was set to an empty text, since previous is
  // empty in both cases; the destructor must unset the first and restore the second.
  bool had = false;
  std::string previous;
};

TEST(Threads, ACountThatIsNotAPositiveWholeNumberIsFatal) {
  // 1025 is one above the limit, and the last value is too long for a 64-bit integer, so the
  // parser must notice the overflow instead of wrapping round to an accepted count.
  for (const char* value : {"0", "-2", "abc", "", "4x", "1.5", "1025", "99999999999999999999"}) {
    ThreadsVariable threads(value);
    RunResult r = run_heatloom({"-data", fixture("e2e/grid_3x4.txt")});
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.err, std::string("FATAL: HEATLOOM_THREADS must be a whole number from 1 to 1024 (the number of "
                                 "threads to use), not \"") +
                         value + "\".\n")
        << value;
    EXPECT_TRUE(r.out.empty()) << value;
  }
}

// Both the thread count and the cell size are invalid, so the run fails either way; the message
// must not be about the variable.
TEST(Threads, CommandLineErrorsComeFirst) {
  ThreadsVariable threads("none");
  RunResult r = run_heatloom({"-data", fixture("e2e/grid_3x4.txt"), "-size", "0:0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("HEATLOOM_THREADS"), std::string::npos) << r.err;
}

// A table large enough for every stage to share its work out: values with
// and without exponents, missing fields, a comment and a format line.
std::string large_table() {
  std::string text = "# generated\ncorner";
  const int rows = 6000, cols = 120;
  for (int c = 0; c < cols; ++c) text += "\tS" + std::to_string(c);
  text += "\nformat\n";
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same table on every
  // run and platform.
  unsigned state = 12345;
  for (int r = 0; r < rows; ++r) {
    text += "GENE" + std::to_string(r);
    for (int c = 0; c < cols; ++c) {
      state = state * 1103515245u + 12345u;
      // The low bits of such a generator repeat after short cycles, so they are shifted out first.
      unsigned v = (state >> 8) % 100000;
      text += '\t';
      // The tab is already written, so skipping the number leaves an empty field. This also
      // catches v = 0, so every value in the table is positive and the runs with -l can take its
      // logarithm.
      if (v % 97 == 0) continue;
      // Multiples of 3 are written with an exponent, the rest as plain decimals: 12345 becomes
      // 12345e-3 and 12346 becomes 123.46.
      text += v % 3 == 0 ? std::to_string(v) + "e-3" : std::to_string(v / 100) + "." + std::to_string(v % 100);
    }
    text += '\n';
  }
  return write_temp_file("threads_large.txt", text);
}

TEST(Threads, ThePictureIsTheSameForEveryCount) {
  const std::string large = large_table();
  const std::vector<Args> cases = {
      {"-data", large, "-f"},
      {"-data", large, "-f", "-trim", "3", "-l", "-z", "-d", "-s"},
      {"-data", large, "-f", "-size", "8:8", "-numr", "900", "-r", "-c", "-s", "-title", "large"},
      {"-data", large, "-f", "-e", "-size", "4:3", "-numr", "600"},
      {"-data", data_file("volcano_87x61.txt"), "-size", "8:8", "-r", "-c", "-s", "-title", "volcano"},
      {"-data", data_file("volcano_87x61.txt"), "-size", "6:5", "-e", "-d", "-trim", "5"},
      {"-data", data_file("listeria_genotypes_133x120.txt"), "-discrete", "-s", "-size", "3:2"},
      {"-data", data_file("harman74_correlation_24x24.txt"), "-map", "-4", "-z", "-size", "1:1"},
      {"-data", data_file("volcano_87x61.txt"), "-map", "7", "-l", "-z", "-size", "3:3"},
  };
  for (const Args& args : cases) {
    std::string reference;
    // The run with one thread comes first and sets the reference for the other counts.
    for (const char* count : {"1", "2", "3", "8"}) {
      // Lives for one pass of the loop, so the run below sees this count and the old value is back
      // before the next one is set.
      ThreadsVariable threads(count);
      RunResult r = run_heatloom(args);
      // Stops the test at the first failed run, so its output is neither taken as the reference
      // nor compared with it.
      ASSERT_EQ(r.status, 0) << args[1] << " " << r.err;
      if (reference.empty()) {
        reference = r.out;
      } else {
        EXPECT_TRUE(r.out == reference) << args[1] << " differs at " << count << " threads";
      }
    }
  }
}

}  // namespace
