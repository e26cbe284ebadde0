// The table stream: the one loop that reads compressed bytes from the source,
// steps a codec (codec.h) over them, restarts it at each member and tells a
// stall from the end of the data; the text it yields through a stdio stream;
// and the messages of a read that ended in a failure of the data.
#include "input/decompress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "input/codec.h"
#include "input/sniff.h"

namespace {

using decompress::Format;
using decompress::Step;

// Compressed bytes read from the source at a time.
constexpr size_t kInputChunk = size_t{1} << 20;

using codec_t =
    std::variant<std::monostate, decompress::codec_ptr<decompress::zlib_codec_t>,
                 decompress::codec_ptr<decompress::isal_codec_t>, decompress::codec_ptr<decompress::zstd_codec_t>,
                 decompress::codec_ptr<decompress::xz_codec_t>, decompress::codec_ptr<decompress::bzip2_codec_t>>;

}  // namespace

struct table_decoder_t {
  FILE* source = nullptr;
  Format format = Format::kPlain;
  codec_t codec;                     // none for plain text
  std::vector<unsigned char> input;  // compressed bytes, [in_pos, in_end) not yet decoded
  size_t in_pos = 0;
  size_t in_end = 0;
  std::vector<char> head;  // text taken before the reader asked for it, served first
  size_t head_pos = 0;
  text_failure_t failure = text_failure_t::kNone;
  uint64_t memory_needed = 0;  // with kMemory (0: not known) and kTooLarge
  int source_error = 0;        // errno of a failed read of the source, once it has ended
  bool source_ended = false;
  bool text_ended = false;
  bool between_members = true;  // the next compressed bytes begin a member
  bool begun = false;           // a member has begun
};

