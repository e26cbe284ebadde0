/*
 * Wraps allocation, file access, text parsing and small numeric jobs so that a failure has one
 * fixed outcome: the run ends, or a default or failure value comes back. The allocators and the
 * checked arithmetic end in die_memory, so their callers have no null or wrapped size to test.
 * Opens and reads that a signal interrupts are tried again, and those on stdio streams give up
 * once run_cancelled holds. init_log_prob has to run before log_prob, which interpolates in the
 * table it fills. boolean_to_string, hostname and date_and_time each return a static buffer that
 * their next call overwrites.
 */
#include "foundation/utils.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

void free_plain(void* p) noexcept { free(p); }

// The message is formatted only when test fails, and the newline is added here. With die_on_error
// the failure is reported as an input failure; otherwise the run goes on after the warning.
void myassert(BOOLEAN_T die_on_error, BOOLEAN_T test, const char* format, ...) {
  if (test) return;
  va_list args;
  va_start(args, format);
  std::string text = std::string(die_on_error ? "FATAL: " : "WARNING: ") + vformat_text(format, args) + "\n";
  va_end(args);
  if (die_on_error) fatal(failure_kind::input, text);
  warn("%s", text.c_str());
}

void* mymalloc(size_t size) {
  // malloc(0) may return null, which the check below would take for exhausted memory.
  if (size == 0) size = 1;
  void* p = malloc(size);
  if (p == nullptr) die_memory("Memory exhausted.  Cannot allocate %zu bytes.", size);
  return p;
}

