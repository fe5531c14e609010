#include "convert/flash_dump.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "convert/flash_dump_internal.h"
#include "convert/ik_dump_internal.h"

namespace wadrix {
namespace {

using internal::kInputBlock;
using internal::LineFormat;

// Positions a piece's file at the piece's first byte.
bool SeekToPiece(FILE* file, const FlashPiece& piece) {
  return piece.file_offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
         fseeko(file, static_cast<off_t>(piece.file_offset), SEEK_SET) == 0;
}

// Writes the fill words of the flash bytes [from, to), both multiples of the
// word size. They go through the same block loop and formatter as a file's
// bytes, from the input block filled with the fill byte once for as many runs
// as follow one another without a piece read in between.
DumpResult WriteFillRun(uint64_t from, uint64_t to, uint8_t fill, bool& block_holds_fill,
                        const OutputSink& output, const DumpBuffers& buffers,
                        const LineFormat& format) {
  if (to <= from) return DumpResult::kFinished;
  if (!block_holds_fill) {
    std::memset(buffers.input.get(), fill, kInputBlock);
    block_holds_fill = true;
  }
  auto address = static_cast<uint32_t>(from / format.word_bytes);
  return internal::WriteBlocks(nullptr, to - from, std::nullopt, address, output, buffers, format);
}

// The flash as one dump in `format`'s words: each piece read through the
// block loop where it lies, and with a fill byte the runs of fill words
// between them.
FlashDumpResult WriteWholeFlash(const std::vector<FlashPiece>& pieces, FILE* const files[],
                                uint64_t flash_size, std::optional<uint8_t> fill,
                                const OutputSink& output, const DumpBuffers& buffers,
                                const LineFormat& format) {
  const uint64_t word = format.word_bytes;
  bool block_holds_fill = false;
  uint64_t dumped_to = 0;  // flash byte address up to which the dump has gone
  for (const FlashPiece& piece : pieces) {
    if (fill) {
      const DumpResult result =
          WriteFillRun(dumped_to, piece.address, *fill, block_holds_fill, output, buffers, format);
      if (result != DumpResult::kFinished) return {result, 0};
    }
    FILE* const file = files[piece.file];
    if (!SeekToPiece(file, piece)) return {DumpResult::kReadFailed, piece.file};
    block_holds_fill = false;
    auto address = static_cast<uint32_t>(piece.address / word);
    const DumpResult result =
        internal::WriteBlocks(file, piece.length, fill, address, output, buffers, format);
    if (result != DumpResult::kFinished) return {result, piece.file};
    dumped_to = piece.address + (piece.length + word - 1) / word * word;
  }
  if (fill) {
    const DumpResult result =
        WriteFillRun(dumped_to, flash_size, *fill, block_holds_fill, output, buffers, format);
    if (result != DumpResult::kFinished) return {result, 0};
  }
  return {DumpResult::kFinished, 0};
}

}  // namespace

FlashDumpResult WriteFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                               uint64_t flash_size, std::optional<uint8_t> fill,
                               const OutputSink& output, const DumpBuffers& buffers) {
  return WriteWholeFlash(pieces, files, flash_size, fill, output, buffers,
                         internal::IkLineFormat(internal::ProgramFormatter()));
}

ShapedDumpBuffers AllocateShapedDumpBuffers() {
  ShapedDumpBuffers buffers;
  buffers.dump = AllocateDumpBuffers();
  buffers.parts.reset(new (std::nothrow) unsigned char[3 * kInputBlock]);
  if (!buffers.dump.input || !buffers.parts) return {};
  return buffers;
}

