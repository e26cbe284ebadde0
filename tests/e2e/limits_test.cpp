// The real binary on a machine that limits it: refused threads, a capped
// address space, a small stack, endless or oversized inputs. Whatever
// happens, a run either writes the whole picture, the same bytes as an
// unlimited run, or ends with its message, status 1 and nothing on standard
// output.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

struct Limits {
  rlim_t address_space = RLIM_INFINITY;  // bytes
  rlim_t stack = RLIM_INFINITY;          // bytes of the main thread's stack
  rlim_t processes = RLIM_INFINITY;      // RLIMIT_NPROC
  bool as_nobody = false;                // run as an unprivileged user (root ignores RLIMIT_NPROC)
  std::string threads;                   // HEATLOOM_THREADS, unless empty
};

struct LimitedRun {
  RunResult result;
  size_t stdin_written = 0;  // bytes of the input the program took before it ended
};

[[noreturn]] void child_fails(const char* what) {
  fprintf(stderr, "test child: %s: %s\n", what, strerror(errno));
  _exit(127);
}

// A copy of the binary that user nobody can run: the build tree may lie in
// a folder only its owner can enter (a clone under root's home). The copy
// is made once, in a fresh folder under the temporary directory that
// everyone may enter, and removed when the tests end. The binary needs no
// file of the build tree: its libraries are the system's.
struct NobodysCopy {
  std::string folder;
  std::string path;
  NobodysCopy() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/heatloom-nobody-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    path = folder + "/heatloom";
    const std::string command = "cp '" + std::string(HEATLOOM_BIN) + "' '" + path + "'";
    if (chmod(folder.c_str(), 0755) != 0 || system(command.c_str()) != 0 || chmod(path.c_str(), 0755) != 0)
      path.clear();
  }
  ~NobodysCopy() {
    if (folder.empty()) return;
    unlink((folder + "/heatloom").c_str());
    rmdir(folder.c_str());
  }
  NobodysCopy(const NobodysCopy&) = delete;
  NobodysCopy& operator=(const NobodysCopy&) = delete;
};

const std::string& binary_for_nobody() {
  static const NobodysCopy copy;
  return copy.path;
}

