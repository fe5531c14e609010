// The dump of a whole flash: the files' pieces where the layout puts them,
// and, with a fill byte, every other word of the flash holding it.
#ifndef WADRIX_CONVERT_FLASH_DUMP_H_
#define WADRIX_CONVERT_FLASH_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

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

}  // namespace wadrix

#endif  // WADRIX_CONVERT_FLASH_DUMP_H_