FlashDumpResult WriteShapedFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                                     uint64_t flash_size, std::optional<uint8_t> fill,
                                     const DumpShape& shape, const OutputSink outputs[],
                                     const ShapedDumpBuffers& buffers) {
  const internal::GroupFormatter formatter = internal::ProgramFormatter();
  if (shape.lanes > 1) {
    return internal::WriteParts(pieces, files, flash_size, fill, shape, outputs, buffers,
                                formatter);
  }
  return WriteWholeFlash(pieces, files, flash_size, fill, outputs[0], buffers.dump,
                         {shape.word_bytes, shape.byte_order, formatter});
}

namespace internal {
namespace {

// The next piece to read in a flash written a window at a time, and how many
// of its bytes earlier windows took.
struct PieceCursor {
  size_t next = 0;
  uint64_t done = 0;
};

// Reads the pieces' bytes that lie in the window of `size` flash bytes from
// `start` into `bytes` where they lie in it, and marks them in `covered`.
// Each piece's file is positioned once, at its first byte; a piece that goes
// on past the window is read on by the next.
FlashDumpResult ReadWindow(const std::vector<FlashPiece>& pieces, FILE* const files[],
                           PieceCursor& cursor, uint64_t start, size_t size, unsigned char* bytes,
                           unsigned char* covered) {
  for (; cursor.next < pieces.size(); ++cursor.next, cursor.done = 0) {
    const FlashPiece& piece = pieces[cursor.next];
    const uint64_t from = piece.address + cursor.done;
    if (piece.length > 0 && from >= start + size) break;
    if (piece.length == 0) continue;
    FILE* const file = files[piece.file];
    if (cursor.done == 0 && !SeekToPiece(file, piece)) return {DumpResult::kReadFailed, piece.file};
    const uint64_t to = std::min(piece.address + piece.length, start + size);
    const auto at = static_cast<size_t>(from - start);
    const auto count = static_cast<size_t>(to - from);
    if (std::fread(bytes + at, 1, count, file) < count) {
      return {DumpResult::kReadFailed, piece.file};
    }
    std::memset(covered + at, 0xff, count);
    cursor.done += count;
    if (cursor.done < piece.length) break;
  }
  return {DumpResult::kFinished, 0};
}

// The lines of a part's words in a window, from word address `first_word`:
// every word with a fill byte, which the window holds where no piece is.
char* FormatEveryWord(char* out, uint32_t first_word, const unsigned char* bytes,
                      const unsigned char*, size_t size, const LineFormat& format) {
  return FormatLines(out, first_word, bytes, size / format.word_bytes, format);
}

// Without a fill byte, the words that the pieces cover wholly: those inside
// a run of covered bytes.
char* FormatCoveredWords(char* out, uint32_t first_word, const unsigned char* bytes,
                         const unsigned char* covered, size_t size, const LineFormat& format) {
  const size_t word = format.word_bytes;
  for (size_t at = 0; at < size;) {
    const void* set = std::memchr(covered + at, 0xff, size - at);
    if (set == nullptr) break;
    const auto run_start = static_cast<size_t>(static_cast<const unsigned char*>(set) - covered);
    const void* unset = std::memchr(covered + run_start, 0, size - run_start);
    const size_t run_end =
        unset == nullptr ? size
                         : static_cast<size_t>(static_cast<const unsigned char*>(unset) - covered);
    const size_t first = (run_start + word - 1) / word;
    const size_t last = run_end / word;
    if (last > first) {
      out = FormatLines(out, first_word + static_cast<uint32_t>(first), bytes + first * word,
                        last - first, format);
    }
    at = run_end;
  }
  return out;
}

template <size_t kLanes, size_t kLaneBytes>
void SplitRows(const unsigned char* flash, size_t rows, unsigned char* parts) {
  const size_t part_size = rows * kLaneBytes;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t part = 0; part < kLanes; ++part) {
      std::memcpy(parts + part * part_size + row * kLaneBytes,
                  flash + (row * kLanes + part) * kLaneBytes, kLaneBytes);
    }
  }
}