// Runs the binary with args under the limits, feeding input on standard
// input, and collects what it writes.
LimitedRun run_limited(const std::vector<std::string>& args, const Limits& limits, const std::string& input = "") {
  const bool drop_root = limits.as_nobody && geteuid() == 0;
  const std::string binary = drop_root ? binary_for_nobody() : std::string(HEATLOOM_BIN);
  if (binary.empty()) ADD_FAILURE() << "no copy of the binary for user nobody";
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (drop_root) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) child_fails("dropping root");
    }
    const rlimit nproc{limits.processes, limits.processes};
    if (limits.processes != RLIM_INFINITY && setrlimit(RLIMIT_NPROC, &nproc) != 0) child_fails("RLIMIT_NPROC");
    const rlimit stack{limits.stack, limits.stack};
    if (limits.stack != RLIM_INFINITY && setrlimit(RLIMIT_STACK, &stack) != 0) child_fails("RLIMIT_STACK");
    const rlimit space{limits.address_space, limits.address_space};
    if (limits.address_space != RLIM_INFINITY && setrlimit(RLIMIT_AS, &space) != 0) child_fails("RLIMIT_AS");
    if (limits.threads.empty()) {
      unsetenv("HEATLOOM_THREADS");
    } else {
      setenv("HEATLOOM_THREADS", limits.threads.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    child_fails("execv");
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  LimitedRun run;
  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  } else {
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (k == 0 ? out_open : err_open) = false;
      } else {
        (k == 0 ? run.result.out : run.result.err).append(buffer, static_cast<size_t>(got));
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      ssize_t put = write(to_child, input.data() + run.stdin_written, input.size() - run.stdin_written);
      if (put > 0) run.stdin_written += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN) {
        close(to_child);
        to_child = -1;
      } else if (run.stdin_written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of rows x cols values of four significant digits, a few missing.
std::string random_table(int rows, int cols, unsigned seed) {
  std::mt19937 random(seed);
  std::string text = "gene";
  for (int c = 0; c < cols; ++c) text += "\tc" + std::to_string(c);
  text += '\n';
  char value[32];
  for (int r = 0; r < rows; ++r) {
    text += "r" + std::to_string(r);
    for (int c = 0; c < cols; ++c) {
      text += '\t';
      unsigned draw = random();
      if (draw % 100 == 0) continue;
      snprintf(value, sizeof value, "%.4g", static_cast<double>(draw % 200001) / 1000.0 - 100.0);
      text += value;
    }
    text += '\n';
  }
  return text;
}

// A run under limits either draws the unlimited run's picture or fails
// cleanly with one of the messages allowed.
void expect_whole_or_nothing(const LimitedRun& run, const std::string& expected, const std::string& allowed_message,
                             const std::string& what) {
  if (run.result.status == 0) {
    EXPECT_TRUE(run.result.out == expected) << what << ": a different picture (" << run.result.out.size() << " bytes)";
    return;
  }
  EXPECT_EQ(run.result.status, 1) << what << ": " << run.result.err;
  EXPECT_EQ(run.result.out.size(), 0u) << what << ": a failed run wrote to standard output";
  EXPECT_EQ(run.result.err.rfind(allowed_message, 0), 0u) << what << ": " << run.result.err;
}

// Whether a user who is neither owner nor group member can run the program:
// every folder above it and the program itself executable by others.
bool others_can_run(std::string path) {
  while (!path.empty()) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    path.erase(path.find_last_of('/'));
  }
  return true;
}

TEST(Limits, RefusedThreadsOnlyMakeTheTeamSmaller) {
  if (HEATLOOM_UNDER_SANITIZER) GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";
  // A build as root in a private folder (a package built under /root):
  // nobody, whom root's runs become, cannot start the program there.
  if (geteuid() == 0 && !others_can_run(HEATLOOM_BIN)) GTEST_SKIP() << "nobody cannot run " << HEATLOOM_BIN;
  // Large enough for the parallel reader, the grid and the encoder.
  const std::string table = random_table(6000, 120, 1);
  const std::vector<std::string> args = {"-data", "-", "-size", "3:2", "-s"};
  Limits plain;
  plain.threads = "1";
  const LimitedRun reference = run_limited(args, plain, table);
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  for (rlim_t processes : {rlim_t{1}, rlim_t{2}, rlim_t{3}, rlim_t{5}}) {
    for (const char* threads : {"8", "64", "1024"}) {
      Limits limits;
      limits.processes = processes;
      limits.as_nobody = true;
      limits.threads = threads;
      const LimitedRun run = run_limited(args, limits, table);
      EXPECT_EQ(run.result.status, 0) << processes << " processes, " << threads << " threads: " << run.result.err;
      EXPECT_TRUE(run.result.out == reference.result.out) << processes << " processes, " << threads << " threads";
    }
  }
}

TEST(Limits, ASmallStackWithManyThreadsAsked) {
  if (HEATLOOM_UNDER_SANITIZER) GTEST_SKIP() << "the sanitizers' runtime needs a larger stack";
  const std::string table = random_table(4000, 100, 2);
  const std::vector<std::string> args = {"-data", "-", "-size", "1:1"};
  Limits plain;
  plain.threads = "1";
  const LimitedRun reference = run_limited(args, plain, table);
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  // From 24 KiB: below about 20 KiB the dynamic loader, mapping the shared
  // libraries on the main stack before the program starts, may run out of it
  // (a few runs in a hundred at 16 KiB, as the start of the stack varies).
  for (rlim_t kib : {rlim_t{24}, rlim_t{64}, rlim_t{128}}) {
    Limits limits;
    limits.stack = kib << 10;
    limits.threads = "1024";
    const LimitedRun run = run_limited(args, limits, table);
    EXPECT_EQ(run.result.status, 0) << kib << " KiB: " << run.result.err;
    EXPECT_TRUE(run.result.out == reference.result.out) << kib << " KiB";
  }
}

// Below some limit the run cannot be done; at every limit it either draws
// the whole picture or says that memory is exhausted, with nothing on
// standard output.
TEST(Limits, AddressSpaceSweepGivesTheWholePictureOrMemoryExhausted) {
  if (HEATLOOM_UNDER_SANITIZER) GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
  const std::string table = random_table(3000, 60, 3);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-data", "-", "-size", "8:8", "-r", "-c", "-s", "-title", "Limits"},
        std::vector<std::string>{"-data", "-", "-e", "-size", "6:6", "-trim", "1", "-s"}}) {
    Limits plain;
    plain.threads = "1";
    const LimitedRun reference = run_limited(args, plain, table);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    for (const char* threads : {"1", "4"}) {
      bool drawn = false;
      for (rlim_t mib = 12; mib <= 96; mib += 6) {
        Limits limits;
        limits.address_space = mib << 20;
        limits.threads = threads;
        const LimitedRun run = run_limited(args, limits, table);
        expect_whole_or_nothing(run, reference.result.out, "FATAL: Memory exhausted.",
                                std::to_string(mib) + " MiB, " + threads + " threads, " + args[3]);
        drawn = drawn || run.result.status == 0;
      }
      EXPECT_TRUE(drawn) << threads << " threads: no limit of the sweep was enough";
    }
  }
}

