#include "convert/flash_dump.h"

#include <sys/types.h>

#include <cstring>
#include <limits>

#include "convert/ik_dump_internal.h"

namespace wadrix {
namespace {

// Writes the fill words of the flash bytes [from, to), both multiples of 4.
// They go through the same block loop and formatter as a file's bytes, from
// the input block filled with the fill byte once for as many runs as follow
// one another without a piece read in between.
DumpResult WriteFillRun(uint64_t from, uint64_t to, uint8_t fill, bool& block_holds_fill,
                        const OutputSink& output, const DumpBuffers& buffers,
                        internal::GroupFormatter formatter) {
  if (to <= from) return DumpResult::kFinished;
  if (!block_holds_fill) {
    std::memset(buffers.input.get(), fill, internal::kInputBlock);
    block_holds_fill = true;
  }
  auto address = static_cast<uint32_t>(from / 4);
  return internal::WriteBlocks(nullptr, to - from, std::nullopt, address, output, buffers,
                               internal::IkLineFormat(formatter));
}

}  // namespace

FlashDumpResult WriteFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                               uint64_t flash_size, std::optional<uint8_t> fill,
                               const OutputSink& output, const DumpBuffers& buffers) {
  const internal::GroupFormatter formatter = internal::ProgramFormatter();
  bool block_holds_fill = false;
  uint64_t dumped_to = 0;  // flash byte address up to which the dump has gone
  for (const FlashPiece& piece : pieces) {
    if (fill) {
      const DumpResult result = WriteFillRun(dumped_to, piece.address, *fill, block_holds_fill,
                                             output, buffers, formatter);
      if (result != DumpResult::kFinished) return {result, 0};
    }
    FILE* const file = files[piece.file];
    if (piece.file_offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file, static_cast<off_t>(piece.file_offset), SEEK_SET) != 0) {
      return {DumpResult::kReadFailed, piece.file};
    }
    block_holds_fill = false;
    auto address = static_cast<uint32_t>(piece.address / 4);
    const DumpResult result = internal::WriteBlocks(file, piece.length, fill, address, output,
                                                    buffers, internal::IkLineFormat(formatter));
    if (result != DumpResult::kFinished) return {result, piece.file};
    dumped_to = piece.address + (piece.length + 3) / 4 * 4;
  }
  if (fill) {
    const DumpResult result =
        WriteFillRun(dumped_to, flash_size, *fill, block_holds_fill, output, buffers, formatter);
    if (result != DumpResult::kFinished) return {result, 0};
  }
  return {DumpResult::kFinished, 0};
}

}  // namespace wadrix
