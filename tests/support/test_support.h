// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "foundation/utils.h"

// Sets the thread count for a scope (none given: the default); the default
// comes back when the scope ends.
struct ThreadCount {
  explicit ThreadCount(int threads = 0) { set_thread_count(threads); }
  ~ThreadCount() { set_thread_count(0); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;
};

// Runs fn; returns the text of the fatal_error it raised, or "" when it
// returned normally. (The text includes "FATAL: " and the final newline.)
std::string fatal_text(const std::function<void()>& fn);

// Runs fn while standard error is captured; returns what was written.
std::string capture_stderr(const std::function<void()>& fn);

// A read-only stream over text (fmemopen); the caller closes it.
FILE* text_stream(const std::string& text);

// Whatever write puts on the stream it is given.
std::string written_text(const std::function<void(FILE*)>& write);

// Writes content to a fresh file in the test output folder; returns its path.
std::string write_temp_file(const std::string& name, const std::string& content);

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit
  std::string out;  // standard output bytes
  std::string err;  // standard error text
};
// Runs the real binary with args (argv[0] is the binary path unless argv0 is
// given); feeds stdin_data; stdout_path, when set, replaces the captured pipe.
RunResult run_heatloom(const std::vector<std::string>& args, const std::string& stdin_data = "",
                       const char* stdout_path = nullptr, const char* argv0 = nullptr);

// A decoded palette PNG (one palette index per pixel).
struct Png {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::array<int, 3>> palette;
  std::vector<uint8_t> pixels;  // row-major width * height indices
  int bit_depth = 0;
  bool interlaced = false;
  std::vector<int> trns;            // tRNS alpha per palette entry, empty without tRNS
  std::array<uint32_t, 3> phys{};   // pHYs x, y and unit; all 0 without pHYs
  std::vector<std::string> chunks;  // chunk types in file order, a run of IDAT as one
  int at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Png decode_png(const std::string& bytes);
// The first thing a decoder reports differently for the two files (size,
// depth, interlacing, palette, tRNS, pHYs, chunk sequence, then the first
// differing pixel), or "" when they decode alike; "not decoded: ..." when
// either fails to decode.
std::string png_difference(const std::string& actual, const std::string& expected);

// Path of a fixture file of the tests/fixtures folder.
std::string fixture(const std::string& name);
// Path of a file of the shared real-world data folder.
std::string data_file(const std::string& name);