// The values and the pixels of a 100,000 x 200 table, 15 % more and 64 MiB
// are enough at every thread count.
TEST(Limits, ALargeTableDrawsWithinItsMemoryBoundAtEveryThreadCount) {
  if (HEATLOOM_UNDER_SANITIZER) GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
  constexpr int kRows = 100000, kCols = 200;
  const std::string table = random_table(kRows, kCols, 4);
  const double values = 8.0 * kRows * kCols;
  const double pixels = 2.0 * kCols * 2.0 * kRows;
  const rlim_t bound = static_cast<rlim_t>((values + pixels) * 1.15) + (rlim_t{64} << 20);
  Limits plain;
  plain.threads = "1";
  const LimitedRun reference = run_limited({"-data", "-"}, plain, table);
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  for (const char* threads : {"1", "4", "15"}) {
    Limits limits;
    limits.address_space = bound;
    limits.threads = threads;
    const LimitedRun run = run_limited({"-data", "-"}, limits, table);
    EXPECT_EQ(run.result.status, 0) << threads << " threads: " << run.result.err;
    EXPECT_TRUE(run.result.out == reference.result.out) << threads << " threads";
  }
}

// Sizes are refused before anything is drawn, with messages of their own.
TEST(Limits, OversizedPicturesAreRefusedBeforeDrawing) {
  const std::string one = "c\tx\nr\t1\n";
  const std::string volcano = data_file("volcano_87x61.txt");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } cases[] = {
      {{"-data", "-", "-e", "-size", "2147483643:1"},
       one,
       "FATAL: Image of 2147483643 x 1 pixels is too large (at most 1000000 pixels a side"},
      {{"-data", volcano, "-size", "1:400000"},
       "",
       "FATAL: Image of 61 x 34800000 pixels is too large (at most 1000000 pixels a side, which PNG readers "
       "accept): use smaller cells (-size), fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {{"-data", volcano, "-minsize", "5:1000001"},
       "",
       "FATAL: Image of 5 x 1000001 pixels is too large (at most 1000000 pixels a side"},
      {{"-data", "-", "-e", "-d", "-size", "1000000:1"},
       one,
       "FATAL: Image of 1000001 x 2 pixels is too large (at most 1000000 pixels a side"},
  };
  for (const Case& c : cases) {
    Limits limits;
    // Refused at once: drawing any of these would need far more than this.
    limits.address_space = HEATLOOM_UNDER_SANITIZER ? RLIM_INFINITY : rlim_t{256} << 20;
    const LimitedRun run = run_limited(c.args, limits, c.input);
    EXPECT_EQ(run.result.status, 1) << c.args[3];
    EXPECT_EQ(run.result.out.size(), 0u) << c.args[3];
    EXPECT_EQ(run.result.err.rfind(c.message, 0), 0u) << c.args[3] << ": " << run.result.err;
  }
}

TEST(Limits, EndlessInputsEndTheRunAtOnce) {
  Limits limits;
  limits.address_space = HEATLOOM_UNDER_SANITIZER ? RLIM_INFINITY : rlim_t{256} << 20;
  // A description file of one endless line.
  const LimitedRun zero = run_limited({"-data", data_file("volcano_87x61.txt"), "-desctext", "/dev/zero"}, limits);
  EXPECT_EQ(zero.result.status, 1);
  EXPECT_EQ(zero.result.out.size(), 0u);
  EXPECT_EQ(zero.result.err,
            "FATAL: Line 1 of the description file is too long: a description holds at most 49998 characters.\n");

  // A header without columns, then more rows than memory could hold: the
  // rows after the first are read for their failures only (any of them
  // could hold a value, which would be the message), and not kept.
  std::string rows = "corner\n";
  while (rows.size() < (size_t{64} << 20)) rows += "a_row_name_of_some_length\n";
  Limits tight;
  tight.address_space = HEATLOOM_UNDER_SANITIZER ? RLIM_INFINITY : rlim_t{96} << 20;
  const LimitedRun nocols = run_limited({"-data", "-"}, tight, rows);
  EXPECT_EQ(nocols.result.status, 1);
  EXPECT_EQ(nocols.result.out.size(), 0u);
  EXPECT_NE(nocols.result.err.find("No columns to draw"), std::string::npos) << nocols.result.err;
}

