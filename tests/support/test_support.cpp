/*
 * Turns side effects into plain values that tests can compare: raised errors, text written to
 * streams, the results of a child process and the contents of a PNG. The capturing helpers work on
 * file descriptors or memory streams and hand back strings, so the temporary resources end with
 * the call. run_heatloom spawns the binary, serves its three pipes from one poll loop and reaps it
 * only after the loop has ended. png_difference decodes both files with decode_png, which reads
 * through libpng from memory and then walks the raw bytes once more for the chunk order.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <cstring>
#include <fstream>

extern char** environ;

// Only fatal_error is turned into text; an exception of another type passes through to the caller.
std::string fatal_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const fatal_error& e) {
    return e.what();
  }
  return std::string();
}

// The redirection is made on the descriptor, not on the FILE object, so output that bypasses
// stdio, or comes from a child process, is captured too.
std::string capture_stderr(const std::function<void()>& fn) {
  // Text still buffered from before the call has to reach the real standard error, or it would end
  // up in the capture.
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = dup(fileno(stderr));
  dup2(fileno(tmp), fileno(stderr));
  try {
    fn();
  } catch (...) {
    // Standard error is put back before the exception travels on; otherwise the messages of later
    // tests would vanish into the temporary file.
    fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    fclose(tmp);
    throw;
  }
  fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file offset with tmp, so after the writes the position is
  // at the end and reading has to start over from the beginning.
  rewind(tmp);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, tmp)) > 0) text.append(buffer, n);
  fclose(tmp);
  return text;
}

FILE* text_stream(const std::string& text) {
  if (text.empty()) return fopen("/dev/null", "r");  // fmemopen refuses an empty buffer
  // The stream owns its buffer, so fclose releases everything. One byte more
  // than the text: with a full buffer the flush puts a NUL over the last byte.
  FILE* stream = fmemopen(nullptr, text.size() + 1, "w+");
  if (stream == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), stream);
  // Besides moving back to the first byte, this flushes the text just written, so the reader
  // starts with the complete content.
  rewind(stream);
  return stream;
}

std::string written_text(const std::function<void(FILE*)>& write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  write(out);
  // Closing brings buffer and size up to date; they must not be read before this. The memory then
  // belongs to the caller, hence the free below.
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string write_temp_file(const std::string& name, const std::string& content) {
  std::string path = std::string(HEATLOOM_OUT) + "/" + name;
  // An existing file of that name is replaced. The stream is closed when the function returns, so
  // the caller can open the path at once.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path;
}

std::string png_difference(const std::string& actual, const std::string& expected) {
  Png a = decode_png(actual);
  Png e = decode_png(expected);
  if (!a.ok || !e.ok) return "not decoded: " + a.error + " / " + e.error;
  auto join = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
  };
  if (a.width != e.width || a.height != e.height)
    return "size " + std::to_string(a.width) + " x " + std::to_string(a.height) + " vs " + std::to_string(e.width) +
           " x " + std::to_string(e.height);
  if (a.bit_depth != e.bit_depth)
    return "bit depth " + std::to_string(a.bit_depth) + " vs " + std::to_string(e.bit_depth);
  if (a.interlaced != e.interlaced) return "interlacing differs";
  if (a.palette != e.palette)
    return "palette of " + std::to_string(a.palette.size()) + " vs " + std::to_string(e.palette.size()) + " entries";
  if (a.trns != e.trns) return "tRNS differs";
  if (a.phys != e.phys) return "pHYs differs";
  if (a.chunks != e.chunks) return "chunks " + join(a.chunks) + "vs " + join(e.chunks);
  // Equal sizes were established above, so one index fits both pixel arrays. With width 4, index 9
  // is reported as (1, 2): 9 % 4 = 1 and 9 / 4 = 2.
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != e.pixels[i])
      return "pixel (" + std::to_string(i % a.width) + ", " + std::to_string(i / a.width) +
             "): " + std::to_string(a.pixels[i]) + " vs " + std::to_string(e.pixels[i]);
  return "";
}

std::string fixture(const std::string& name) { return std::string(HEATLOOM_FIXTURES) + "/" + name; }
std::string data_file(const std::string& name) { return std::string(HEATLOOM_DATA) + "/" + name; }

// A status of -1 stands for a pipe or spawn that failed as well as for a process ended by a
// signal, since only a normal exit sets it.
RunResult run_heatloom(const std::vector<std::string>& args, const std::string& stdin_data, const char* stdout_path,
                       const char* argv0) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they are added: the pipe ends must be copied to
  // 0, 1 and 2 before the originals are closed. Without the closes the child would hold a write
  // end of its own input and never see its end.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  // The file is opened without O_CREAT, so it must already exist. The output pipe then has no
  // writer left, reads as ended at once, and result.out stays empty.
  if (stdout_path != nullptr)
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> words;
  // argv0 changes only the name the program sees; the executable started is HEATLOOM_BIN in either
  // case.
  words.push_back(argv0 != nullptr ? argv0 : HEATLOOM_BIN);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside words, so words must stay unchanged until the spawn
  // is done.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, HEATLOOM_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. If it kept the write ends of the output pipes, its own
  // reads would never reach end of file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Feed standard input and drain both outputs together so that no pipe fills.
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Being writable only promises some room. A blocking write of a large input could wait for the
    // child to read while the child waits for its output to be drained.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buffer[65536];
  // The loop runs until all three descriptors are closed; a closed one is marked -1 and left out
  // of the next poll.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t k = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        // Closing after the last byte is what tells the child that its input has ended.
        if (k < 0 || written == stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
      if (k <= 0) {
        close(fds[i].fd);
        if (fds[i].fd == out_fd)
          out_fd = -1;
        else
          err_fd = -1;
      } else if (fds[i].fd == out_fd) {
        result.out.append(buffer, static_cast<size_t>(k));
      } else {
        result.err.append(buffer, static_cast<size_t>(k));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

namespace {
struct PngReadState {
  const std::string* bytes;
  size_t offset;
};
// Feeds libpng from the string and advances the offset. png_error does not return: it jumps to the
// setjmp point in decode_png, so the copy never runs past the end of the string.
void read_from_string(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (state->offset + length > state->bytes->size()) png_error(png, "truncated PNG");
  memcpy(data, state->bytes->data() + state->offset, length);
  state->offset += length;
}
}  // namespace

Png decode_png(const std::string& bytes) {
  Png result;
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
    result.error = "not a PNG";
    return result;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngReadState state{&bytes, 0};
  // Declared ahead of setjmp so that a jump back stays within its scope and the error return still
  // destroys it normally.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = false;
    result.error = "libpng error";
    return result;
  }
  png_set_read_fn(png, &state, read_from_string);
  png_read_info(png, info);
  int color_type = png_get_color_type(png, info);
  // Other colour types are refused because pixels holds palette indices.
  if (color_type != PNG_COLOR_TYPE_PALETTE) {
    png_destroy_read_struct(&png, &info, nullptr);
    result.error = "not a palette PNG";
    return result;
  }
  result.bit_depth = png_get_bit_depth(png, info);
  result.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_bytep trans = nullptr;
  int num_trans = 0;
  if (png_get_tRNS(png, info, &trans, &num_trans, nullptr) != 0)
    for (int i = 0; i < num_trans; ++i) result.trns.push_back(trans[i]);
  png_uint_32 res_x = 0, res_y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &res_x, &res_y, &unit) != 0) result.phys = {res_x, res_y, static_cast<uint32_t>(unit)};
  png_set_packing(png);  // one byte per index, palette kept
  png_set_interlace_handling(png);
  // The packing and interlace requests must come before this call, which applies them to the row
  // layout: one byte per pixel, width bytes per row.
  png_read_update_info(png, info);
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  png_colorp palette = nullptr;
  int num_palette = 0;
  png_get_PLTE(png, info, &palette, &num_palette);
  for (int i = 0; i < num_palette; ++i) result.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  result.pixels.assign(static_cast<size_t>(result.width) * result.height, 0);
  rows.resize(result.height);
  // The rows point straight into pixels, so libpng fills the result itself; pixels must not be
  // resized before the image is read.
  for (int y = 0; y < result.height; ++y) rows[y] = result.pixels.data() + static_cast<size_t>(y) * result.width;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // libpng has checked every chunk's length and CRC by now.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // The length is stored with its highest byte first: bytes 0, 0, 0, 13 give 13. The next chunk
    // then starts 12 + 13 = 25 bytes on, the 12 being the length, type and CRC fields of four
    // bytes each.
    size_t length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    std::string type(bytes, at + 4, 4);
    // Encoders may split the image data at will, so neighbouring IDAT chunks count once and the
    // split does not show up as a difference.
    if (type != "IDAT" || result.chunks.empty() || result.chunks.back() != "IDAT") result.chunks.push_back(type);
    at += 12 + length;
  }
  result.ok = true;
  return result;
}
