// What a row of the data file costs: the real binary reads a table of five
// million one-value rows under an address-space limit that leaves about 60
// bytes per row besides the values, the names and a fixed allowance.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

// Status of the binary run with args under the limit (bytes of address
// space) and thread count; its standard error goes to *errors.
int run_under_limit(const std::string& args_file, rlim_t limit, const char* threads, std::string* errors) {
  const std::string error_path = std::string(HEATLOOM_OUT) + "/row_memory_stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
    setenv("HEATLOOM_THREADS", threads, 1);
    execl(HEATLOOM_BIN, HEATLOOM_BIN, "-data", args_file.c_str(), "-size", "1:1", "-numr", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream stream(error_path);
  std::stringstream text;
  text << stream.rdbuf();
  *errors = text.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RowMemory, FiveMillionRowsFitTheirBound) {
#if HEATLOOM_UNDER_SANITIZER
  GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
#endif
  constexpr long kRows = 5000000;
  const std::string path = std::string(HEATLOOM_OUT) + "/row_memory_table.txt";
  {
    FILE* table = fopen(path.c_str(), "w");
    ASSERT_NE(table, nullptr);
    fputs("corner\tvalue\n", table);
    for (long i = 0; i < kRows; ++i) fputs("a\t1\n", table);
    ASSERT_EQ(fclose(table), 0);
  }
  // A value (8 bytes) and a name ("a" and its terminator) per row, 48 bytes
  // of row record, pointers and slack, and 96 MiB for the program, its
  // buffers and its threads. Rows of 115 bytes did not fit.
  const rlim_t limit = static_cast<rlim_t>(kRows) * (8 + 2 + 48) + (rlim_t{96} << 20);
  for (const char* threads : {"1", "4"}) {
    std::string errors;
    EXPECT_EQ(run_under_limit(path, limit, threads, &errors), 0) << threads << " threads: " << errors;
  }
  remove(path.c_str());
}

}  // namespace
