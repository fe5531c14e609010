// The writer of a flash in parts, a window of the flash at a time, and the
// split of a window into its parts, for their tests and fuzz targets: the
// program itself needs only flash_dump.h.
#ifndef WADRIX_CONVERT_FLASH_DUMP_INTERNAL_H_
#define WADRIX_CONVERT_FLASH_DUMP_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/ik_dump_internal.h"
#include "convert/layout.h"
#include "convert/output_sink.h"

namespace wadrix::internal {

/// Positions a piece's file at the piece's first byte; false when it cannot be.
bool SeekToPiece(FILE* file, const FlashPiece& piece);

/// The flash bytes of one window of a flash in parts: as many as make, in
/// each part, at most one block of lines, and whole words of every part.
size_t PartsWindowBytes(const DumpShape& shape);

/// Deals `size` bytes of flash, from the start of a row of groups, to the
/// shape's parts: part p's bytes, packed, at parts + p x (size / lanes).
/// Bytes past the last whole row of groups are left out. With kSse2 (where
/// the build has it), 16 bytes of each part are dealt at a time in registers.
void SplitIntoParts(const unsigned char* flash, size_t size, const DumpShape& shape,
                    unsigned char* parts, GroupFormatter formatter);

/// WriteShapedFlashDump's writer of a flash in parts: windows of the flash
/// are assembled from the pieces and the fill byte, split into the parts,
/// and each part's lines written. It takes any number of lanes, 1 too, so
/// that the tests can hold it against the writer of a whole flash.
FlashDumpResult WriteParts(const std::vector<FlashPiece>& pieces, FILE* const files[],
                           uint64_t flash_size, std::optional<uint8_t> fill, const DumpShape& shape,
                           const OutputSink outputs[], const ShapedDumpBuffers& buffers,
                           GroupFormatter formatter);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_FLASH_DUMP_INTERNAL_H_