// A regular file is read in pieces on the team, which takes memory of its
// own: under every limit the run draws or says that memory is exhausted.
TEST(Limits, AddressSpaceSweepOverARegularFile) {
  if (HEATLOOM_UNDER_SANITIZER) GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
  const std::string file = write_temp_file("limits_sweep_file.txt", random_table(70000, 100, 6));
  const std::vector<std::string> args = {"-data", file, "-size", "1:1"};
  Limits plain;
  plain.threads = "1";
  const LimitedRun reference = run_limited(args, plain);
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  for (const char* threads : {"2", "15"}) {
    for (rlim_t mib = 20; mib <= 62; mib += 3) {
      Limits limits;
      limits.address_space = mib << 20;
      limits.threads = threads;
      expect_whole_or_nothing(run_limited(args, limits), reference.result.out, "FATAL: Memory exhausted.",
                              std::to_string(mib) + " MiB, " + threads + " threads");
    }
  }
}

// The same outcome at every thread count from a file, a pipe and each
// compressed form, for tables at the reader's edges: what follows the end
// of the data, a header without columns, and a header much wider than its
// rows.
TEST(Limits, EdgesOfTheReaderGiveOneOutcomeEverywhere) {
  std::string wide = "id";
  for (int c = 0; c < 100000; ++c) wide += "\tc";
  wide += '\n';
  for (int r = 0; r < 1000000; ++r) wide += "r\t1\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a line too long after the end", "id\tA\tB\nr1\t1\t2\n\n" + std::string(9000000, 'x') + "\n"},
      {"no columns, a comment line, a value", "corner\n# c\nr1\t1\n"},
      {"100,000 columns, rows of one value", wide},
  };
  const char* const forms[] = {"cat", "gzip -c -n", "zstd -q -c", "xz -c -0", "bzip2 -c -1"};
  for (const auto& c : cases) {
    const std::string plain = write_temp_file("limits_edge.txt", c.text);
    Limits one;
    one.threads = "1";
    const LimitedRun reference = run_limited({"-data", plain}, one);
    for (const char* form : forms) {
      const std::string file = std::string(HEATLOOM_OUT) + "/limits_edge.form";
      ASSERT_EQ(system((std::string(form) + " '" + plain + "' >'" + file + "'").c_str()), 0) << form;
      for (const char* threads : {"1", "2", "8", "15"}) {
        Limits limits;
        limits.threads = threads;
        for (bool piped : {false, true}) {
          const LimitedRun run =
              piped ? run_limited({"-data", "-"}, limits, file_bytes(file)) : run_limited({"-data", file}, limits);
          const std::string where = std::string(c.what) + ", " + form + (piped ? " piped" : "") + ", " + threads;
          EXPECT_EQ(run.result.status, reference.result.status) << where;
          EXPECT_EQ(run.result.err, reference.result.err) << where;
          EXPECT_TRUE(run.result.out == reference.result.out) << where;
        }
      }
    }
  }
}

// Descriptions of rows not drawn are not kept, but still set the width of
// the column of descriptions, as they always have.
TEST(Limits, DescriptionsAfterTheRowsDrawnStillSetTheWidth) {
  const std::string table = random_table(3, 2, 5);
  const std::string narrow = write_temp_file("limits_desc_narrow.txt", "a\nb\n");
  const std::string wide = write_temp_file("limits_desc_wide.txt", "a\nb\na much longer third line\n");
  const RunResult with_narrow =
      run_heatloom({"-data", "-", "-numr", "2", "-size", "10:10", "-desctext", narrow}, table);
  const RunResult with_wide = run_heatloom({"-data", "-", "-numr", "2", "-size", "10:10", "-desctext", wide}, table);
  ASSERT_EQ(with_narrow.status, 0) << with_narrow.err;
  ASSERT_EQ(with_wide.status, 0) << with_wide.err;
  const Png a = decode_png(with_narrow.out);
  const Png b = decode_png(with_wide.out);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_GT(b.width, a.width);
  EXPECT_EQ(b.height, a.height);
}

}  // namespace
