// How the filtered scanline stream is cut into pieces that deflate on
// several threads: the piece size, guessed from the pixels; the pieces that
// are joined again, from what they actually deflated to; and the deflate
// strategy of a piece, from a sample of it deflated both ways. Each decision
// depends on the pixels alone, never on the number of threads.
#pragma once

#include <gd.h>

#include <cstddef>
#include <cstdint>

// Bytes of the filtered scanline stream deflated as one piece: the smallest
// piece; pictures that deflate very well get larger ones (a power of two
// times this, chosen from the pixels), so that the few bytes every piece adds
// stay a small part of the file. A stream of at most this size is one piece,
// as libgd writes it.
constexpr size_t kPngPieceSize = size_t{128} << 10;

// Deflated bytes a unit of the file (a piece, or pieces joined) reaches
// before the next one may start. Each unit but the last ends with a flush and
// the next starts a new block (10 to 60 bytes on heatmaps, at most about 150),
// so no file has more units than 1 + its deflated bytes / this: they add at
// most about 1 % to libgd's single stream, and 0.4 % on heatmaps.
constexpr uint64_t kPngUnitBytes = uint64_t{16} << 10;

// For tests and fuzzing: every size of this file, and the sizes of pieces,
// samples, batches and the window a piece is primed with, divided by
// 2^shift (0, the program's own, up to kMaxPieceScale), so that a small
// picture is cut, joined and shared out as a large one is. At any scale the
// file decodes to the same pixels and depends on the pixels and the scale
// alone; only at 0 does it keep to the size bound.
constexpr int kMaxPieceScale = 10;
void set_png_piece_scale(int shift);
// `bytes` at the scale set, at least 1.
uint64_t atPieceScale(uint64_t bytes);

// Stream bytes of a piece of img's stream of `total` bytes: a power-of-two multiple of the smallest piece, from a guess
// of how well the pixels deflate; `total` when the stream is one piece.
uint64_t choosePieceSize(gdImagePtr img, uint64_t total);

// The pieces joined into units, in stream order. A unit may end between
// two pieces once it has deflated to kPngUnitBytes, where both pieces are
// dense (deflated to at least 1/32 of their stream bytes); or once it holds
// kPngBlankUnit stream bytes, where both are blank (deflated to at most
// 1/512: one colour, deflate's best). Where the stream deflates to little
// but is not blank (a small grid on a large canvas), one zlib block spans
// megabytes, and starting a stream afresh there changes how deflate cuts
// every block after it, by up to 2 % of the file; a blank unit deflates to
// at least 16 KiB (deflate gives at most 1032:1), and the flush between two
// of them costs a few dozen bytes. A unit ends anyway at kPngUnitStream
// stream bytes, so that no thread deflates a huge canvas alone.
struct piece_joiner_t {
  uint64_t first = 0;      // first piece of the open unit
  uint64_t bytes = 0;      // deflated bytes of its pieces
  uint64_t length = 0;     // stream bytes of its pieces
  bool lastDense = false;  // whether its last piece is dense
  bool lastBlank = false;  // whether its last piece is blank
  bool open = false;       // whether a unit is open
};
constexpr uint64_t kPngBlankUnit = uint64_t{16} << 20;
constexpr uint64_t kPngUnitStream = uint64_t{64} << 20;
// Offers piece k (`length` stream bytes, deflated to `bytes`) after piece
// k - 1; true when the open unit, pieces [*first, k - 1], ends before it.
bool joinPiece(piece_joiner_t* joiner, uint64_t k, uint64_t length, uint64_t bytes, uint64_t* first);
// After the last piece: the first piece of the last unit.
uint64_t lastUnit(const piece_joiner_t& joiner);

// Where a piece of stream bytes [begin, end) is sampled to choose its
// strategy: stream bytes [*sampleBegin, *sampleEnd), and the *primed bytes
// before them deflate is primed with; false when the piece is too short to
// be worth sampling (it takes zlib's default strategy).
bool pieceSample(uint64_t begin, uint64_t end, size_t line, uint64_t* sampleBegin, uint64_t* sampleEnd, size_t* primed);
// Whether Z_RLE takes the piece: its sample of `sampled` bytes deflated
// clearly smaller with Z_RLE (`rle` bytes) than with the default strategy
// (`full` bytes), and deflates poorly (where the default strategy searches
// long for matches that are not there). Where the two come close, the
// default strategy can still win on the whole piece (by 7 % on an interlaced
// picture of 2 x 2 cells); where the sample deflates well, the default
// strategy is fast and Z_RLE often much larger on the rows beside it (the
// rows between two rows of ellipses).
bool rleWins(size_t rle, size_t full, uint64_t sampled);
// Whether a piece of `length` stream bytes that Z_RLE deflated to `rle`
// bytes keeps it: not much larger a share of its length than the default
// strategy gave on the sample (`full` bytes of `sampled`). A piece whose
// sample was not like the rest (a margin of blank canvas beside the grid) is
// deflated again with the default strategy.
bool rleKept(uint64_t rle, uint64_t length, uint64_t full, uint64_t sampled);
