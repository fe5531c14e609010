// The shape a flash is written out in: the bytes of each line's word, which
// of them leads, and how many flashes side by side share the flash's bytes.
#ifndef WADRIX_CONVERT_DUMP_SHAPE_H_
#define WADRIX_CONVERT_DUMP_SHAPE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/layout.h"

namespace wadrix {

/// Which end of a line's word holds the byte that comes first in memory.
enum class ByteOrder {
  kLittle,  // the first byte is the least significant: bytes 78 56 34 12 give 12345678
  kBig,     // the first byte is the most significant: the same bytes give 78563412
};

/// How a flash is written out. The default is the IK dump: the flash whole,
/// in words of four bytes, the first byte least significant. With lanes, the
/// flash is that many parts side by side: its consecutive groups of
/// lane_bytes bytes go to parts 0, 1, ..., lanes - 1 in turn, so that part p
/// holds the groups whose index modulo lanes is p, packed from its address 0,
/// and each part is a dump of its own.
struct DumpShape {
  uint32_t word_bytes = 4;  // bytes of each line's word: 1, 2, 4, 8 or 16
  ByteOrder byte_order = ByteOrder::kLittle;
  uint32_t lanes = 1;       // parts: 1 (the flash whole), 2, 4 or 8
  uint32_t lane_bytes = 1;  // bytes of each group dealt to a part: 1, 2, 4 or 8
};

/// Whether a dump's words can have this many bytes: 1, 2, 4, 8 or 16.
bool IsWordBytes(uint64_t bytes);

/// The first rule a shape breaks, in the order JudgeShape judges them.
enum class ShapeFault {
  kNone,
  kWordBytesUnsupported,   // word_bytes is not 1, 2, 4, 8 or 16
  kLanesUnsupported,       // lanes is not 1, 2, 4 or 8
  kLaneBytesUnsupported,   // lane_bytes is not 1, 2, 4 or 8
  kFlashNotLaneGroups,     // the flash size is not a multiple of lanes x lane_bytes
  kPartNotWords,           // each part's size, flash size / lanes, is not a multiple of word_bytes
  kPartWordPartlyCovered,  // without a fill byte: a word of a part that the files cover only partly
};

/// A shape judged against a flash: the broken rule and its numbers.
struct ShapeJudgement {
  ShapeFault fault = ShapeFault::kNone;
  uint64_t value = 0;     // the value not supported; the size that is not a multiple (the flash's
                          // for kFlashNotLaneGroups, each part's for kPartNotWords)
  uint64_t multiple = 0;  // what that size must be a multiple of: lanes x lane_bytes, word_bytes
  // With kPartWordPartlyCovered: the word's part (from 0) and its word address
  // in that part's dump, and the file whose bytes begin or end inside it.
  uint32_t part = 0;
  uint64_t word = 0;
  size_t file = 0;
};

/// Judges a shape against a flash of flash_size bytes holding `pieces`, which
/// are a layout's (ascending, disjoint) made with words of shape.word_bytes:
/// the layout has judged the whole flash in those words (its size, each
/// address, each partial word), and this judges the split into parts. In this
/// order: the shape's own values; with lanes, the flash size a multiple of
/// lanes x lane_bytes, and each part's size a multiple of word_bytes; then,
/// without a fill byte, every word of every part either covered by the files'
/// bytes wholly or not at all (a fill byte completes a partly covered word).
/// Of several partly covered words, the one reported is where a piece begins
/// or ends at the lowest flash address, in the lowest part there. Time and
/// memory grow with the pieces and the lanes, never with the flash's size.
ShapeJudgement JudgeShape(const DumpShape& shape, uint64_t flash_size,
                          const std::vector<FlashPiece>& pieces, bool fill);

/// The flash sizes a shape (of supported values) can split are the multiples
/// of this: lanes x the larger of word_bytes and lane_bytes (word_bytes
/// without lanes).
uint64_t FlashSizeStep(const DumpShape& shape);

/// How many bytes of part `part` lie below flash byte address `address`:
/// where that address falls in the part, counted in the part's bytes.
uint64_t PartBytesBelow(const DumpShape& shape, uint32_t part, uint64_t address);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_DUMP_SHAPE_H_
