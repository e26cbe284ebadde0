// The command line through the real binary: word matching, the usage text,
// the checks on the settings and the data source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// The grid has 3 rows, 4 columns and one missing value, so at the default 2:2 pixels a value its
// picture is 8 x 6; the sizes and the missing-value count expected below rest on that.
std::string grid() { return fixture("e2e/grid_3x4.txt"); }

// Written out line by line on purpose, independently of the program's table.
std::string expected_usage(const std::string& program) {
  // The text is compared whole, so a changed option line or default in the program must be changed
  // here too, down to the line at the end that holds a single space. Only the version and the
  // program name vary.
  return "Version: " HEATLOOM_VERSION "\nUsage:\n " + program +
         "\n"
         " -data <file> (required)\n"
         " -desctext <file>\n"
         " -range : values assigned to mincolor and maxcolor as min:max (default is data range)\n"
         " -con : contrast (default = 1.0; applies only when not using -range option)\n"
         " -size : pixel dimensions per value as x:y (default = 2:2)\n"
         " -numcolors : number of colors (default = 64)\n"
         " -minsize : minimum image size as x:y pixels\n"
         " -mincolor : color used at lowest value (name or r:g:b triplet) (default = blue)\n"
         " -maxcolor : color used at highest value (name or r:g:b triplet) (default = red)\n"
         " -bkgcolor : color used as background (name or r:g:b triplet) (default = white)\n"
         " -missingcolor : color used for missing values (name or r:g:b triplet) (default = grey)\n"
         " -map : color choices from preset maps: overrides min/max colors and -b (default = 0 (none) )\n"
         " -discrete: Use discretized mapping of values to colors; use -dmap to assign a mapping file\n"
         " -dmap <mapping file> : Discrete color mapping file to use for discrete mapping (default = preset)\n"
         " -numr : Number of rows to process starting from the top of the matrix by default\n"
         " -numc : Number of columns to process starting from the left edge of the matrix by default\n"
         " -startrow : Index of the first row to be processed; can combine with numr (default=1)\n"
         " -startcol : Index of the first column to be processed; can combine with numc (default=1)\n"
         " -trim : Trim this percent of data extremes when determining data range (only without the -range "
         "option)\n"
         " -verbose : Verbosity of the output 1|2|3|4|5 (default=2)\n"
         " -title <title>: Add a title\n"
         " -z : Row-normalize the data to mean 0 and variance 1\n"
         " -b : Middle of color range is black\n"
         " -d : Add cell dividers\n"
         " -s : Add scale bar\n"
         " -r : Add row names\n"
         " -c : Add column names\n"
         " -f : Data file has a format line\n"
         " -e : Draw ellipses instead of rectangles\n"
         " -l : Log transform the data (base 2)\n"
         " \n";
}

// The brackets make an empty or space-holding word visible in a failure message: {"-data", ""}
// reads as "[-data] [] ".
std::string describe(const Args& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "] ";
  return text;
}

// The checks are EXPECT and not ASSERT because a fatal assertion can only stand in a function that
// returns void. After a failed run the caller therefore still gets a Png and goes on with its own
// comparisons.
Png run_png(const Args& args) {
  RunResult r = run_heatloom(args);
  EXPECT_EQ(r.status, 0) << describe(args) << "\n" << r.err;
  Png png = decode_png(r.out);
  EXPECT_TRUE(png.ok) << describe(args) << ": " << png.error;
  return png;
}

