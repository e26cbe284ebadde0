// Compressed tables through the real binary: every compressed form of every
// real table (made here with the Debian tools) draws the bytes the plain file
// draws, from a file, from a redirected file and from a pipe, at several
// thread counts; damaged data is fatal with the format and the file named.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ShellRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line with the binary as $HEATLOOM and the given
// thread count; standard output and error go through files.
ShellRun shell(const std::string& command, int threads) {
  // Tests of this file run side by side: one pair of files per process.
  const std::string stem = std::string(HEATLOOM_OUT) + "/compressed_" + std::to_string(getpid());
  const std::string out = stem + "_out.bin";
  const std::string err = stem + "_err.txt";
  std::string line = "HEATLOOM='" + std::string(HEATLOOM_BIN) + "' HEATLOOM_THREADS=" + std::to_string(threads) +
                     " sh -c '" + command + "' >'" + out + "' 2>'" + err + "'";
  int rc = system(line.c_str());
  ShellRun run;
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// The compressed forms, as the tools write them; "members" is gzip of two
// halves one after the other, as bgzip and parallel compressors write it.
struct Form {
  const char* name;
  const char* command;  // $1 the plain file, $2 the result
  const char* format;
};
const Form kForms[] = {
    {"gzip", "gzip -c -n \"$1\" >\"$2\"", "gzip"},
    {"members",
     "n=$(wc -c <\"$1\"); h=$((n / 2)); { head -c $h \"$1\" | gzip -c -1; tail -c +$((h + 1)) \"$1\" | gzip -c -9; } "
     ">\"$2\"",
     "gzip"},
    {"zstd", "zstd -q -c \"$1\" >\"$2\"", "zstd"},
    {"zstd frames",
     "n=$(wc -c <\"$1\"); h=$((n / 3)); { head -c $h \"$1\" | zstd -q -c; tail -c +$((h + 1)) \"$1\" | zstd -q -c; } "
     ">\"$2\"",
     "zstd"},
    {"xz", "xz -c \"$1\" >\"$2\"", "xz"},
    {"bzip2", "bzip2 -c \"$1\" >\"$2\"", "bzip2"},
};

// A test's name for a form: its name with letters and digits only.
std::string form_test_name(const testing::TestParamInfo<Form>& param_info) {
  std::string name;
  for (const char* c = param_info.param.name; *c != '\0'; ++c)
    name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

std::string compressed(const std::string& plain, const Form& form, const std::string& tag) {
  std::string target = std::string(HEATLOOM_OUT) + "/compressed_" + tag + "_" + form.name + ".cmp";
  for (char& c : target)
    if (c == ' ') c = '_';
  std::string line = "set -e; f() { " + std::string(form.command) + "; }; f '" + plain + "' '" + target + "'";
  EXPECT_EQ(system(line.c_str()), 0) << line;
  return target;
}

// A table of about 3 MiB, so that the reader reads ahead in batches while
// it parses: missing values, a comment, Windows line ends in one part.
std::string large_table() {
  std::string text = "# generated\ncorner";
  const int rows = 16000, cols = 40;
  for (int c = 0; c < cols; ++c) text += "\tS" + std::to_string(c);
  text += '\n';
  unsigned state = 7;
  for (int r = 0; r < rows; ++r) {
    text += "gene" + std::to_string(r);
    for (int c = 0; c < cols; ++c) {
      state = state * 1103515245u + 12345u;
      unsigned v = (state >> 8) % 100000;
      text += '\t';
      if (v % 97 == 0) continue;
      text += std::to_string(static_cast<int>(v) - 50000) + "." + std::to_string(v % 1000);
    }
    text += r % 1000 < 10 ? "\r\n" : "\n";
  }
  return text;
}

std::vector<std::string> real_tables() {
  const std::string examples = std::string(HEATLOOM_SOURCE_DIR) + "/examples/";
  std::vector<std::string> tables;
  for (const char* name : {"harman74_correlation_24x24.txt", "harman74_correlation_24x24_crlf.txt",
                           "listeria_genotypes_133x120.txt", "volcano_87x61.txt"})
    tables.push_back(data_file(name));
  for (const char* name :
       {"harman74_correlation_24x24.txt", "listeria_genotypes_133x120.txt", "ramp_1x64.txt",
        "tissue_gene_expression_189x500.txt", "volcano_87x61.txt", "yeast_cellcycle_spellman1998_NA-as-empty.txt"})
    tables.push_back(examples + name);
  // Every test process writes it (at registration): each puts a whole file
  // in place at once, so that another's run never reads a half-written one.
  const std::string large = std::string(HEATLOOM_OUT) + "/compressed_large.txt";
  const std::string fresh = write_temp_file("compressed_large.txt." + std::to_string(getpid()), large_table());
  EXPECT_EQ(rename(fresh.c_str(), large.c_str()), 0);
  tables.push_back(large);
  return tables;
}

// One test per table, so that the tables run side by side.
class EveryForm : public testing::TestWithParam<std::string> {};

TEST_P(EveryForm, DrawsThePlainFilesBytes) {
  const std::string table = GetParam();
  const std::string name = table.substr(table.find_last_of('/') + 1);
  // Two folders hold tables of the same name.
  std::string tag = table;
  for (char& c : tag)
    if (c == '/') c = '_';
  // Names, the scale and normalised rows for the real tables; the large one
  // draws one pixel per value.
  const std::string args = name == "compressed_large.txt" ? " -size 1:1 -z" : " -size 8:8 -r -c -s -z";
  ShellRun plain = shell("\"$HEATLOOM\" -data \"" + table + "\"" + args, 1);
  ASSERT_EQ(plain.status, 0) << table << plain.err;
  ASSERT_FALSE(plain.out.empty());
  for (const Form& form : kForms) {
    const std::string file = compressed(table, form, tag);
    auto line = [&](std::string before, const char* after) {
      before += file;
      before += after;
      before += args;
      return before;
    };
    const std::string named = line("\"$HEATLOOM\" -data \"", "\"");
    const std::string redirected = line("\"$HEATLOOM\" -data - <\"", "\"");
    const std::string piped = line("cat \"", "\" | \"$HEATLOOM\" -data -");
    struct Run {
      const std::string& command;
      std::vector<int> threads;
    };
    for (const Run& run : {Run{named, {1, 2, 3, 8}}, Run{redirected, {1, 3}}, Run{piped, {1, 8}}}) {
      for (int threads : run.threads) {
        ShellRun result = shell(run.command, threads);
        EXPECT_EQ(result.status, 0) << run.command << " " << threads << " threads: " << result.err;
        EXPECT_TRUE(result.out == plain.out) << run.command << " at " << threads << " threads draws other bytes";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, EveryForm, testing::ValuesIn(real_tables()),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           std::string name = std::to_string(param_info.index) + "_";
                           for (char c : param_info.param.substr(param_info.param.find_last_of('/') + 1))
                             name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// One test per form, so that the forms run side by side.
class DamagedForm : public testing::TestWithParam<Form> {};

TEST_P(DamagedForm, IsFatalWithTheFormatAndTheFileNamed) {
  const Form& form = GetParam();
  const std::string table = data_file("listeria_genotypes_133x120.txt");
  const std::string stem = std::string("compressed_damaged_") + std::to_string(getpid());
  const std::string large = write_temp_file(stem + "_large.txt", large_table());
  for (const std::string& source : {table, large}) {
    const std::string file = compressed(source, form, stem);
    const std::string bytes = read_file(file);
    struct Damage {
      std::string name;
      std::string bytes;
    };
    // A change the decoder sees at once: text it has handed out before
    // finding damage is read as the text it is.
    std::string early = bytes;
    if (std::string(form.format) == "gzip") early[10] = '\xff';  // a block of the reserved type
    if (std::string(form.format) == "zstd") early[4] = static_cast<char>(early[4] | 0x08);     // a reserved bit
    if (std::string(form.format) == "xz") early[7] = static_cast<char>(early[7] ^ 0x01);       // the flags' check
    if (std::string(form.format) == "bzip2") early[10] = static_cast<char>(early[10] ^ 0x01);  // the block's check
    std::string trailer = bytes;
    trailer[trailer.size() - 3] = static_cast<char>(trailer[trailer.size() - 3] ^ 0x01);
    const std::vector<Damage> damages = {
        {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
        {"cut before the end", bytes.substr(0, bytes.size() - 1)},
        {"a byte changed", early},
        {"the end changed", trailer},
        {"text after the data", bytes + "c\ta\nr\t1\n"},
    };
    for (const Damage& damage : damages) {
      const std::string path = write_temp_file(stem + ".cmp", damage.bytes);
      for (int threads : {1, 3}) {
        ShellRun named = shell("\"$HEATLOOM\" -data \"" + path + "\"", threads);
        const std::string what =
            std::string(form.name) + ", " + damage.name + ", " + std::to_string(threads) + " threads, " + source;
        EXPECT_EQ(named.status, 1) << what;
        EXPECT_EQ(named.err, "FATAL: Error while reading the matrix: the " + std::string(form.format) + " data of " +
                                 path + " is corrupt or truncated.\n")
            << what;
        EXPECT_TRUE(named.out.empty()) << what;
        ShellRun piped = shell("cat \"" + path + "\" | \"$HEATLOOM\" -data -", threads);
        EXPECT_EQ(piped.status, 1) << what;
        EXPECT_EQ(piped.err, "FATAL: Error while reading the matrix: the " + std::string(form.format) +
                                 " data of standard input is corrupt or truncated.\n")
            << what;
        EXPECT_TRUE(piped.out.empty()) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DamagedForm, testing::ValuesIn(kForms), form_test_name);

// The program, or the program with zlib inflating gzip data where ISA-L
// would: a library of ISA-L's name without its functions comes first.
std::string heatloom(bool zlib) {
  return zlib ? "LD_LIBRARY_PATH=\"" HEATLOOM_ZLIB_ONLY_DIR "\" \"$HEATLOOM\"" : "\"$HEATLOOM\"";
}

std::string corruption(const Form& form, const std::string& name) {
  return "FATAL: Error while reading the matrix: the " + std::string(form.format) + " data of " + name +
         " is corrupt or truncated.\n";
}

// One byte changed at 60 places of each compressed form of a real table.
// Where the text it gives fails first (a field count, a number), the data is
// still decoded to its checks, which find the change: the corruption message,
// with either inflater and at any thread count. A change outside the checks
// leaves the data valid (gzip's time stamp and system bytes, the padding bits
// of the last byte): then the plain picture. The first bytes tell the format:
// changed, the data is another file.
class FlippedByte : public testing::TestWithParam<Form> {};

TEST_P(FlippedByte, IsFoundByTheDataChecks) {
  const Form& form = GetParam();
  const std::string table = data_file("listeria_genotypes_133x120.txt");
  const std::string stem = std::string("compressed_flipped_") + std::to_string(getpid());
  const std::string bytes = read_file(compressed(table, form, stem));
  ShellRun plain = shell(heatloom(false) + " -data \"" + table + "\"", 1);
  ASSERT_EQ(plain.status, 0) << plain.err;
  constexpr size_t kFormatBytes = 16;
  constexpr int kPlaces = 60;
  int found = 0;
  for (int k = 0; k < kPlaces; ++k) {
    const size_t at = kFormatBytes + (bytes.size() - kFormatBytes) * k / kPlaces;
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    const std::string path = write_temp_file(stem + ".cmp", damaged);
    const std::string what =
        std::string(form.name) + ", byte " + std::to_string(at) + " of " + std::to_string(bytes.size());
    ShellRun first = shell(heatloom(false) + " -data \"" + path + "\"", 1);
    const bool corrupt = first.status == 1 && first.err == corruption(form, path) && first.out.empty();
    EXPECT_TRUE(corrupt || (first.status == 0 && first.out == plain.out)) << what << ": " << first.err;
    found += corrupt ? 1 : 0;
    struct Way {
      bool zlib;
      int threads;
    };
    for (Way way : {Way{true, 1}, Way{false, 3}, Way{true, 8}}) {
      ShellRun again = shell(heatloom(way.zlib) + " -data \"" + path + "\"", way.threads);
      const std::string how = what + (way.zlib ? ", zlib, " : ", ") + std::to_string(way.threads) + " threads";
      EXPECT_EQ(again.status, first.status) << how;
      EXPECT_EQ(again.err, first.err) << how;
      EXPECT_TRUE(again.out == first.out) << how;
    }
  }
  EXPECT_GE(found, kPlaces * 95 / 100) << form.name;
}

INSTANTIATE_TEST_SUITE_P(Forms, FlippedByte, testing::ValuesIn(kForms), form_test_name);

// Where the table ends before the data (an empty line ends it, or a header
// without columns stops the reading at the first row), what follows is
// decoded to the data's checks all the same: damage there is the failure,
// found alike from a file and a pipe, at any thread count, by either
// inflater. Undamaged, it draws what the table alone draws.
TEST(Compressed, DamageAfterTheEndOfTheTableIsFound) {
  std::string rest = "after the table\n";
  unsigned state = 11;
  for (int line = 0; line < 4000; ++line) {
    state = state * 1103515245u + 12345u;
    rest += "r" + std::to_string(line) + "\t" + std::to_string(state >> 12) + "\n";
  }
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"an empty line ends the table", read_file(data_file("listeria_genotypes_133x120.txt")) + "\n", {"-s"}},
      {"a header without columns", "corner\nr\t1\n", {}},
      {"-numr limits the rows drawn, not those read", read_file(data_file("volcano_87x61.txt")) + "\n", {"-numr", "2"}},
  };
  const std::string stem = std::string("compressed_after_") + std::to_string(getpid());
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += " " + arg;
    const std::string plain_path = write_temp_file(stem + ".txt", c.table);
    ShellRun plain = shell(heatloom(false) + " -data \"" + plain_path + "\"" + args, 1);
    const std::string whole = write_temp_file(stem + "_whole.txt", c.table + rest);
    for (const Form& form : kForms) {
      const std::string bytes = read_file(compressed(whole, form, stem));
      std::string damaged = bytes;
      const size_t at = bytes.size() - bytes.size() / 20;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
      const std::string good = write_temp_file(stem + "_good.cmp", bytes);
      const std::string bad = write_temp_file(stem + "_bad.cmp", damaged);
      for (bool zlib : {false, true}) {
        for (int threads : {1, 8}) {
          const std::string what =
              std::string(c.name) + ", " + form.name + (zlib ? ", zlib, " : ", ") + std::to_string(threads);
          ShellRun drawn = shell(heatloom(zlib) + " -data \"" + good + "\"" + args, threads);
          EXPECT_EQ(drawn.status, plain.status) << what;
          EXPECT_EQ(drawn.err, plain.err) << what;
          EXPECT_TRUE(drawn.out == plain.out) << what;
          ShellRun named = shell(heatloom(zlib) + " -data \"" + bad + "\"" + args, threads);
          EXPECT_EQ(named.status, 1) << what;
          EXPECT_EQ(named.err, corruption(form, bad)) << what;
          EXPECT_TRUE(named.out.empty()) << what;
          ShellRun piped = shell("cat \"" + bad + "\" | " + heatloom(zlib) + " -data -" + args, threads);
          EXPECT_EQ(piped.status, 1) << what;
          EXPECT_EQ(piped.err, corruption(form, "standard input")) << what;
        }
      }
    }
  }
}

// gzip data may end in zero bytes (tar pads its archives so), as the gzip
// tool accepts; anything else after them is not gzip data.
TEST(Compressed, GzipDataMayEndInZeroBytes) {
  const std::string table = data_file("volcano_87x61.txt");
  ShellRun plain = shell(heatloom(false) + " -data \"" + table + "\"", 1);
  ASSERT_EQ(plain.status, 0);
  const std::string stem = std::string("compressed_zeros_") + std::to_string(getpid());
  for (const Form& form : {kForms[0], kForms[1]}) {
    const std::string bytes = read_file(compressed(table, form, stem));
    for (size_t zeros : {1, 7, 10240}) {
      const std::string padded = write_temp_file(stem + ".gz", bytes + std::string(zeros, '\0'));
      const std::string junk = write_temp_file(stem + "_junk.gz", bytes + std::string(zeros, '\0') + "x");
      for (bool zlib : {false, true}) {
        const std::string what =
            std::string(form.name) + ", " + std::to_string(zeros) + (zlib ? " zeros, zlib" : " zeros");
        ShellRun named = shell(heatloom(zlib) + " -data \"" + padded + "\"", 3);
        EXPECT_EQ(named.status, 0) << what << named.err;
        EXPECT_TRUE(named.out == plain.out) << what;
        ShellRun piped = shell("cat \"" + padded + "\" | " + heatloom(zlib) + " -data -", 1);
        EXPECT_EQ(piped.status, 0) << what << piped.err;
        EXPECT_TRUE(piped.out == plain.out) << what;
        ShellRun after = shell(heatloom(zlib) + " -data \"" + junk + "\"", 1);
        EXPECT_EQ(after.status, 1) << what;
        EXPECT_EQ(after.err, corruption(form, junk)) << what;
      }
    }
  }
}

// The decompressors' own memory is bounded: a zstd window or an xz
// dictionary over 128 MiB is refused, and one the address space cannot hold
// ends the run; either way the message names the format and the memory the
// data needs and says how to read it anyway, and that way draws the picture.
TEST(Compressed, DataThatNeedsMoreMemoryThanTheBoundSaysHowToReadItAnyway) {
  const std::string plain = data_file("volcano_87x61.txt");
  ShellRun expected = shell(heatloom(false) + " -data \"" + plain + "\"", 1);
  ASSERT_EQ(expected.status, 0);
  struct Case {
    const char* name;
    const char* command;  // makes the file from standard input
    bool limited;         // run under an address-space limit
    std::string err;      // the message with F for the file name
  };
  const std::string advice = "; to read it anyway, decompress it in a pipe: ";
  const std::vector<Case> cases = {
      {"zstd --long=31", "zstd -q --long=31 -c", false,
       "FATAL: The zstd data of F needs 2048 MiB of memory to decompress, more than the 128 MiB heatloom allows" +
           advice + "zstd -dc --long=31 'F' | heatloom -data -\n"},
      {"xz with a dictionary of 1.5 GiB", "xz -c --lzma2=dict=1536MiB", false,
       "FATAL: The xz data of F needs 1537 MiB of memory to decompress, more than the 129 MiB heatloom allows" +
           advice + "xz -dc 'F' | heatloom -data -\n"},
      {"zstd --long=27 under a limit", "zstd -q --long=27 -c", true,
       "FATAL: Memory exhausted.  Cannot decompress the zstd data of F: it needs 128 MiB of memory" + advice +
           "zstd -dc 'F' | heatloom -data -\n"},
      {"xz with a dictionary of 128 MiB under a limit", "xz -c --lzma2=dict=128MiB", true,
       "FATAL: Memory exhausted.  Cannot decompress the xz data of F: it needs 129 MiB of memory" + advice +
           "xz -dc 'F' | heatloom -data -\n"},
  };
  for (const Case& c : cases) {
    // Sanitizers reserve more address space than the limit here.
    if (c.limited && HEATLOOM_UNDER_SANITIZER) continue;
    const std::string file = std::string(HEATLOOM_OUT) + "/compressed_memory_" + std::to_string(getpid()) + ".cmp";
    ASSERT_EQ(system((std::string(c.command) + " <'" + plain + "' >'" + file + "'").c_str()), 0) << c.name;
    std::string err = c.err;
    for (size_t at = err.find('F', 6); at != std::string::npos; at = err.find('F', at + file.size()))
      err.replace(at, 1, file);
    for (int threads : {1, 3}) {
      ShellRun run = shell(
          std::string(c.limited ? "ulimit -v 100000; " : "") + heatloom(false) + " -data \"" + file + "\"", threads);
      EXPECT_EQ(run.status, 1) << c.name << threads;
      EXPECT_EQ(run.err, err) << c.name << threads;
      EXPECT_TRUE(run.out.empty()) << c.name << threads;
    }
    // The advice, run as it stands (with this build's program), under the
    // same limit for the program.
    std::string line = err.substr(err.find(advice) + advice.size());
    line.pop_back();
    const size_t pipe = line.find(" | heatloom ");
    const std::string script = write_temp_file("compressed_advice.sh",
                                               line.substr(0, pipe) + " | (" + (c.limited ? "ulimit -v 100000; " : "") +
                                                   "\"$HEATLOOM\"" + line.substr(pipe + 11) + ")\n");
    ShellRun anyway = shell("sh \"" + script + "\"", 1);
    EXPECT_EQ(anyway.status, 0) << c.name << anyway.err;
    EXPECT_TRUE(anyway.out == expected.out) << c.name;
  }
}

TEST(Compressed, TheReadersMessagesAreThoseOfTheText) {
  // Line numbers and counts come from the decompressed text.
  const std::string text = "c\ta\tb\nr1\t1\t2\nr2\t3\n";
  const std::string plain = write_temp_file("compressed_short.txt", text);
  RunResult expected = run_heatloom({"-data", plain});
  ASSERT_EQ(expected.status, 1);
  for (const Form& form : kForms) {
    const std::string file = compressed(plain, form, "short");
    RunResult r = run_heatloom({"-data", file});
    EXPECT_EQ(r.status, 1) << form.name;
    EXPECT_EQ(r.err, expected.err) << form.name;
    EXPECT_TRUE(r.out.empty()) << form.name;
  }
}

TEST(Messages, SayWhatToChange) {
  const std::string nocols =
      "FATAL: No columns to draw: the header line holds no tab between its fields; the fields of a table are "
      "separated by tabs.\n";
  const std::string commas =
      "FATAL: No columns to draw: the header line holds no tab between its fields, but commas: the file looks "
      "comma-separated, and the fields of a table are separated by tabs.\n";
  std::string png_bytes = run_heatloom({"-data", data_file("volcano_87x61.txt")}).out;
  const std::string png = write_temp_file("messages.png", png_bytes);
  const std::string png_gz = std::string(HEATLOOM_OUT) + "/messages.png.gz";
  ASSERT_EQ(system(("gzip -c -n '" + png + "' >'" + png_gz + "'").c_str()), 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"comma-separated", {"-data", write_temp_file("messages.csv", "id,a,b\nr1,1,2\nr2,3,4\n")}, "", commas},
      {"comma-separated, header only", {"-data", write_temp_file("messages1.csv", "id,a,b\n")}, "", commas},
      {"comma-separated from a pipe", {"-data", "-"}, "id,a,b\r\nr1,1,2\r\n", commas},
      {"spaces", {"-data", write_temp_file("messages.txt", "id a b\nr1 1 2\n")}, "", nocols},
      {"semicolons", {"-data", write_temp_file("messages2.txt", "id;a;b\nr1;1;2\n")}, "", nocols},
      {"prose with commas",
       {"-data", write_temp_file("messages3.txt", "Notes, first draft\nno table here\n")},
       "",
       nocols},
      {"comma-separated without a corner", {"-data", write_temp_file("messages4.csv", "a,b\nr1,1,2\n")}, "", commas},
      {"a PNG image",
       {"-data", png},
       "",
       "FATAL: The data in " + png + " is not a tab-delimited table: it looks like a PNG image.\n"},
      {"a PNG image from a pipe",
       {"-data", "-", "-numr", "3"},
       png_bytes,
       "FATAL: The data in standard input is not a tab-delimited table: it looks like a PNG image.\n"},
      {"a compressed PNG image",
       {"-data", png_gz},
       "",
       "FATAL: The gzip data of " + png_gz + " does not hold a tab-delimited table: it looks like a PNG image.\n"},
      {"a workbook",
       {"-data", write_temp_file("messages.xlsx", std::string("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0", 14) + "\t\n")},
       "",
       "FATAL: The data in " + std::string(HEATLOOM_OUT) +
           "/messages.xlsx is not a tab-delimited table: it looks like a zip archive (a workbook such as .xlsx is "
           "one: save the sheet as tab-delimited text).\n"},
      {"UTF-16",
       {"-data", write_temp_file("messages16.txt", std::string("\xff\xfe"
                                                               "c\0\t\0a\0\n\0r\0\t\0"
                                                               "1\0\n\0",
                                                               18))},
       "",
       "FATAL: The data in " + std::string(HEATLOOM_OUT) +
           "/messages16.txt is not a tab-delimited table: it looks like UTF-16 text (save the table as UTF-8 "
           "text).\n"},
      {"NUL bytes",
       {"-data", write_temp_file("messages0.txt", std::string("c\ta\n\0\0\0\0\n", 9))},
       "",
       "FATAL: The data in " + std::string(HEATLOOM_OUT) +
           "/messages0.txt is not a tab-delimited table: it looks like binary data (it holds NUL bytes).\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_heatloom(c.args, c.stdin_data);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
}

TEST(Messages, TablesThatDrawTodayStillDraw) {
  // Text that starts like a compressed or binary file but is a table, and a
  // table whose names hold commas, draw as they always did.
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bzip2-like corner", "BZh9\ta\tb\nr1\t1\t2\n"},
      {"PDF-like corner", "%PDF-1\ta\tb\nr1\t1\t2\n"},
      {"commas in names", "gene,id\ta,b\tc\nr1,x\t1\t2\n"},
      {"NUL after the data", std::string("c\ta\tb\nr1\t1\t2\n\n\0\0\0", 17)},
  };
  for (const Case& c : cases) {
    const std::string path = write_temp_file("messages_ok.txt", c.text);
    RunResult r = run_heatloom({"-data", path, "-r", "-c", "-size", "8:8"});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_FALSE(r.out.empty()) << c.name;
    RunResult piped = run_heatloom({"-data", "-", "-r", "-c", "-size", "8:8"}, c.text);
    EXPECT_EQ(piped.status, 0) << c.name << piped.err;
    EXPECT_TRUE(piped.out == r.out) << c.name;
  }
}

}  // namespace
