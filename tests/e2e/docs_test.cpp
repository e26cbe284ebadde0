// What users read beside the program: the README's pictures are what the
// program draws now, from the one list the gallery script renders; the
// manual page and the README cover every option of the usage text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/heatloom.h"
#include "support/test_support.h"

namespace {

const std::string kSource = HEATLOOM_SOURCE_DIR;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GalleryEntry {
  std::string output;             // picture path, from the top of the tree
  std::string args_text;          // the arguments as written in the list
  std::vector<std::string> args;  // split into words
  int line = 0;
};

// Splits at spaces; double quotes group words. The gallery script hands the
// same text to the shell, so anything the shell would read differently from
// this split is refused.
std::vector<std::string> split_args(const std::string& text, std::string* error) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (char ch : text) {
    if (ch == '\'' || ch == '\\' || ch == '$' || ch == '`') {
      *error = std::string("unsupported character ") + ch;
      return {};
    }
    if (ch == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (ch == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += ch;
      in_word = true;
    }
  }
  if (quoted) *error = "unbalanced double quote";
  if (in_word) words.push_back(word);
  return words;
}

std::vector<GalleryEntry> gallery() {
  std::vector<GalleryEntry> entries;
  std::istringstream in(read_file(kSource + "/examples/gallery.txt"));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    GalleryEntry entry;
    entry.line = number;
    size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << "gallery.txt:" << number << ": no \": \" in " << line;
    if (colon == std::string::npos) continue;
    entry.output = line.substr(0, colon);
    entry.args_text = line.substr(colon + 2);
    std::string error;
    entry.args = split_args(entry.args_text, &error);
    EXPECT_EQ(error, "") << "gallery.txt:" << number;
    entries.push_back(entry);
  }
  return entries;
}

std::string where(const Png& a, const Png& b) {
  if (a.width != b.width || a.height != b.height) {
    return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  }
  if (a.palette != b.palette) return "palette";
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) != b.at(x, y)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a.at(x, y)) +
               " against " + std::to_string(b.at(x, y));
      }
    }
  }
  return "";
}

// Every committed picture, decoded, has the palette and pixels the program
// draws now from its line of the list.
TEST(Gallery, CommittedPicturesAreWhatTheProgramDraws) {
  const std::vector<GalleryEntry> entries = gallery();
  ASSERT_FALSE(entries.empty());
  // The list's paths are relative to the top of the tree, as for the script.
  ASSERT_EQ(chdir(kSource.c_str()), 0);
  for (const GalleryEntry& entry : entries) {
    SCOPED_TRACE("gallery.txt:" + std::to_string(entry.line) + ": " + entry.output);
    RunResult r = run_heatloom(entry.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Png actual = decode_png(r.out);
    ASSERT_TRUE(actual.ok) << actual.error;
    Png committed = decode_png(read_file(kSource + "/" + entry.output));
    ASSERT_TRUE(committed.ok) << committed.error << " (run scripts/gallery)";
    std::string difference = where(actual, committed);
    if (!difference.empty()) {
      std::string name = entry.output;
      std::replace(name.begin(), name.end(), '/', '_');
      std::string kept = write_temp_file("docs_" + name, r.out);
      ADD_FAILURE() << "differs at " << difference << "; the new picture is " << kept
                    << " (run scripts/gallery after a deliberate change)";
    }
  }
}

// What a shell command writes to standard output; *status is pclose's
// result (-1 when the command could not be started).
std::string shell_output(const std::string& command, int* status) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  *status = pclose(pipe);
  return text;
}

// The script splits the list's arguments with the shell: it must draw the
// same pictures as the split above.
TEST(Gallery, ScriptDrawsTheCommittedPictures) {
  const std::string out = std::string(HEATLOOM_OUT) + "/docs_gallery";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  const std::string command = "HEATLOOM='" + std::string(HEATLOOM_BIN) + "' GALLERY_OUT='" + out + "' sh '" + kSource +
                              "/scripts/gallery' 2>&1";
  int status = -1;
  const std::string text = shell_output(command, &status);
  ASSERT_EQ(status, 0) << text;
  for (const GalleryEntry& entry : gallery()) {
    Png drawn = decode_png(read_file(out + "/" + entry.output));
    Png committed = decode_png(read_file(kSource + "/" + entry.output));
    ASSERT_TRUE(drawn.ok && committed.ok) << entry.output << ": " << drawn.error << committed.error;
    EXPECT_EQ(where(drawn, committed), "") << "scripts/gallery draws another " << entry.output;
  }
}

