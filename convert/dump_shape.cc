#include "convert/dump_shape.h"

#include <algorithm>
#include <optional>

namespace wadrix {
namespace {

bool IsPowerOfTwoUpTo(uint64_t value, uint64_t largest) {
  return value != 0 && value <= largest && (value & (value - 1)) == 0;
}

ShapeJudgement Fault(ShapeFault fault, uint64_t value, uint64_t multiple = 0) {
  ShapeJudgement judgement;
  judgement.fault = fault;
  judgement.value = value;
  judgement.multiple = multiple;
  return judgement;
}

// A place where the files' bytes in a part begin or end inside one of its words.
struct SplitWord {
  uint64_t flash_address;  // where the piece begins or ends in the flash
  uint64_t part_byte;      // the same place in the part
  size_t file;
};

// The first place in `part` where a run of the pieces' bytes, merged where
// they meet in the part, begins or ends inside a word. Runs are met in
// ascending order, so the first found is the lowest.
std::optional<SplitWord> FirstSplitWord(const DumpShape& shape, uint32_t part,
                                        const std::vector<FlashPiece>& pieces) {
  const auto inside_word = [&](uint64_t part_byte) { return part_byte % shape.word_bytes != 0; };
  std::optional<SplitWord> run_end;  // the end of the run so far
  for (const FlashPiece& piece : pieces) {
    const uint64_t end_address = piece.address + piece.length;
    const uint64_t begin = PartBytesBelow(shape, part, piece.address);
    const uint64_t end = PartBytesBelow(shape, part, end_address);
    if (begin == end) continue;  // none of the piece's bytes is in this part
    if (!run_end || run_end->part_byte != begin) {
      if (run_end && inside_word(run_end->part_byte)) return run_end;
      if (inside_word(begin)) return SplitWord{piece.address, begin, piece.file};
    }
    run_end = SplitWord{end_address, end, piece.file};
  }
  if (run_end && inside_word(run_end->part_byte)) return run_end;
  return std::nullopt;
}

}  // namespace

bool IsWordBytes(uint64_t bytes) { return IsPowerOfTwoUpTo(bytes, 16); }

ShapeJudgement JudgeShape(const DumpShape& shape, uint64_t flash_size,
                          const std::vector<FlashPiece>& pieces, bool fill) {
  if (!IsWordBytes(shape.word_bytes)) {
    return Fault(ShapeFault::kWordBytesUnsupported, shape.word_bytes);
  }
  if (!IsPowerOfTwoUpTo(shape.lanes, 8)) return Fault(ShapeFault::kLanesUnsupported, shape.lanes);
  if (!IsPowerOfTwoUpTo(shape.lane_bytes, 8)) {
    return Fault(ShapeFault::kLaneBytesUnsupported, shape.lane_bytes);
  }
  const uint64_t group_row = uint64_t{shape.lanes} * shape.lane_bytes;
  if (shape.lanes > 1 && flash_size % group_row != 0) {
    return Fault(ShapeFault::kFlashNotLaneGroups, flash_size, group_row);
  }
  const uint64_t part_size = flash_size / shape.lanes;
  if (part_size % shape.word_bytes != 0) {
    return Fault(ShapeFault::kPartNotWords, part_size, shape.word_bytes);
  }
  if (fill) return {};
  std::optional<SplitWord> first;
  uint32_t first_part = 0;
  for (uint32_t part = 0; part < shape.lanes; ++part) {
    const std::optional<SplitWord> split = FirstSplitWord(shape, part, pieces);
    if (split && (!first || split->flash_address < first->flash_address)) {
      first = split;
      first_part = part;
    }
  }
  if (!first) return {};
  ShapeJudgement judgement;
  judgement.fault = ShapeFault::kPartWordPartlyCovered;
  judgement.part = first_part;
  judgement.word = first->part_byte / shape.word_bytes;
  judgement.file = first->file;
  return judgement;
}

uint64_t FlashSizeStep(const DumpShape& shape) {
  return uint64_t{shape.lanes} * std::max(shape.word_bytes, shape.lanes > 1 ? shape.lane_bytes : 1);
}

uint64_t PartBytesBelow(const DumpShape& shape, uint32_t part, uint64_t address) {
  const uint64_t group = shape.lanes > 1 ? shape.lane_bytes : 1;
  const uint64_t row = group * shape.lanes;
  const uint64_t into_row = address % row;
  const uint64_t own_group_start = group * part;
  const uint64_t into_own_group = into_row > own_group_start ? into_row - own_group_start : 0;
  return address / row * group + std::min(group, into_own_group);
}

}  // namespace wadrix
