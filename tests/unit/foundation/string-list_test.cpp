/*
 * Checks a growable list of strings through its calls and, where the storage itself matters,
 * through its strings and max_strings fields. Lists are built from vectors or from the text of a
 * description file, changed, and copied back out into vectors, so that comparisons are by text and
 * not by pointer. Fatal errors are ordinary results here: fatal_text runs a call and returns its
 * message, which is compared whole, newlines included. Many expected values rest on two rules: the
 * width figure rises to a longer string's length plus one and never falls, and slots past the
 * stored count hold empty strings.
 */
#include "foundation/string-list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using list_ptr = owned<STRING_LIST_T, free_string_list>;

// The strings go in through add_string, so width and capacity come about as they do for other
// callers. The returned owner frees the list.
list_ptr make_list(const std::vector<std::string>& strings) {
  list_ptr list(new_string_list());
  for (const std::string& text : strings) add_string(text.c_str(), list.get());
  return list;
}

std::vector<std::string> contents(STRING_LIST_T* list) {
  std::vector<std::string> result;
  for (int i = 0; i < get_num_strings(list); i++) result.emplace_back(get_nth_string(i, list));
  return result;
}

// Reads a description file given as text. (A temporary file rather than
// text_stream, whose buffer outlives the stream and trips the leak checker.)
list_ptr read_text(const std::string& text) {
  FILE* stream = tmpfile();
  fwrite(text.data(), 1, text.size(), stream);
  rewind(stream);
  list_ptr list;
  // The failure is held here so that the stream gets closed. It is then thrown again with the same
  // text, always as kind input, and a fatal_text around read_text sees the original message.
  std::string fatal = fatal_text([&] { list.reset(read_string_list(stream)); });
  fclose(stream);
  if (!fatal.empty()) throw fatal_error(failure_kind::input, fatal);
  return list;
}

TEST(StringList, NewListIsEmptyWithWidthTwo) {
  list_ptr list(new_string_list());
  EXPECT_EQ(get_num_strings(list.get()), 0);
  EXPECT_EQ(max_string_length(list.get()), 2);
  EXPECT_EQ(list->max_strings, 100);
  // Looks at the slots directly, because get_nth_string refuses an index that has not been stored
  // yet.
  for (int i = 0; i < list->max_strings; i++) EXPECT_STREQ(list->strings[i], "");
}

// The figure changes only when a string is longer than the figure itself. In the first sequence
// "abc" (3 > 2) raises it to 4, "abcd" (4, not above 4) leaves it, and "abcdef" (6 > 4) raises it
// to 7. Storing the short "a" over string 0 then does not bring it down.
TEST(StringList, WidthRuleRaisesToLengthPlusOneAndNeverFalls) {
  struct Step {
    int set_index;  // -1 adds, otherwise replaces that string
    std::string text;
    int width;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{-1, "abc", 4}, {-1, "abcd", 4}, {-1, "abcdef", 7}, {0, "a", 7}},
      {{-1, "ab", 2}, {-1, "abcd", 5}, {-1, "abcde", 5}, {-1, "abcdef", 7}},
      {{-1, "", 2}, {-1, "abc", 4}, {0, "abcdefghij", 11}, {1, "", 11}},
  };
  for (size_t s = 0; s < sequences.size(); s++) {
    list_ptr list(new_string_list());
    for (const Step& step : sequences[s]) {
      if (step.set_index < 0) {
        add_string(step.text.c_str(), list.get());
      } else {
        set_nth_string(step.text.c_str(), step.set_index, list.get());
      }
      EXPECT_EQ(max_string_length(list.get()), step.width) << "sequence " << s << " storing \"" << step.text << "\"";
    }
  }
  // Removal does not lower it either.
  list_ptr list = make_list({"a", "abcdefgh"});
  remove_string("abcdefgh", list.get());
  EXPECT_EQ(max_string_length(list.get()), 9);
}

