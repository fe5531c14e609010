// The dump of a whole flash: the files' pieces where the layout puts them,
// and, with a fill byte, every other word of the flash holding it.
#ifndef WADRIX_CONVERT_FLASH_DUMP_H_
#define WADRIX_CONVERT_FLASH_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/ik_dump.h"
#include "convert/layout.h"
#include "convert/output_sink.h"

namespace wadrix {

/// How a flash dump ended; with kReadFailed, `file` names the file that
/// failed (0 the input, i the i-th added file).
struct FlashDumpResult {
  DumpResult result;
  size_t file;
};

/// Writes the dump lines of a flash of flash_size bytes (at most 4 GiB, whole
/// words) in ascending address order, each word once, in the format of
/// WriteIkDump. `pieces` are a layout's: ascending, disjoint, word-aligned and
/// inside the flash. Each piece's bytes are read from files[piece.file],
/// which the writer positions at piece.file_offset, exactly piece.length of
/// them, so a device that never ends is read no further. With a fill byte,
/// the dump has flash_size / 4 lines, from word address 0: every word no
/// piece covers holds the fill byte in all four bytes, and a piece's last
/// partial word is completed with it. Without one, the dump has the pieces'
/// words only (a last partial word is read but left out). A file that cannot
/// be positioned, fails, or ends early is kReadFailed; a write that fails is
/// kWriteFailed. The first failure ends the dump. Memory is the buffers only,
/// whatever the sizes.
FlashDumpResult WriteFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                               uint64_t flash_size, std::optional<uint8_t> fill,
                               const OutputSink& output, const DumpBuffers& buffers);

/// The memory a dump of any shape is assembled in: a plain dump's (a block of
/// the flash and its lines) and, for a flash in parts, a window of the flash
/// that gives each part a block, the window split into the parts, and which
/// of its bytes the files cover, before and after the split. Obtained once
/// per run, before any output is touched; a fixed size, whatever the flash.
struct ShapedDumpBuffers {
  DumpBuffers dump;
  std::unique_ptr<unsigned char[]> lanes;  // four windows of the most lanes
};

/// Empty buffers (null pointers) when the memory cannot be had; never throws.
ShapedDumpBuffers AllocateShapedDumpBuffers();

/// Writes the dumps of a flash of flash_size bytes in `shape`: one for each
/// of its shape.lanes parts, part p's to outputs[p]. `pieces` are a layout's
/// made in words of shape.word_bytes, and JudgeShape accepts the shape for
/// them, the flash size and the fill byte. Each line is "@<address> <word>\r\n":
/// the word's address in its part, counting words from 0, in lower-case hex
/// without leading zeros; the word as 2 x word_bytes lower-case hex digits,
/// the byte first in memory least significant with ByteOrder::kLittle, most
/// significant with kBig. With a fill byte, each part's dump has every word
/// of the part, the bytes no piece covers holding the fill byte; without, it
/// has the words the pieces cover wholly, in ascending order. Files are read
/// as WriteFlashDump reads them: each piece's bytes once, exactly piece.length
/// of them, from piece.file_offset on. In the default shape the dump is
/// WriteFlashDump's, byte for byte. The first failure ends all the dumps, with
/// the file that failed to be read; each output then holds the beginning of
/// its dump. Memory is the buffers only, whatever the sizes; without a fill
/// byte, the stretches of the flash that hold no piece are passed over.
FlashDumpResult WriteShapedFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                                     uint64_t flash_size, std::optional<uint8_t> fill,
                                     const DumpShape& shape, const OutputSink outputs[],
                                     const ShapedDumpBuffers& buffers);

/// Writes the IK dump of a flash whose pieces are judged by bytes (a layout
/// with addressed files, from PlaceAddressed): as WriteFlashDump, in the same
/// lines, but a piece may begin and end at any byte and its bytes may come
/// from memory (PieceSource::kMemory); pieces are ascending and disjoint by
/// bytes. With a fill byte every byte no piece gives holds it; without one,
/// the words the pieces cover wholly are written. The flash is assembled a
/// window at a time: memory is the buffers only, whatever the sizes.
/// In `shape`, one dump for each of its parts, to outputs[part], as
/// WriteShapedFlashDump writes them.
FlashDumpResult WritePlacedFlashDump(const std::vector<FlashPiece>& pieces, FILE* const files[],
                                     uint64_t flash_size, std::optional<uint8_t> fill,
                                     const DumpShape& shape, const OutputSink outputs[],
                                     const ShapedDumpBuffers& buffers);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_FLASH_DUMP_H_