template <size_t kLanes>
void SplitRowsOfLanes(const unsigned char* flash, size_t size, uint32_t lane_bytes,
                      unsigned char* parts) {
  switch (lane_bytes) {
    case 1:
      return SplitRows<kLanes, 1>(flash, size / kLanes, parts);
    case 2:
      return SplitRows<kLanes, 2>(flash, size / (kLanes * 2), parts);
    case 4:
      return SplitRows<kLanes, 4>(flash, size / (kLanes * 4), parts);
    default:
      return SplitRows<kLanes, 8>(flash, size / (kLanes * 8), parts);
  }
}

}  // namespace

size_t PartsWindowBytes(const DumpShape& shape) {
  return std::min(kInputBlock, shape.lanes * BlockBytes(shape.word_bytes));
}

void SplitIntoParts(const unsigned char* flash, size_t size, const DumpShape& shape,
                    unsigned char* parts) {
  switch (shape.lanes) {
    case 1:
      std::memcpy(parts, flash, size);
      return;
    case 2:
      return SplitRowsOfLanes<2>(flash, size, shape.lane_bytes, parts);
    case 4:
      return SplitRowsOfLanes<4>(flash, size, shape.lane_bytes, parts);
    default:
      return SplitRowsOfLanes<8>(flash, size, shape.lane_bytes, parts);
  }
}

FlashDumpResult WriteParts(const std::vector<FlashPiece>& pieces, FILE* const files[],
                           uint64_t flash_size, std::optional<uint8_t> fill, const DumpShape& shape,
                           const OutputSink outputs[], const ShapedDumpBuffers& buffers,
                           GroupFormatter formatter) {
  const LineFormat format = {shape.word_bytes, shape.byte_order, formatter};
  const auto format_part = fill ? &FormatEveryWord : &FormatCoveredWords;
  const uint64_t window = PartsWindowBytes(shape);
  unsigned char* const flash = buffers.dump.input.get();
  unsigned char* const parts = buffers.parts.get();
  unsigned char* const covered = parts + kInputBlock;
  unsigned char* const covered_parts = covered + kInputBlock;
  char* const lines = buffers.dump.lines.get();
  PieceCursor cursor;
  bool flash_holds_fill = false;
  for (uint64_t start = 0; start < flash_size; start += window) {
    if (!fill) {
      // Straight to the window of the next byte to read, if any is left.
      while (cursor.next < pieces.size() && pieces[cursor.next].length == 0) ++cursor.next;
      if (cursor.next == pieces.size()) break;
      start = std::max(start, (pieces[cursor.next].address + cursor.done) / window * window);
      if (start >= flash_size) break;
    } else if (!flash_holds_fill) {
      std::memset(flash, *fill, window);
      flash_holds_fill = true;
    }
    const auto size = static_cast<size_t>(std::min(window, flash_size - start));
    if (!fill) std::memset(covered, 0, size);
    const PieceCursor before = cursor;
    const FlashDumpResult read = ReadWindow(pieces, files, cursor, start, size, flash, covered);
    if (read.result != DumpResult::kFinished) return read;
    if (cursor.next != before.next || cursor.done != before.done) flash_holds_fill = false;
    SplitIntoParts(flash, size, shape, parts);
    // With a fill byte every word is written, covered or not: the marks are
    // kept only without one.
    if (!fill) SplitIntoParts(covered, size, shape, covered_parts);
    const size_t part_size = size / shape.lanes;
    const auto first_word = static_cast<uint32_t>(start / shape.lanes / shape.word_bytes);
    for (size_t part = 0; part < shape.lanes; ++part) {
      const size_t at = part * part_size;
      const char* end =
          format_part(lines, first_word, parts + at, covered_parts + at, part_size, format);
      if (!WriteAll(outputs[part], lines, static_cast<size_t>(end - lines))) {
        return {DumpResult::kWriteFailed, 0};
      }
    }
  }
  return {DumpResult::kFinished, 0};
}

}  // namespace internal
}  // namespace wadrix