// The table grows when a string finds no free slot: the 100th still fits, the 101st takes the
// capacity to 200. After 1234 more there are 1335 strings, which need 1400 slots. Each string is
// its own index in digits, so a string lost or moved by a growth step shows up at once.
TEST(StringList, GrowsInStepsOfOneHundredKeepingEveryString) {
  list_ptr list(new_string_list());
  for (int i = 0; i < 100; i++) add_string(std::to_string(i).c_str(), list.get());
  EXPECT_EQ(list->max_strings, 100);
  add_string("100", list.get());
  EXPECT_EQ(list->max_strings, 200);
  EXPECT_EQ(get_num_strings(list.get()), 101);
  for (int i = 0; i < 1234; i++) add_string(std::to_string(101 + i).c_str(), list.get());
  EXPECT_EQ(list->max_strings, 1400);
  for (int i = 0; i < get_num_strings(list.get()); i++) ASSERT_EQ(get_nth_string(i, list.get()), std::to_string(i));
  // Spare slots hold empty strings.
  for (int i = get_num_strings(list.get()); i < list->max_strings; i++) ASSERT_STREQ(list->strings[i], "");
}

TEST(StringList, IndexAndNullErrors) {
  list_ptr empty(new_string_list());
  list_ptr one = make_list({"x"});
  struct Case {
    STRING_LIST_T* list;
    int n;
    const char* message;
  };
  // The message depends on the capacity as well as the count. A list of one string has 100 slots,
  // so 1 to 99 are uninitialized and 100 upward is beyond the end; negative indexes and a null
  // list have messages of their own.
  const Case cases[] = {
      {empty.get(), 0, "FATAL: Attempted to access uninitialized string.\n\n"},
      {one.get(), 1, "FATAL: Attempted to access uninitialized string.\n\n"},
      {one.get(), 99, "FATAL: Attempted to access uninitialized string.\n\n"},
      {one.get(), 100, "FATAL: Attempted to access string beyond end of list.\n\n"},
      {one.get(), 1000, "FATAL: Attempted to access string beyond end of list.\n\n"},
      {one.get(), -1, "FATAL: Attempted to access string at negative index -1.\n\n"},
      {nullptr, 0, "FATAL: Attempted to access null string list.\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_text([&] { get_nth_string(c.n, c.list); }), c.message) << "get " << c.n;
    EXPECT_EQ(fatal_text([&] { set_nth_string("y", c.n, c.list); }), c.message) << "set " << c.n;
  }
  // The refused calls, set_nth_string among them, must leave the list as it was.
  EXPECT_EQ(contents(one.get()), std::vector<std::string>{"x"});

  EXPECT_EQ(fatal_text([&] { add_string(nullptr, one.get()); }), "FATAL: Adding null string to string list.\n");
  for (auto call : std::vector<std::function<void()>>{
           [] { get_num_strings(nullptr); },
           [] { max_string_length(nullptr); },
           [] { add_string("a", nullptr); },
           [] { have_string("a", nullptr); },
           [] { copy_string_list(nullptr); },
           [] { sort_string_list(nullptr); },
       }) {
    EXPECT_EQ(fatal_text(call), "FATAL: Attempted to access null string list.\n\n");
  }
  // Unlike the calls above, freeing a null list is allowed and does nothing fatal.
  free_string_list(nullptr);
}

TEST(StringList, StoringAListsOwnStringIsSafe) {
  list_ptr list = make_list({"abc", "defgh"});
  set_nth_string(get_nth_string(0, list.get()), 0, list.get());
  // The new text is the tail of the string it replaces ("fgh" within "defgh"), so the old bytes
  // must not be released or overwritten before they have been copied.
  set_nth_string(get_nth_string(1, list.get()) + 2, 1, list.get());
  // Two strings and 98 more fill all 100 slots, so the next add must grow the table while its
  // argument still points into the list.
  for (int i = 0; i < 98; i++) add_string("z", list.get());
  add_string(get_nth_string(0, list.get()), list.get());  // grows the table
  EXPECT_EQ(get_nth_string(0, list.get()), std::string("abc"));
  EXPECT_EQ(get_nth_string(1, list.get()), std::string("fgh"));
  EXPECT_EQ(get_nth_string(100, list.get()), std::string("abc"));
}

TEST(ReadStringList, OneEntryPerLine) {
  struct Case {
    std::string file;
    std::vector<std::string> entries;
  };
  // A newline ends an entry, so a final one adds no empty entry: "\n" is one empty string and
  // "\n\n" is two. Nothing else is trimmed; a carriage return, tabs and spaces stay in the entry.
  const Case cases[] = {
      {"a\n\nb", {"a", "", "b"}},
      {"x\r\n", {"x\r"}},
      {"only\n", {"only"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {" lead\ttrail \t\n second\n", {" lead\ttrail \t", " second"}},
      {"no newline", {"no newline"}},
  };
  for (const Case& c : cases) {
    list_ptr list = read_text(c.file);
    EXPECT_EQ(contents(list.get()), c.entries) << "file \"" << c.file << "\"";
  }
}

TEST(ReadStringList, LinesUpToTheLimitStayWholeLongerOnesAreFatal) {
  const std::string long_line(120000, 'q');
  // The longest allowed line has to survive whether a newline ends it or the file does.
  for (const char* ending : {"\nend\n", ""}) {
    list_ptr list = read_text(long_line.substr(0, kMaxDescriptionLength) + ending);
    ASSERT_GE(get_num_strings(list.get()), 1);
    EXPECT_EQ(std::string(get_nth_string(0, list.get())), long_line.substr(0, kMaxDescriptionLength));
    EXPECT_EQ(max_string_length(list.get()), static_cast<int>(kMaxDescriptionLength) + 1);
  }
  for (size_t length : {kMaxDescriptionLength + 1, size_t{120000}}) {
    EXPECT_EQ(fatal_text([&] { read_text("a\n" + long_line.substr(0, length) + "\nend\n"); }),
              "FATAL: Line 2 of the description file is too long: a description holds at most 49998 characters.\n")
        << length;
  }
}

// Only the entries asked for are kept; the others still set the width.
TEST(ReadStringList, HeadKeepsTheFirstEntriesAndTheWholeFilesWidth) {
  // The text is a variable that can be written to because fmemopen takes a non-const buffer, and
  // it has to live until the stream is closed.
  std::string text = "ab\nc\nlongest line\nd";
  FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(file, nullptr);
  list_ptr list(read_string_list_head(file, 2));
  fclose(file);
  ASSERT_EQ(get_num_strings(list.get()), 2);
  EXPECT_STREQ(get_nth_string(1, list.get()), "c");
  // "longest line" has 12 characters and is third, so it is not kept, yet it sets the width to 12
  // + 1.
  EXPECT_EQ(max_string_length(list.get()), 13);
}

// The check sees the file's first bytes as they were read, once: the whole
// of a short file at its end, the first kDescriptionHeadBytes of a long one;
// a first line too long is reported as such, unchecked.
TEST(ReadStringList, TheHeadCheckSeesTheFirstBytesOnce) {
  // The lambda captures nothing; it finds the vector through the context pointer, which must be
  // the address of a vector of exactly this type for the cast to hold.
  auto record = [](const unsigned char* bytes, size_t size, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(bytes), size);
  };
  std::string lines;
  for (int i = 0; lines.size() < 3 * kDescriptionHeadBytes; ++i) lines += "description " + std::to_string(i) + "\n";
  const std::string too_long =
      "FATAL: Line 1 of the description file is too long: a description holds at most 49998 characters.\n";
  // In the second case the file ends without a newline, and the check is expected to see one
  // added: four bytes in the file, five in the head. The last case expects no call at all.
  const struct {
    std::string text;
    std::vector<std::string> heads;  // what the check saw
    std::string failure;
  } cases[] = {
      {"a\nbc\n", {"a\nbc\n"}, ""},
      {"a\nbc", {"a\nbc\n"}, ""},
      {lines, {lines.substr(0, kDescriptionHeadBytes)}, ""},
      {std::string(kMaxDescriptionLength + 10, 'x'), {}, too_long},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> seen;
    head_check_t head;
    head.check = record;
    head.context = &seen;
    // Only one entry is kept, but the head the check sees does not shrink with that number.
    EXPECT_EQ(fatal_text([&] { free_string_list(read_string_list_checked(file, 1, head)); }), c.failure);
    fclose(file);
    // The vectors are compared whole, so a second call of the check would fail here as well as
    // wrong bytes.
    EXPECT_EQ(seen, c.heads) << c.text.size();
  }
}

// A file of no bytes is refused, while a file holding a single newline is a list of one empty
// string.
TEST(ReadStringList, EmptyFileIsFatal) {
  EXPECT_EQ(fatal_text([] { read_text(""); }), "FATAL: Couldn't read a single name from the given file.\n");
}

TEST(ReadStringList, ReadErrorIsFatal) {
  FILE* directory = fopen(HEATLOOM_FIXTURES, "r");  // opens on Linux; every read then fails
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(fatal_text([&] { free_string_list(read_string_list(directory)); }),
            "FATAL: Error while reading the description file: Is a directory.\n");
  fclose(directory);
}

TEST(ReadStringList, ReportsCountAboveVerbosityTwo) {
  // verbosity is shared by the whole program, so the old value is put back at the end for the
  // tests that follow.
  const VERBOSE_T saved = verbosity;
  verbosity = 2;
  EXPECT_EQ(capture_stderr([] { read_text("a\nb\nc\n"); }), "");
  verbosity = 3;
  EXPECT_EQ(capture_stderr([] { read_text("a\nb\nc\n"); }), "Read 3 names.\n");
  verbosity = saved;
}

TEST(StringListLibrary, RemoveString) {
  list_ptr list = make_list({"a", "b", "c", "b"});
  // Only the first match goes: the "b" at index 1 is removed, the later strings move down, and the
  // "b" at the end stays.
  remove_string("b", list.get());
  EXPECT_EQ(contents(list.get()), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_STREQ(list->strings[3], "");  // the freed slot is spare again
  EXPECT_EQ(fatal_text([&] { remove_string("zz", list.get()); }),
            "FATAL: Attempted to remove string zz from list that doesn't contain it.\n\n");
  // User text is never the format.
  EXPECT_EQ(fatal_text([&] { remove_string("%s%n", list.get()); }),
            "FATAL: Attempted to remove string %s%n from list that doesn't contain it.\n\n");

  list_ptr removals = make_list({"c", "a"});
  remove_strings(removals.get(), list.get());
  EXPECT_EQ(contents(list.get()), std::vector<std::string>{"b"});
  add_string("d", list.get());
  // The list of removals is the very list being emptied, so it shrinks while it is being worked
  // through; both remaining strings, "b" and "d", must still go.
  remove_strings(list.get(), list.get());
  EXPECT_EQ(get_num_strings(list.get()), 0);
}

TEST(StringListLibrary, AddCopyHaveSort) {
  list_ptr list = make_list({"pear", "apple", "Zed", "apple"});
  list_ptr copy(copy_string_list(list.get()));
  EXPECT_EQ(contents(copy.get()), contents(list.get()));
  // This compares pointers, not text: the copy must have storage of its own.
  EXPECT_NE(get_nth_string(0, copy.get()), get_nth_string(0, list.get()));

  // Adding a list to itself must stop at the four strings it had at the start and not run after
  // its own growing end.
  add_strings(list.get(), list.get());
  EXPECT_EQ(get_num_strings(list.get()), 8);
  EXPECT_TRUE(have_string("Zed", list.get()));
  EXPECT_FALSE(have_string("zed", list.get()));
  // The spare slots hold empty strings, so a search that ran past the stored count would wrongly
  // find this one.
  EXPECT_FALSE(have_string("", list.get()));

  // The order is by byte value, so the capital Z comes before the small letters; duplicates are
  // kept.
  sort_string_list(copy.get());
  EXPECT_EQ(contents(copy.get()), (std::vector<std::string>{"Zed", "apple", "apple", "pear"}));
}

// Duplicates are not merged: "x" is twice in the first list and once in the second, and appears
// twice among the common strings, which follow the first list's order. The strings of the second
// list alone keep both copies of "w".
TEST(StringListLibrary, Overlap) {
  list_ptr a = make_list({"x", "y", "x", "z"});
  list_ptr b = make_list({"z", "w", "x", "w"});
  STRING_LIST_T* both = nullptr;
  STRING_LIST_T* a_only = nullptr;
  STRING_LIST_T* b_only = nullptr;
  overlap_string_lists(a.get(), b.get(), &both, &a_only, &b_only);
  // The three lists are new and belong to the caller, so owners take them over before any check.
  list_ptr hold_both(both), hold_a(a_only), hold_b(b_only);
  EXPECT_EQ(contents(both), (std::vector<std::string>{"x", "x", "z"}));
  EXPECT_EQ(contents(a_only), std::vector<std::string>{"y"});
  EXPECT_EQ(contents(b_only), (std::vector<std::string>{"w", "w"}));

  STRING_LIST_T* only = nullptr;
  // A null pointer for an output means that list is not wanted.
  overlap_string_lists(a.get(), b.get(), nullptr, nullptr, &only);
  list_ptr hold_only(only);
  EXPECT_EQ(contents(only), (std::vector<std::string>{"w", "w"}));
}

TEST(StringListLibrary, CombineAndWrite) {
  struct Case {
    std::vector<std::string> strings;
    const char* separator;
    std::string combined;
    std::string written;
  };
  // Combining puts the separator after every string, the last included; writing puts it only
  // between strings and ends with a newline. An empty list gives nothing in either form, not even
  // the newline. Percent signs in strings and separators must come out as they are.
  const Case cases[] = {
      {{"a", "b"}, ",", "a,b,", "a,b\n"},
      {{"one"}, "--", "one--", "one\n"},
      {{}, ",", "", ""},
      {{"", "x", ""}, "\t", "\tx\t\t", "\tx\t\n"},
      {{"%d", "%s"}, "%n", "%d%n%s%n", "%d%n%s\n"},
  };
  for (const Case& c : cases) {
    list_ptr list = make_list(c.strings);
    owned_plain<char> combined(combine_string_list(list.get(), c.separator));
    EXPECT_EQ(std::string(combined.get()), c.combined);
    EXPECT_EQ(written_text([&](FILE* out) { write_string_list(c.separator, list.get(), out); }), c.written);
  }
}

// The width figure is the target length, not the longest string's: "abcd" makes it 5, so even the
// longest string gets one space. The padded strings are 5 long, which is not above the figure, so
// it stays at 5.
TEST(StringListLibrary, RightJustifyPadsToTheWidthFigure) {
  list_ptr list = make_list({"ab", "abcd"});
  ASSERT_EQ(max_string_length(list.get()), 5);
  right_justify_string_list(list.get());
  EXPECT_EQ(contents(list.get()), (std::vector<std::string>{"   ab", " abcd"}));
  EXPECT_EQ(max_string_length(list.get()), 5);

  // A string as long as the figure stays as it is.
  list_ptr mixed = make_list({"abcdef", "", "xy"});
  // "abcdef" had set the figure to 7, and these 7 characters just reach it without raising it.
  set_nth_string("abcdefg", 0, mixed.get());  // 7 == figure: unchanged
  right_justify_string_list(mixed.get());
  EXPECT_EQ(contents(mixed.get()), (std::vector<std::string>{"abcdefg", "       ", "     xy"}));
}

// Added strings are packed together; replacing, removing, sorting and
// resizing them must leave every string right and every buffer released
// once (the sanitizer build checks the releases).
TEST(StringList, PackedStringsSurviveEveryChange) {
  list_ptr list(new_string_list());
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; i++) {
    // Every seventh string is empty and the others carry scattered numbers, so the list starts
    // unsorted. 7919 shares no factor with 20000, so no number comes twice and a removal by text
    // finds exactly one string.
    std::string text = i % 7 == 0 ? std::string() : "name" + std::to_string(i * 7919 % 20000);
    if (i % 997 == 0) text += std::string(5000, 'x');  // longer than the packing takes
    add_string(text.c_str(), list.get());
    expected.push_back(text);
  }
  // The vector gets each change alongside the list, replacements of empty, short and very long
  // strings among them, and so stays the reference for the comparisons below.
  for (int i = 0; i < 20000; i += 3) {
    std::string text = "replaced" + std::to_string(i);
    set_nth_string(text.c_str(), i, list.get());
    expected[static_cast<size_t>(i)] = text;
  }
  set_nth_string(get_nth_string(4, list.get()), 4, list.get());  // itself
  for (int repeat = 0; repeat < 3; repeat++) set_nth_string("again", 5, list.get());
  expected[5] = "again";
  remove_string(expected[10].c_str(), list.get());
  expected.erase(expected.begin() + 10);
  EXPECT_EQ(contents(list.get()), expected);
  // Sorting moves strings that were packed with others as well as strings replaced one by one. The
  // empty names, such as the one for 7, come first.
  sort_string_list(list.get());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents(list.get()), expected);
  resize_string_list(3, list.get(), 0);
  EXPECT_STREQ(get_nth_string(0, list.get()), "");
  list_ptr copy(copy_string_list(list.get()));
  EXPECT_EQ(get_num_strings(copy.get()), get_num_strings(list.get()));
}

}  // namespace