TEST(Usage, BadWordsPrintTheUsageTextAndFail) {
  const std::string f = grid();
  // Where a data file is named it mostly exists, so that only the word under test can be the cause
  // of the failure.
  const std::vector<Args> cases = {
      {},                                // no words at all
      {"-data", f, "-con"},              // value option without its value
      {"-data"},                         // likewise for -data
      {"-data", f, "-zq"},               // q is no flag letter
      {"-data", f, "-z-"},               // nor is a second dash
      {"-data", f, "-discreteX"},        // -discrete only as the whole word
      {"-data", f, "matrix.txt"},        // stray word
      {"-data", f, "-"},                 // lone dash
      {"-data", f, ""},                  // empty word
      {"-data", f, "-dat"},              // too short for -data, a is no flag
      {"-r", "-c"},                      // no -data
      {"-numcolors", "2", "-r"},         // no -data, with settings that pass the checks
      {"-data", "/no/such/file", "-x"},  // before any file is opened
  };
  for (const Args& args : cases) {
    RunResult r = run_heatloom(args);
    EXPECT_EQ(r.status, 1) << describe(args);
    // Full equality also shows that nothing else was reported: for the case with /no/such/file, a
    // message about opening the file would break it.
    EXPECT_EQ(r.err, expected_usage(HEATLOOM_BIN)) << describe(args);
    EXPECT_TRUE(r.out.empty()) << describe(args);
  }
}

