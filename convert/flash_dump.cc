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
using internal::SeekToPiece;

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

namespace internal {

bool SeekToPiece(FILE* file, const FlashPiece& piece) {
  return piece.file_offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
         fseeko(file, static_cast<off_t>(piece.file_offset), SEEK_SET) == 0;
}

}  // namespace internal

FlashDumpResult WriteFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                               uint64_t flash_size, std::optional<uint8_t> fill,
                               const OutputSink& output, const DumpBuffers& buffers) {
  return WriteWholeFlash(pieces, files, flash_size, fill, output, buffers,
                         internal::IkLineFormat(internal::ProgramFormatter()));
}

ShapedDumpBuffers AllocateShapedDumpBuffers() {
  ShapedDumpBuffers buffers;
  buffers.dump = AllocateDumpBuffers();
  buffers.lanes.reset(new (std::nothrow) unsigned char[4 * internal::kLargestPartsWindow]);
  if (!buffers.dump.input || !buffers.lanes) return {};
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

FlashDumpResult WritePlacedFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                                     uint64_t flash_size, std::optional<uint8_t> fill,
                                     const DumpShape& shape, const OutputSink outputs[],
                                     const ShapedDumpBuffers& buffers) {
  return internal::WriteParts(pieces, files, flash_size, fill, shape, outputs, buffers,
                              internal::ProgramFormatter());
}

}  // namespace wadrix