namespace {
__extension__ typedef unsigned __int128 wide_size_t;

// The decimal digits of a product that may not fit in size_t.
std::string product_text(size_t a, size_t b) {
  // Widened before multiplying: 128 bits hold the product of any two 64-bit sizes.
  wide_size_t value = static_cast<wide_size_t>(a) * b;
  std::string digits;
  // Digits come out lowest first, so each goes in front. The test is at the end so that a value of
  // 0 still gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}
}  // namespace

void* mycalloc(size_t nelem, size_t size) {
  if (nelem == 0) nelem = 1;
  // Also keeps the division below from dividing by zero.
  if (size == 0) size = 1;
  // Report the true size of a request too large to compute in size_t.
  if (nelem > SIZE_MAX / size)
    die_memory("Memory exhausted.  Cannot callocate %s bytes.", product_text(nelem, size).c_str());
  void* p = calloc(nelem, size);
  if (p == nullptr) die_memory("Memory exhausted.  Cannot callocate %zu bytes.", nelem * size);
  return p;
}

void* myrealloc(void* ptr, size_t size) {
  // realloc to 0 bytes may free the block and return null, which would look like a failure here.
  if (size == 0) size = 1;
  void* p = realloc(ptr, size);
  if (p == nullptr) die_memory("Memory exhausted.  Cannot reallocate %zu bytes.", size);
  return p;
}

size_t checked_mul(size_t a, size_t b) {
  // The division finds an overflow without causing one: a * b exceeds SIZE_MAX exactly when a is
  // above the rounded-down quotient.
  if (b != 0 && a > SIZE_MAX / b) die_memory("Memory exhausted.  Cannot allocate %zu x %zu bytes.", a, b);
  return a * b;
}

size_t checked_add(size_t a, size_t b) {
  if (a > SIZE_MAX - b) die_memory("Memory exhausted.  Cannot allocate %zu + %zu bytes.", a, b);
  return a + b;
}

namespace {
// open_file's decisions. Returns whether *afile was set; *message is what
// open_file writes ("" for none), *error the errno of a failed fopen.
bool open_named(const char* filename, const char* file_mode, BOOLEAN_T allow_stdin, const char* file_description,
                const char* content_description, FILE** afile, std::string* message, int* error) {
  *error = 0;
  if (filename == nullptr) {
    *message = format_text("Error: No %s filename specified.\n", file_description);
    return false;
  }
  if (allow_stdin && strcmp(filename, "-") == 0) {
    // 'r' is looked for first and anywhere in the mode, so "rb" and "r+" both mean stdin. A mode
    // with neither 'r' nor 'w', such as "a", is refused below.
    if (strchr(file_mode, 'r') != nullptr) {
      *message = format_text("Reading %s from stdin.\n", content_description);
      *afile = stdin;
      return true;
    }
    if (strchr(file_mode, 'w') != nullptr) {
      *message = format_text("Writing %s to stdout.\n", content_description);
      *afile = stdout;
      return true;
    }
    *message = format_text("Sorry, I can't figure out whether to use stdin or stdout for %s.\n", content_description);
    return false;
  }
  // Opening a FIFO waits for its writer, and a signal may cut the wait short.
  do {
    *afile = fopen(filename, file_mode);
  } while (*afile == nullptr && errno == EINTR && !run_cancelled());
  if (*afile == nullptr) {
    *error = errno;
    *message = format_text("Error opening file %s.\n", filename);
    return false;
  }
  return true;
}
}  // namespace

BOOLEAN_T open_file(const char* filename, const char* file_mode, BOOLEAN_T allow_stdin, const char* file_description,
                    const char* content_description, FILE** afile) {
  std::string message;
  int error = 0;
  const bool opened =
      open_named(filename, file_mode, allow_stdin, file_description, content_description, afile, &message, &error);
  // Successful use of stdin or stdout has a message too, so a message alone does not mean failure.
  if (!message.empty()) warn("%s", message.c_str());
  return opened ? TRUE : FALSE;
}

FILE* open_file_or_fail(const char* filename, const char* file_mode, const char* file_description) {
  FILE* file = nullptr;
  std::string message;
  int error = 0;
  // Standard input is not allowed here, so "-" is opened as a file of that name.
  if (!open_named(filename, file_mode, FALSE, file_description, file_description, &file, &message, &error)) {
    // EINTR is left over only when cancellation stopped the retries in open_named, so the
    // cancellation is handled before a file error is reported.
    if (error == EINTR) check_cancel();
    fatal(failure_kind::input, message, error);
  }
  return file;
}

// A count below size means end of file, a read error or a cancelled run; the stream's error flag
// is left set for the caller to tell a failure from the end.
size_t read_fully(void* buffer, size_t size, FILE* file) {
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  for (;;) {
    // fread need not reset errno on success, so an EINTR from an earlier call could otherwise be
    // taken for this one's.
    errno = 0;
    done += fread(at + done, 1, size - done, file);
    if (done == size || errno != EINTR || !ferror(file) || run_cancelled()) return done;
    // The error flag is sticky: left set, it would make a later short read look like a failure.
    clearerr(file);
  }
}

// Unlike read_fully, this retries after a signal without looking at run_cancelled. An error gives
// -1 even if some bytes had arrived; end of file gives the shorter count. The descriptor's own
// position does not move.
ssize_t pread_fully(int fd, void* buffer, size_t size, off_t offset) {
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, at + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Must be called straight after the read that gave EOF, while errno still belongs to it. At a true
// end of file ferror is false, so EOF is returned at once.
int getc_after_eof(FILE* file, bool unlocked) {
  int c = EOF;
  while (c == EOF && errno == EINTR && ferror(file) && !run_cancelled()) {
    clearerr(file);
    c = unlocked ? getc_unlocked(file) : getc(file);
  }
  return c;
}

// A line that does not fit comes back in pieces: with size 100, a line of 150 characters, newline
// included, gives 99 and then 51. Only a piece ending in a newline completes its line.
char* read_line_piece(char* line, int size, FILE* file) {
  if (size <= 0) return nullptr;
  int length = 0;
  while (length < size - 1) {
    const int c = read_char_unlocked(file);
    if (c == EOF) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // As fgets: what was read before a failure is not handed out, and room
  // for the terminator alone gives an empty text.
  if ((length == 0 && size > 1) || ferror(file)) return nullptr;
  line[length] = '\0';
  return line;
}

double NaN() { return std::nan(""); }

char* copy_string(char** target, const char* source) {
  size_t length = strlen(source);
  *target = static_cast<char*>(mycalloc(length + 1, sizeof(char)));
  // The terminator is not copied: the zeroed buffer already has it. The caller owns the copy.
  memcpy(*target, source, length);
  return *target;
}

bool is_blank_text(std::string_view text) {
  for (char c : text)
    if (!is_space_char(c)) return false;
  return true;
}

// Runs of separators count as one, so no token is empty: with "," the text "a,,b" gives "a",
// leaves ",b", then gives "b". Tokens are views into the caller's text, which must outlive them;
// at the end *token is left as it was.
bool next_token(token_cursor_t* cursor, std::string_view separators, std::string_view* token) {
  std::string_view& rest = cursor->rest;
  size_t begin = rest.find_first_not_of(separators);
  if (begin == std::string_view::npos) {
    rest = std::string_view();
    return false;
  }
  rest.remove_prefix(begin);
  size_t end = rest.find_first_of(separators);
  *token = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return true;
}

bool read_leading_int(const char* text, int* value) {
  const char* p = text;
  while (is_space_char(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!is_digit_char(*p)) return false;
  long long magnitude = 0;
  for (; is_digit_char(*p); ++p) {
    // Stops growing once past 2147483648, which is enough to clamp correctly and keeps the product
    // within long long. For "99999999999" it stops at 9999999999 and the result is INT_MAX;
    // "-2147483648" is still exact.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
  }
  const long long signed_value = negative ? -magnitude : magnitude;
  *value = static_cast<int>(signed_value > INT_MAX ? INT_MAX : signed_value < INT_MIN ? INT_MIN : signed_value);
  return true;
}

double lenient_double(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (is_space_char(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  size_t digits = 0;
  while (is_digit_char(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (is_digit_char(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0.0;
  if (*p == 'e' || *p == 'E') {
    // Looks ahead without moving p, so an exponent counts only if it has digits: "2e+" is read as
    // 2.
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit_char(*q)) {
      while (is_digit_char(*q)) ++q;
      p = q;
    }
  }
  // strtod on exactly the number's characters: no hex, inf or nan forms.
  std::string number(start, p);
  return strtod(number.c_str(), nullptr);
}

int lenient_int(const char* text) {
  int value = 0;
  return text != nullptr && read_leading_int(text, &value) ? value : 0;
}

int trunc_to_int(double value) {
  // Tested first because NaN fails both range tests below, and converting it, or a value out of
  // range, to int is undefined.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Helpers the run never calls.

double myclock() {
  static bool first = true;
  static double start_time = 0.0;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // User time only, in microseconds; the first call sets the zero point and returns 0.
  double now = static_cast<double>(usage.ru_utime.tv_sec) * 1.0e6 + static_cast<double>(usage.ru_utime.tv_usec);
  if (first) {
    first = false;
    start_time = now;
    return 0.0;
  }
  return now - start_time;
}

void my_srand(long seed) { srand48(seed); }

double my_drand() { return drand48(); }

PROB_T my_log(double x) {
  if (x > 0.0) {
    double result = log(x);
    return result < -5.0e9 ? -1.0e10 : result;
  }
  if (x < 0.0) die("Tried to take the log of a negative value (%g).", x);
  return -1.0e10;  // zero or not a number
}

namespace {
constexpr int kLogTableSize = 100000;
double log_table[kLogTableSize + 2];
}  // namespace

void init_log_prob() {
  log_table[0] = -1.0e10;
  for (int i = 1; i <= kLogTableSize; ++i) log_table[i] = log(static_cast<double>(i) / kLogTableSize);
  // One entry past log(1) = 0: at the top of the range log_prob has index 100000 and still reads
  // index + 1.
  log_table[kLogTableSize + 1] = 0.0;
}

PROB_T log_prob(double value) {
  if (value == 0.0) return -1.0e10;
  double scaled = value * kLogTableSize;
  // Written as a negation so that NaN, like a negative value, becomes 0 before the conversion to
  // int.
  if (!(scaled >= 0.0)) scaled = 0.0;
  if (scaled > kLogTableSize) scaled = kLogTableSize;
  int index = static_cast<int>(scaled);
  // Linear between neighbouring entries: 0.500005 scales to 50000.5, halfway between entries 50000
  // and 50001.
  return log_table[index] + (scaled - index) * (log_table[index + 1] - log_table[index]);
}

BOOLEAN_T is_zero(double value, BOOLEAN_T log_form) {
  // The limit is half of the -1.0e10 that stands for log(0), so a zero that has had ordinary log
  // values added to it is still recognised.
  if (log_form) return value < -5.0e9 ? TRUE : FALSE;
  return value == 0.0 ? TRUE : FALSE;
}

BOOLEAN_T almost_equal(double value1, double value2, double slop) {
  if (value1 - slop > value2 || value2 > value1 + slop) return FALSE;
  return TRUE;
}

char* boolean_to_string(BOOLEAN_T the_boolean) {
  static char buffer[sizeof "false"];
  strcpy(buffer, the_boolean ? "true" : "false");
  return buffer;
}

BOOLEAN_T boolean_from_string(const char* true_or_false) {
  if (strcmp(true_or_false, "true") == 0) return TRUE;
  if (strcmp(true_or_false, "false") == 0) return FALSE;
  die("Invalid input to boolean_from_string (%s)\n", true_or_false);
}

BOOLEAN_T char_in_string(const char* a_string, char a_char) {
  // The terminator is not searched, so looking for '\0' gives FALSE, unlike strchr.
  for (const char* p = a_string; *p != '\0'; ++p)
    if (*p == a_char) return TRUE;
  return FALSE;
}

const char* convert_enum_type(int enum_type, const char* const* enum_strs, int num_enums) {
  // Entry 0 is refused as well: valid values run from 1 to num_enums - 1.
  if (enum_type <= 0 || enum_type >= num_enums) die("Illegal enumerated type value (%d).", enum_type);
  return enum_strs[enum_type];
}

int convert_enum_type_str(const char* enum_type_str, int default_value, const char* const* enum_strs, int num_enums) {
  if (enum_type_str == nullptr) return default_value;
  // Null entries are skipped, and a match at entry 0 returns 0, which convert_enum_type would
  // refuse.
  for (int i = 0; i < num_enums; ++i)
    if (enum_strs[i] != nullptr && strcmp(enum_type_str, enum_strs[i]) == 0) return i;
  die("Illegal value (%s).", enum_type_str);
}

namespace {
// Runs a fixed command and returns its first line (without the newline).
std::string first_line_of(const char* command) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) die("Error running the command %s.", command);
  char line[100];
  char* got = read_line_piece(line, static_cast<int>(sizeof line), pipe);
  // Closed before either result is judged, so the pipe is closed and the exit status known in both
  // cases.
  int status = pclose(pipe);
  if (got == nullptr || status != 0) die("Error reading the output of the command %s.", command);
  // At most 99 characters, with the newline still at the end if it was reached; both callers deal
  // with it themselves.
  return std::string(line);
}
}  // namespace

char* hostname() {
  static char buffer[100];
  std::string line = first_line_of("hostname");
  size_t end = line.find_first_of(" \t\r\n");
  // With no blank found, end is npos and the whole line is taken.
  std::string word = line.substr(0, end);
  snprintf(buffer, sizeof buffer, "%s", word.c_str());
  return buffer;
}

char* date_and_time() {
  static char buffer[100];
  std::string line = first_line_of("date");
  // A missing newline means the output was cut at 99 characters or ended early, so a partial date
  // is not returned.
  if (line.empty() || line.back() != '\n') die("Error reading the date: the line does not end in a newline.");
  line.pop_back();
  snprintf(buffer, sizeof buffer, "%s", line.c_str());
  return buffer;
}