namespace {

void fail(text_failure_t failure, table_decoder_t* d) { d->failure = failure; }

bool running(const table_decoder_t* d) { return d->failure == text_failure_t::kNone && !d->text_ended; }

// True when compressed bytes wait to be decoded; reads more when none do.
bool refill(table_decoder_t* d) {
  if (d->in_pos < d->in_end) return true;
  if (d->source_ended) return false;
  d->in_pos = 0;
  d->in_end = read_fully(d->input.data(), d->input.size(), d->source);
  if (d->in_end < d->input.size()) {
    d->source_ended = true;
    if (ferror(d->source)) d->source_error = errno != 0 ? errno : EIO;
  }
  return d->in_end > 0;
}

// Moves the bytes not yet decoded to the front and reads on until want of
// them are at hand or the source has ended.
void gather(size_t want, table_decoder_t* d) {
  if (d->in_end - d->in_pos >= want || d->source_ended) return;
  const size_t held = d->in_end - d->in_pos;
  memmove(d->input.data(), d->input.data() + d->in_pos, held);
  d->in_pos = 0;
  d->in_end = held;
  while (d->in_end < want && !d->source_ended) {
    const size_t got = read_fully(d->input.data() + d->in_end, d->input.size() - d->in_end, d->source);
    d->in_end += got;
    if (got == 0) {
      d->source_ended = true;
      if (ferror(d->source)) d->source_error = errno != 0 ? errno : EIO;
    }
  }
}

// The compressed bytes have all been taken: complete tells whether the data
// ended where it may end. A failed read of the source stays what it is.
void end_of_input(bool complete, table_decoder_t* d) {
  if (d->source_error != 0)
    fail(text_failure_t::kSource, d);
  else if (complete)
    d->text_ended = true;
  else
    fail(text_failure_t::kCorrupt, d);
}

// gzip data may end in zero bytes, as the gzip tool accepts (tar pads its
// archives so); no member begins with one.
void skip_trailing_zeros(table_decoder_t* d) {
  while (refill(d)) {
    const unsigned char* at = d->input.data() + d->in_pos;
    const size_t held = d->in_end - d->in_pos;
    const size_t zeros = static_cast<size_t>(std::find_if(at, at + held, [](unsigned char c) { return c != 0; }) - at);
    d->in_pos += zeros;
    if (zeros < held) {
      fail(text_failure_t::kCorrupt, d);
      return;
    }
  }
  end_of_input(true, d);
}

Step next_member(table_decoder_t* d, decompress::codec_io_t* io) {
  return std::visit(
      [io](auto& codec) {
        if constexpr (std::is_same_v<std::decay_t<decltype(codec)>, std::monostate>)
          return Step::kCorrupt;
        else
          return codec_next_member(codec.get(), io);
      },
      d->codec);
}

Step step(table_decoder_t* d, decompress::codec_io_t* io) {
  return std::visit(
      [io](auto& codec) {
        if constexpr (std::is_same_v<std::decay_t<decltype(codec)>, std::monostate>)
          return Step::kCorrupt;
        else
          return codec_step(codec.get(), io);
      },
      d->codec);
}

// A step ended in a failure of the data or of memory.
void fail_step(Step result, const decompress::codec_io_t& io, table_decoder_t* d) {
  d->memory_needed = io.memory_needed;
  if (result == Step::kMemory)
    fail(text_failure_t::kMemory, d);
  else if (result == Step::kTooLarge)
    fail(text_failure_t::kTooLarge, d);
  else
    fail(text_failure_t::kCorrupt, d);
}

// Begins the member the next compressed bytes hold; false when the data has
// ended instead, or the member cannot be decoded.
bool begin_member(table_decoder_t* d) {
  if (!refill(d)) {
    end_of_input(d->begun, d);
    return false;
  }
  if (d->begun && d->format == Format::kGzip && d->input[d->in_pos] == 0) {
    skip_trailing_zeros(d);
    return false;
  }
  gather(decompress::kMemberHeadBytes, d);
  decompress::codec_io_t io{d->input.data() + d->in_pos, d->in_end - d->in_pos, nullptr, 0, false, 0, 0, 0};
  const Step result = next_member(d, &io);
  if (result != Step::kGoing) {
    fail_step(result, io, d);
    return false;
  }
  d->between_members = false;
  d->begun = true;
  return true;
}

// Text into out until it is full, the text ends or the data fails; with
// member_only, also until a member ends.
size_t decode(char* out, size_t size, bool member_only, table_decoder_t* d) {
  size_t done = 0;
  while (done < size && running(d)) {
    if (d->between_members && !begin_member(d)) break;
    const bool have_input = refill(d);
    decompress::codec_io_t io{d->input.data() + d->in_pos,
                              d->in_end - d->in_pos,
                              out + done,
                              std::min(size - done, decompress::kMaxStep),
                              !have_input,
                              0,
                              0,
                              0};
    const Step result = step(d, &io);
    d->in_pos += io.consumed;
    done += io.produced;
    if (result == Step::kMemberEnd) {
      d->between_members = true;
      if (member_only) break;
    } else if (result != Step::kGoing) {
      fail_step(result, io, d);
    } else if (io.consumed == 0 && io.produced == 0) {
      // No progress: the data ended before the member did, or is damaged.
      if (have_input)
        fail(text_failure_t::kCorrupt, d);
      else
        end_of_input(false, d);
    }
  }
  return done;
}

size_t decode_plain(char* out, size_t size, table_decoder_t* d) {
  size_t got = read_fully(out, size, d->source);
  if (got < size) {
    if (ferror(d->source)) {
      d->source_error = errno != 0 ? errno : EIO;
      fail(text_failure_t::kSource, d);
    } else {
      d->text_ended = true;
    }
  }
  return got;
}

// The errno a failed read of the text reports.
int read_errno(const table_decoder_t* d) {
  switch (d->failure) {
    case text_failure_t::kSource:
      return d->source_error;
    case text_failure_t::kMemory:
    case text_failure_t::kTooLarge:
      return ENOMEM;
    case text_failure_t::kCorrupt:
    case text_failure_t::kNone:
      break;
  }
  return EBADMSG;
}

// The stream's read function. Text decoded before a failure is handed out
// first; the failure is the next read's. It may run on any one thread at a
// time, so it ends nothing itself.
ssize_t read_text(void* cookie, char* buffer, size_t size) {
  auto* d = static_cast<table_decoder_t*>(cookie);
  size = std::min(size, static_cast<size_t>(SSIZE_MAX));
  size_t done = 0;
  if (d->head_pos < d->head.size()) {
    done = std::min(size, d->head.size() - d->head_pos);
    memcpy(buffer, d->head.data() + d->head_pos, done);
    d->head_pos += done;
  }
  while (done < size && running(d)) {
    char* at = buffer + done;
    done += d->format == Format::kPlain ? decode_plain(at, size - done, d) : decode(at, size - done, false, d);
  }
  if (done > 0 || d->failure == text_failure_t::kNone) return static_cast<ssize_t>(done);
  errno = read_errno(d);
  return -1;
}

void release_decoder(table_decoder_t* d) { delete d; }
using decoder_ptr = owned<table_decoder_t, release_decoder>;

[[noreturn]] void memory_for(const char* format) {
  die_memory("Memory exhausted.  Cannot set up the %s decompressor.", format);
}

template <class Codec>
void start(Codec* codec, Format format, table_decoder_t* d) {
  if (codec == nullptr) memory_for(decompress::format_name(format));
  d->codec = decompress::codec_ptr<Codec>(codec);
}

void start_codec(table_decoder_t* d) {
  d->input.resize(kInputChunk);
  switch (d->format) {
    case Format::kGzip:
      if (isal_inflates()) {
        start(decompress::new_isal_codec(), d->format, d);
      } else {
        start(decompress::new_zlib_codec(), d->format, d);
      }
      break;
    case Format::kZstd:
      start(decompress::new_zstd_codec(), d->format, d);
      break;
    case Format::kXz:
      start(decompress::new_xz_codec(), d->format, d);
      break;
    case Format::kBzip2:
      start(decompress::new_bzip2_codec(), d->format, d);
      break;
    case Format::kPlain:
      break;
  }
}

// The decoder for the source, or null for plain text looked at in place;
// *kind is what the text's first bytes look like when they are no text.
decoder_ptr make_decoder(FILE* source, const decompress::head_t& head, const char** kind) {
  const unsigned char* first = head.bytes.data();
  decoder_ptr d(new table_decoder_t);
  d->format = decompress::recognise(first, head.got);
  d->source = source;
  if (d->format == Format::kPlain) {
    *kind = decompress::binary_kind(first, head.got);
    if (!head.taken) return nullptr;
    d->head.assign(first, first + head.got);
  } else {
    start_codec(d.get());
    if (head.taken) {
      memcpy(d->input.data(), first, head.got);
      d->in_end = head.got;
    }
    // The text's first bytes tell whether it is text.
    d->head.resize(decompress::kHeadBytes);
    size_t got = 0;
    while (got < d->head.size() && running(d.get()))
      got += decode(d->head.data() + got, d->head.size() - got, false, d.get());
    d->head.resize(got);
    *kind = decompress::binary_kind(reinterpret_cast<const unsigned char*>(d->head.data()), d->head.size());
  }
  if (head.error != 0) {
    d->source_ended = true;
    d->source_error = head.error;
  }
  return d;
}

// Decodes the rest of the compressed data, dropping the text, so that the
// data's checks are reached: where the reader stops early, damage after it
// is found all the same, whatever the thread count or the inflater. A
// cancelled run stops without them.
void decode_to_the_end(table_decoder_t* d) {
  if (d == nullptr || d->format == Format::kPlain || !running(d)) return;
  constexpr size_t kSinkBytes = size_t{64} << 10;
  std::unique_ptr<char[]> sink(new (std::nothrow) char[kSinkBytes]);
  char small[512];
  char* out = sink != nullptr ? sink.get() : small;
  const size_t size = sink != nullptr ? kSinkBytes : sizeof small;
  while (running(d) && !run_cancelled()) decode(out, size, false, d);
}

}  // namespace

