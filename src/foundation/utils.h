// Diagnostics, checked allocation, file opening and small helpers shared by
// every module. Every error is fatal: it raises fatal_error
// (foundation/failure.h), which the entry point reports.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/failure.h"

using BOOLEAN_T = int16_t;
constexpr BOOLEAN_T TRUE = 1;
constexpr BOOLEAN_T FALSE = 0;
using PROB_T = double;

// Owned pointers released by the matching free_... function.
template <auto Free>
struct free_with {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
template <class T, auto Free>
using owned = std::unique_ptr<T, free_with<Free>>;
void free_plain(void* p) noexcept;  // std::free, for storage from my*alloc
template <class T>
using owned_plain = std::unique_ptr<T, free_with<free_plain>>;

// Nothing when test is TRUE; otherwise "FATAL: " (raised as an input
// failure) or "WARNING: " (a warning, and the call returns), the message and
// a newline.
void myassert(BOOLEAN_T die_on_error, BOOLEAN_T test, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Checked allocation: never null; a 0-byte request is served as 1 byte.
// Failure raises the "Memory exhausted." failure. Release with std::free (or
// owned_plain).
void* mymalloc(size_t size);
void* mycalloc(size_t nelem, size_t size);
void* myrealloc(void* ptr, size_t size);
// Size products checked for overflow; an overflow is memory exhaustion.
size_t checked_mul(size_t a, size_t b);
size_t checked_add(size_t a, size_t b);

// Opens filename into *afile; with allow_stdin, "-" is standard input (a read
// mode) or standard output (a write mode), noted as a warning. A failure is
// reported as a warning and returns FALSE (the caller decides to exit).
BOOLEAN_T open_file(const char* filename, const char* file_mode, BOOLEAN_T allow_stdin, const char* file_description,
                    const char* content_description, FILE** afile);
// Opens filename with file_mode as open_file does ("-" is a file name); a
// failure raises an input failure whose text is open_file's message alone
// ("Error opening file %s.\n"), with the errno, or the cancelled failure when
// a cancelled run's wait for a FIFO's writer was interrupted. The caller owns
// the stream.
FILE* open_file_or_fail(const char* filename, const char* file_mode, const char* file_description);

// Reads that a signal interrupts (EINTR: a handler installed without
// SA_RESTART, such as Python's, ran while a pipe was empty) are taken up again
// where they stopped, so that no byte is lost or read twice; once the run is
// cancelled (failure.h), an interrupted read ends as a failed one instead,
// whose reader then raises the cancelled failure (check_cancel).
// fread(buffer, 1, size, file): short only at the end of the stream or, with
// ferror set, after a failure.
size_t read_fully(void* buffer, size_t size, FILE* file);
// pread until size bytes, the end of the file (fewer) or a failure (-1, errno),
// for regular files, whose reads never wait.
ssize_t pread_fully(int fd, void* buffer, size_t size, off_t offset);
// getc and getc_unlocked; only a read that returned EOF costs anything more.
int getc_after_eof(FILE* file, bool unlocked);
inline int read_char(FILE* file) {
  const int c = getc(file);
  return c != EOF ? c : getc_after_eof(file, false);
}
inline int read_char_unlocked(FILE* file) {
  const int c = getc_unlocked(file);
  return c != EOF ? c : getc_after_eof(file, true);
}
// fgets(line, size, file): at most size - 1 characters, up to and including
// a newline, then a terminator; null when nothing was read before the end of
// the stream, or after a failure.
char* read_line_piece(char* line, int size, FILE* file);

double NaN();
// *target = new copy of source (mycalloc); returns it.
char* copy_string(char** target, const char* source);

// White space and decimal digits of the C locale, whatever the locale.
inline bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
// Whether text holds nothing but white space.
bool is_blank_text(std::string_view text);

// Tokens the way successive strtok calls give them: each skips the separators
// before it and ends at the next one, which it consumes, so that the next
// call may use other separators. False when only separators are left.
struct token_cursor_t {
  std::string_view rest;  // the text not yet taken
};
bool next_token(token_cursor_t* cursor, std::string_view separators, std::string_view* token);

// An int as "%d" reads one: white space, a sign, at least one digit (the
// rest ignored), saturating at the int range. False when there is none.
bool read_leading_int(const char* text, int* value);

// Lenient numbers as the command line reads them: optional leading white
// space and sign, then the longest leading digits (and, for reals, a decimal
// point and an exponent); anything after is ignored; no number reads as 0.
// Integers saturate at the int range instead of overflowing.
double lenient_double(const char* text);
int lenient_int(const char* text);
// Clamps a double into the int range (NaN gives 0) before truncating toward
// zero, so that no out-of-range float-to-int conversion can happen.
int trunc_to_int(double value);

// Helpers the run never calls.
// Microseconds of user time since the first call (which returns 0).
double myclock();
void my_srand(long seed);
double my_drand();  // uniform in [0, 1)
// Natural logarithm with -1e10 standing for the log of zero (also for NaN);
// a negative x is fatal.
PROB_T my_log(double x);
// Fills the table log_prob interpolates in; call it before log_prob.
void init_log_prob();
// Natural logarithm of a probability from the table, value clamped to 0..1.
PROB_T log_prob(double value);
// Whether value is zero, or a log of zero (below -5e9) when log_form is TRUE.
BOOLEAN_T is_zero(double value, BOOLEAN_T log_form);
// Whether the two values differ by at most slop (TRUE when either is NaN).
BOOLEAN_T almost_equal(double value1, double value2, double slop);
// "true" or "false" in a static buffer overwritten by the next call.
char* boolean_to_string(BOOLEAN_T the_boolean);
// TRUE for "true", FALSE for "false"; fatal for any other text.
BOOLEAN_T boolean_from_string(const char* true_or_false);
BOOLEAN_T char_in_string(const char* a_string, char a_char);
// enum_strs[enum_type]; fatal unless 0 < enum_type < num_enums.
const char* convert_enum_type(int enum_type, const char* const* enum_strs, int num_enums);
// The index of the name in enum_strs, or default_value for a null name; fatal
// for a name that is not there.
int convert_enum_type_str(const char* enum_type_str, int default_value, const char* const* enum_strs, int num_enums);
// The first word of the hostname command's output, or the date command's
// line, in a static buffer; fatal when the command fails.
char* hostname();
char* date_and_time();