// No picture under docs/ is left out of the list (and so out of the check).
TEST(Gallery, ListsEveryPictureUnderDocs) {
  std::set<std::string> listed;
  for (const GalleryEntry& entry : gallery()) {
    EXPECT_TRUE(listed.insert(entry.output).second) << entry.output << " is listed twice";
  }
  for (const auto& file : std::filesystem::recursive_directory_iterator(kSource + "/docs")) {
    if (file.path().extension() != ".png") continue;
    std::string path = std::filesystem::relative(file.path(), kSource).string();
    EXPECT_TRUE(listed.count(path)) << path << " is not in examples/gallery.txt";
  }
}

// The README shows every picture with the command that draws it. The map
// swatches share one command, written with N for the map number.
TEST(Gallery, ReadmeShowsEachPictureWithItsCommand) {
  const std::string readme = read_file(kSource + "/README.md");
  const std::regex map_number("-map -?[0-9]+");
  for (const GalleryEntry& entry : gallery()) {
    EXPECT_NE(readme.find("(" + entry.output + ")"), std::string::npos) << entry.output << " is not shown";
    const std::string command = "heatloom " + entry.args_text;
    const std::string generic = std::regex_replace(command, map_number, "-map N");
    EXPECT_TRUE(readme.find(command) != std::string::npos || readme.find(generic) != std::string::npos)
        << "README lacks the command of " << entry.output << ": " << command;
  }
}

struct UsageOption {
  std::string word;           // e.g. "-size"
  std::string default_value;  // e.g. "2:2", or "" when the usage text names none
};

std::vector<UsageOption> usage_options() {
  std::vector<UsageOption> options;
  std::istringstream in(usage_text("heatloom"));
  const std::regex option_line("^ (-[a-z]+)");
  const std::regex default_value("default ?= ?([^ ;)]+)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, option_line)) continue;
    UsageOption option{m[1], ""};
    if (std::regex_search(line, m, default_value)) option.default_value = m[1];
    options.push_back(option);
  }
  return options;
}

// The text of an option's entry in the manual page: from its tag line
// (".B \-size" or ".BI \-size ..." right after ".TP") to the next entry or
// section.
std::string man_entry(const std::string& page, const std::string& word) {
  const std::string roff = "\\" + word;
  std::istringstream in(page);
  std::string line, previous, entry;
  bool inside = false;
  for (; std::getline(in, line); previous = line) {
    if (inside) {
      if (line.rfind(".TP", 0) == 0 || line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) break;
      entry += line + "\n";
      continue;
    }
    if (previous.rfind(".TP", 0) != 0) continue;
    for (const char* macro : {".B ", ".BI "}) {
      const std::string tag = macro + roff;
      if (line.rfind(tag, 0) == 0 && (line.size() == tag.size() || line[tag.size()] == ' ')) inside = true;
    }
  }
  return entry;
}

TEST(ManualPage, DescribesEveryOptionWithItsDefault) {
  const std::string page = read_file(kSource + "/heatloom.1");
  const std::vector<UsageOption> options = usage_options();
  // The usage text's option lines, as read here, from the first to the last.
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(options.front().word, "-data");
  EXPECT_EQ(options.back().word, "-l");
  for (const UsageOption& option : options) {
    const std::string entry = man_entry(page, option.word);
    ASSERT_NE(entry, "") << option.word << " has no entry in heatloom.1";
    size_t stated = entry.find("Default:");
    if (option.word == "-data") stated = entry.find("Required.");
    ASSERT_NE(stated, std::string::npos) << option.word << ": the entry states no default";
    if (!option.default_value.empty()) {
      EXPECT_NE(entry.find(option.default_value, stated), std::string::npos)
          << option.word << ": the default " << option.default_value << " is not stated";
    }
  }
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  }
  EXPECT_NE(page.find("HEATLOOM_THREADS"), std::string::npos);
}

TEST(ManualPage, FormatsWithoutWarnings) {
  const std::string command = "man --warnings -l '" + kSource + "/heatloom.1' 2>&1 >/dev/null";
  int status = -1;
  const std::string warnings = shell_output(command, &status);
  EXPECT_EQ(status, 0) << "man failed (is man-db installed?)";
  EXPECT_EQ(warnings, "");
}

TEST(Readme, NamesEveryOption) {
  const std::string readme = read_file(kSource + "/README.md");
  for (const UsageOption& option : usage_options()) {
    EXPECT_NE(readme.find("`" + option.word), std::string::npos) << option.word << " is not in README.md";
  }
}

}  // namespace