TABLE_STREAM_T* open_table_stream(FILE* source, const char* name) {
  if (source == nullptr) die("Attempted to read matrix from null file.");
  const bool standard_input = strcmp(name, "-") == 0;
  char* name_copy = nullptr;
  copy_string(&name_copy, standard_input ? "standard input" : name);
  owned_plain<char> owned_name(name_copy);

  const char* kind = nullptr;
  decoder_ptr d = make_decoder(source, decompress::look_at_head(source), &kind);

  auto* stream = static_cast<TABLE_STREAM_T*>(mycalloc(1, sizeof(TABLE_STREAM_T)));
  stream->source = source;
  stream->text = source;
  stream->format = decompress::format_name(d != nullptr ? d->format : Format::kPlain);
  stream->binary_kind = kind;
  stream->name = owned_name.release();
  stream->standard_input = standard_input;
  if (d != nullptr) {
    // No seek function: the stream is not seekable, so the reader does not
    // try to give back what it read after the end of the data.
    cookie_io_functions_t functions{read_text, nullptr, nullptr, nullptr};
    FILE* text = fopencookie(d.get(), "r", functions);
    if (text == nullptr) {
      free_table_stream(stream);
      die_memory("Memory exhausted.  Cannot open a stream for the data.");
    }
    stream->text = text;
    stream->decoder = d.release();
  }
  return stream;
}

void free_table_stream(TABLE_STREAM_T* stream) {
  if (stream == nullptr) return;
  if (stream->text != nullptr && stream->text != stream->source) fclose(stream->text);
  release_decoder(stream->decoder);
  free(stream->name);
  free(stream);
}

text_failure_t stream_failure(const TABLE_STREAM_T* stream) {
  return stream->decoder != nullptr ? stream->decoder->failure : text_failure_t::kNone;
}