TEST(Usage, ShowsTheProgramPathExactlyAsInvoked) {
  // A name holding %s would come out altered if it were ever used as a format string. The empty
  // name must stay empty: main passes argv[0] on as it is, and the library puts "heatloom" only in
  // place of a null pointer.
  for (const char* argv0 : {"heatloom", "./some dir/heat%sloom", ""}) {
    // The empty word list is what brings up the usage text; the last argument replaces the name
    // the program is started under.
    RunResult r = run_heatloom({}, "", nullptr, argv0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected_usage(argv0));
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Checks, BadSettingsEndWithTheirMessage) {
  const std::string f = grid();
  struct Case {
    Args args;
    std::string err;
  };
  const std::string colours = "FATAL: Illegal number of colors, must be a value from 2 to 250\n";
  const std::string minsize = "FATAL: Illegal values for minimum image size\n";
  const std::string range = "FATAL: Illegal values for min and max range\n";
  const std::string both = "FATAL: Cannot specifiy outlier trimming as well as the -range option\n\n";
  // This text and the one before it end in two newlines, the other messages in one; the comparison
  // is exact, so both must stay.
  const std::string percent =
      "FATAL: Please select an outlier trimming value that is a valid percentage value between 0 and 50.\n\n";
  // The cases with several bad settings fix the order of the checks: colours, minimum size, range,
  // pixel size, trimming percentage. Trimming together with -range is reported ahead of the
  // percentage, so "-trim 60 -range 0:1" gives the message about both. Fractions are cut towards
  // zero before the check, which is why "3:-2.5" is reported as 3 -2.
  const std::vector<Case> cases = {
      {{"-numcolors", "1"}, colours},
      {{"-numcolors", "251"}, colours},
      {{"-numcolors", "abc"}, colours},  // reads as 0
      {{"-minsize", "0:5"}, minsize},
      {{"-minsize", "5:-1"}, minsize},
      {{"-minsize", "0.9:5"}, minsize},  // truncated to 0
      {{"-range", "5"}, "FATAL: Command line parser: Failed to read a second value from 5.\n"},
      {{"-range", "3:3"}, range},
      {{"-range", "4:3"}, range},
      {{"-range", "-1e999:1e999"}, range},  // infinite ends
      {{"-size", "0:3"}, "FATAL: Illegal values for x and/or y pixel sizes range 0 3\n"},
      {{"-size", "3:-2.5"}, "FATAL: Illegal values for x and/or y pixel sizes range 3 -2\n"},
      {{"-size", "4"}, "FATAL: Command line parser: Failed to read a second value from 4.\n"},
      {{"-trim", "5", "-range", "0:1"}, both},
      {{"-trim", "50.5"}, percent},
      {{"-trim", "-1"}, percent},
      {{"-trim", "1e999"}, percent},
      // The checks run in a fixed order, whatever the order of the words.
      {{"-range", "3:3", "-minsize", "0:0", "-numcolors", "1"}, colours},
      {{"-range", "3:3", "-minsize", "0:0"}, minsize},
      {{"-size", "0:0", "-range", "3:3"}, range},
      {{"-trim", "60", "-size", "0:1"}, "FATAL: Illegal values for x and/or y pixel sizes range 0 1\n"},
      {{"-trim", "60", "-range", "0:1"}, both},
  };
  for (const Case& c : cases) {
    // Checked before any file is opened, and before a missing -data counts.
    for (const Args& data : {Args{"-data", f}, Args{"-data", "/no/such/file"}, Args{}}) {
      Args args = data;
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = run_heatloom(args);
      EXPECT_EQ(r.status, 1) << describe(args);
      // With no -data word the setting's message must still win over the usage text: "-numcolors
      // 1" alone gives the colours message, while "-numcolors 2 -r" in the usage cases above
      // passes the checks and gets the usage text.
      EXPECT_EQ(r.err, c.err) << describe(args);
      EXPECT_TRUE(r.out.empty()) << describe(args);
    }
  }
}

TEST(Checks, PairsWithoutAnyNumberFail) {
  // Each value here is empty or holds separators only, once attached to its word and twice as a
  // word of its own.
  for (const Args& extra : {Args{"-size:"}, Args{"-range", "::"}, Args{"-minsize", ""}}) {
    Args args = {"-data", grid()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_heatloom(args);
    EXPECT_EQ(r.status, 1) << describe(args);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the message is left open because it may differ between the three cases.
    EXPECT_EQ(r.err.rfind("FATAL: Command line parser: Failed to read a", 0), 0u) << describe(args) << r.err;
    EXPECT_TRUE(r.out.empty()) << describe(args);
  }
}

TEST(Checks, AcceptedLimitsDraw) {
  const std::string f = grid();
  // These are the accepted neighbours of the values refused above: 2 and 250 colours against 1 and
  // 251, a trim of 50 against 50.5. A trim of 0 counts as no trimming, so it may stand beside
  // -range, where 5 may not.
  for (const Args& extra :
       {Args{"-numcolors", "2"}, Args{"-numcolors", "250"}, Args{"-trim", "50"}, Args{"-trim", "0", "-range", "0:1"},
        Args{"-range", "-5:5"}, Args{"-range=-5:5"}, Args{"-trim", "nan"} /* no number: 0, no trimming */}) {
    Args args = {"-data", f};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_heatloom(args);
    EXPECT_EQ(r.status, 0) << describe(args) << r.err;
    EXPECT_EQ(r.err, "") << describe(args);
    EXPECT_TRUE(decode_png(r.out).ok) << describe(args);
  }
}

TEST(Checks, TrimmingWithDiscreteMappingWarnsAndDraws) {
  // The warning does not fail the run: it goes to standard error while standard output still holds
  // a whole picture.
  RunResult r = run_heatloom({"-data", fixture("e2e/codes_1x8.txt"), "-trim", "5", "-discrete"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: Specifying trimming with discrete mapping will probably yield undesirable results\n");
  EXPECT_TRUE(decode_png(r.out).ok);
}

// Each word's effect, seen in the picture of the 3 x 4 grid (8 x 6 pixels and
// 69 palette entries by default).
TEST(Words, MatchingAndLenientNumbers) {
  const std::string f = grid();
  struct Case {
    Args args;
    int width, height, palette;
  };
  // The width is the columns drawn times the x size, the height the rows times the y size: "2.9:3"
  // is cut to 2 by 3 and gives 4 * 2 = 8 by 3 * 3 = 9. Dividers add a pixel to each cell both
  // ways, so -zbd gives 4 * 3 = 12 by 3 * 3 = 9. With -numcolors the palette has five entries more
  // than the number read: " +12xyz" reads as 12 and gives 17. When a word is repeated, the last
  // one counts.
  const std::vector<Case> cases = {
      {{}, 8, 6, 69},
      {{"-numcolors=32"}, 8, 6, 37},
      {{"-numcolors:32"}, 8, 6, 37},
      {{"-numcolors32"}, 8, 6, 7},  // one character skipped: 2 colours
      {{"-numcolors", " +12xyz"}, 8, 6, 17},
      {{"-numcolors", "10", "-numcolors", "20"}, 8, 6, 25},
      {{"-zbd"}, 12, 9, 70},  // dividers and black in the middle
      {{"+b"}, 8, 6, 70},     // the first character of a group is not examined
      {{"-bb"}, 8, 6, 70},
      {{"-size", "2.9:3"}, 8, 9, 69},
      {{"-size=5:1", "-size", "1:1"}, 4, 3, 69},
      {{"-numr", "2"}, 8, 4, 69},
      {{"-numr", "1000"}, 8, 6, 69},
      {{"-numc", "3"}, 6, 6, 69},
      {{"-startrow", "3"}, 8, 2, 69},
      {{"-startcol", "2"}, 6, 6, 69},
      {{"-minsize", "20.7:10"}, 20, 10, 69},
      {{"-dmap", fixture("e2e/two_entries.dmap")}, 8, 6, 8},  // implies -discrete
      {{"-discrete"}, 8, 6, 17},
      {{"-map", "1"}, 8, 6, 58},
      {{"-map", "-1"}, 8, 6, 58},
      {{"-verbose", "1"}, 8, 6, 69},
  };
  for (const Case& c : cases) {
    Args args = {"-data", f};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Png png = run_png(args);
    EXPECT_EQ(png.width, c.width) << describe(args);
    EXPECT_EQ(png.height, c.height) << describe(args);
    // size() is unsigned; the cast keeps the comparison with the int in the table between signed
    // values.
    EXPECT_EQ(static_cast<int>(png.palette.size()), c.palette) << describe(args);
  }
}

TEST(Words, SameWordsSamePicture) {
  const std::string f = grid();
  struct Case {
    Args a, b;
  };
  // An empty list on one side compares the words with the plain default picture. Starts of 0 or
  // below mean the same as 1, and flag letters may be grouped, split or reordered.
  const std::vector<Case> cases = {
      {{"-title=Hello"}, {"-title", "Hello"}},
      {{"-title", "-r"}, {"-title:-r"}},  // the value may begin with a dash
      {{"-startrow", "1"}, {}},
      {{"-startrow", "0"}, {}},
      {{"-startcol", "1"}, {"-startcol", "-4"}},
      {{"-zdb"}, {"+b", "-d", "xz"}},
      {{"-con=1.0"}, {}},
  };
  for (const Case& c : cases) {
    Args a = {"-data", f}, b = {"-data", f};
    a.insert(a.end(), c.a.begin(), c.a.end());
    b.insert(b.end(), c.b.begin(), c.b.end());
    RunResult ra = run_heatloom(a), rb = run_heatloom(b);
    EXPECT_EQ(ra.status, 0) << describe(a) << ra.err;
    EXPECT_EQ(rb.status, 0) << describe(b) << rb.err;
    // Two empty outputs would also be equal, so the comparison below means something only once
    // this holds.
    EXPECT_FALSE(ra.out.empty()) << describe(a);
    // The bytes are compared inside EXPECT_TRUE so that a failure does not print two whole PNG
    // files. describe() ends with a space, hence none before "vs".
    EXPECT_TRUE(ra.out == rb.out) << describe(a) << "vs " << describe(b);
  }
  // And a title does change the picture.
  EXPECT_NE(run_heatloom({"-data", f, "-title=Hello"}).out, run_heatloom({"-data", f}).out);
}

TEST(Words, NumcWithAttachedNumberReadsZeroColumns) {
  // -numc5 skips the 5: no columns to draw.
  RunResult r = run_heatloom({"-data", grid(), "-numc5"});
  // The words themselves are accepted here; the run fails only once the column window turns out to
  // be empty, so the message is about columns and not the usage text.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL: No columns to draw: the header names no columns from -startcol on, or -numc is 0.\n");
  EXPECT_TRUE(r.out.empty());
}

TEST(Words, VerboseTakesEffect) {
  // The reader reports its missing values only above verbosity 2.
  RunResult quiet = run_heatloom({"-data", grid()});
  // Here the option comes before -data, so its place among the words must not matter.
  RunResult loud = run_heatloom({"-verbose=3", "-data", grid()});
  // The last -verbose decides: 3 followed by 2 must be as silent as the default.
  RunResult last = run_heatloom({"-verbose", "3", "-data", grid(), "-verbose", "2"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(last.err, "");
  // Only this line is searched for, since other messages may appear at verbosity 3. The 1 is the
  // grid's single missing value.
  EXPECT_NE(loud.err.find("1 missing values\n"), std::string::npos) << loud.err;
  // Verbosity may change what is reported, never the picture.
  EXPECT_EQ(quiet.out, loud.out);
}

TEST(DataSource, MissingFilesAreReportedByName) {
  const std::string f = grid();
  const std::vector<Args> cases = {
      {"-data", "/no/such/data.txt"},
      {"-data", f, "-dmap", "/no/such/map.txt"},
      {"-data", f, "-desctext", "/no/such/desc.txt"},
      {"-data", f, "-discrete", "-dmap=/no/such/map.txt"},
  };
  // names[i] is the file that cases[i] must fail on. The loop runs over cases, so a case added
  // there needs its name at the same place here.
  const std::vector<std::string> names = {"/no/such/data.txt", "/no/such/map.txt", "/no/such/desc.txt",
                                          "/no/such/map.txt"};
  for (size_t i = 0; i < cases.size(); ++i) {
    RunResult r = run_heatloom(cases[i]);
    EXPECT_EQ(r.status, 1) << describe(cases[i]);
    EXPECT_EQ(r.err, "Error opening file " + names[i] + ".\n") << describe(cases[i]);
    EXPECT_TRUE(r.out.empty()) << describe(cases[i]);
  }
}

// Every description line is read for the width figure: a file that is no
// text is refused at its first bytes, as a table file is, however long it is
// (a file without newlines, /dev/zero, ends at its first line's length).
TEST(DataSource, DescriptionsThatAreNoTextAreRefusedAtOnce) {
  const std::string f = grid();
  // An empty path stands for the picture written below, whose name is not known until mkstemp has
  // chosen it.
  const struct {
    const char* path;
    const char* kind;
  } cases[] = {
      {"/dev/urandom", "binary data (it holds NUL bytes)"},
      {"", "a PNG image"},
  };
  // A file of this run's own: another user's test may have left one of the
  // same name behind.
  std::string picture = ::testing::TempDir() + "heatloom-descriptions-XXXXXX";
  // mkstemp writes the chosen name over the X characters in place, so from here on the string
  // holds the real path.
  const int fd = mkstemp(picture.data());
  ASSERT_GE(fd, 0);
  // The program's own output serves as the PNG, so no binary fixture is needed.
  RunResult drawn = run_heatloom({"-data", f, "-size", "3:3"});
  // ASSERT ends the test here: without a drawn picture there is nothing to write into the file.
  ASSERT_EQ(drawn.status, 0);
  ASSERT_EQ(write(fd, drawn.out.data(), drawn.out.size()), static_cast<ssize_t>(drawn.out.size()));
  close(fd);
  for (const auto& c : cases) {
    const std::string path = *c.path != '\0' ? c.path : picture;
    // /dev/urandom never ends, so this run can finish only if the file is refused from its
    // beginning.
    RunResult r = run_heatloom({"-data", f, "-desctext", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err,
              "FATAL: The descriptions in " + path + " are not lines of text: the file looks like " + c.kind + ".\n")
        << path;
    EXPECT_TRUE(r.out.empty()) << path;
  }
  // The file can go only after the loop, because the program opens it by name.
  unlink(picture.c_str());
}

TEST(DataSource, DashReadsStandardInputSilently) {
  RunResult from_file = run_heatloom({"-data", grid(), "-size", "3:3"});
  // The same table as the grid file, typed out; the lone dash in row g2 is its missing value.
  std::string text =
      "corner\ta\tb\tc\td\n"
      "g1\t0\t16\t32\t64\ng2\t8\t-\t24\t40\ng3\t4\t12\t20\t28\n";
  // As the value of -data a dash names standard input, whereas a stray dash among the words is a
  // usage error.
  RunResult from_stdin = run_heatloom({"-data", "-", "-size", "3:3"}, text);
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_stdin.err, "");
  // Together with the equality below this also shows that the run on the file drew something, as
  // its status is not looked at.
  EXPECT_FALSE(from_stdin.out.empty());
  EXPECT_TRUE(from_stdin.out == from_file.out);
}

}  // namespace