bool file_is_compressed(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[64];
  const ssize_t got = pread_fully(fd, head, sizeof head, 0);
  close(fd);
  return got > 0 && decompress::recognise(head, static_cast<size_t>(got)) != decompress::Format::kPlain;
}

std::string not_a_table_message(const TABLE_STREAM_T* stream) {
  if (stream->format != nullptr)
    return format_text("The %s data of %s does not hold a tab-delimited table: it looks like %s.", stream->format,
                       stream->name, stream->binary_kind);
  return format_text("The data in %s is not a tab-delimited table: it looks like %s.", stream->name,
                     stream->binary_kind);
}

namespace {

unsigned long long mebibytes(uint64_t bytes) { return (bytes >> 20) + ((bytes & ((uint64_t{1} << 20) - 1)) != 0); }

// The command line that decompresses the data with its own tool into the
// program: the tool then takes the memory, in a process of its own.
std::string pipe_command(const TABLE_STREAM_T* stream) {
  std::string command = stream->format;
  command += " -dc";
  const table_decoder_t* d = stream->decoder;
  if (d->format == Format::kZstd && d->memory_needed > uint64_t{1} << decompress::kMaxZstdWindowLog) {
    int log = decompress::kMaxZstdWindowLog;
    while (log < 63 && uint64_t{1} << log < d->memory_needed) ++log;
    command += format_text(" --long=%d", log);
  }
  if (!stream->standard_input) {
    command += " '";
    for (const char* c = stream->name; *c != '\0'; ++c)
      command += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    command += '\'';
  }
  return command + " | heatloom -data -";
}

// Ends the run with the message of the decoder's failure, when it is one of
// the data or of the decompressor's memory.
void raise_decoder_failure(const TABLE_STREAM_T* stream) {
  const table_decoder_t* d = stream->decoder;
  if (d == nullptr) return;
  switch (d->failure) {
    case text_failure_t::kCorrupt:
      die("Error while reading the matrix: the %s data of %s is corrupt or truncated.", stream->format, stream->name);
    case text_failure_t::kMemory:
      if (d->memory_needed == 0)
        die_memory("Memory exhausted.  Cannot decompress the %s data of %s.", stream->format, stream->name);
      die_memory(
          "Memory exhausted.  Cannot decompress the %s data of %s: it needs %llu MiB of memory; to read it anyway, "
          "decompress it in a pipe: %s",
          stream->format, stream->name, mebibytes(d->memory_needed), pipe_command(stream).c_str());
    case text_failure_t::kTooLarge:
      die("The %s data of %s needs %llu MiB of memory to decompress, more than the %llu MiB heatloom allows; to read "
          "it anyway, decompress it in a pipe: %s",
          stream->format, stream->name, mebibytes(d->memory_needed),
          mebibytes(d->format == Format::kXz ? decompress::kMaxXzMemory : uint64_t{1} << decompress::kMaxZstdWindowLog),
          pipe_command(stream).c_str());
    case text_failure_t::kSource:
    case text_failure_t::kNone:
      break;
  }
}

}  // namespace

RDB_MATRIX_T* read_table_stream(BOOLEAN_T format_line, TABLE_STREAM_T* stream, int rowstoread, int colstoread,
                                int startrow, int startcol) {
  // Plain text is read as it always was.
  if (stream->decoder == nullptr && stream->binary_kind == nullptr)
    return read_rdb_matrix_wmissing(format_line, stream->text, rowstoread, colstoread, startrow, startcol);

  rdb_matrix_ptr matrix;
  std::exception_ptr raised;
  bool no_table = false;  // the reader's failure is one of the text (not memory, not a failed read)
  try {
    matrix.reset(read_rdb_matrix_wmissing(format_line, stream->text, rowstoread, colstoread, startrow, startcol));
  } catch (const fatal_error& error) {
    raised = std::current_exception();
    no_table = error.kind != failure_kind::memory && error.kind != failure_kind::cancelled && error.error_number == 0;
  } catch (const std::bad_alloc&) {
    raised = std::current_exception();
  }
  // Whether the reader stopped early or failed, the data is decoded to its
  // checks first: damage there is the failure.
  decode_to_the_end(stream->decoder);
  if (matrix != nullptr) {
    if (stream_failure(stream) == text_failure_t::kCorrupt) raise_decoder_failure(stream);
    return matrix.release();
  }
  raise_decoder_failure(stream);
  // A file that is no text fails for that reason, whatever the reader found.
  if (stream->binary_kind != nullptr && no_table) die("%s", not_a_table_message(stream).c_str());
  std::rethrow_exception(raised);
}
