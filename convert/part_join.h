// Reading the dumps of flashes side by side back into the one flash they
// interleave: each part read as it comes, in step with the others, and the
// flash put together a stretch at a time, so that memory stays the same
// whatever the flash's size.
#ifndef WADRIX_CONVERT_PART_JOIN_H_
#define WADRIX_CONVERT_PART_JOIN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/dump_result.h"
#include "convert/dump_shape.h"
#include "convert/dump_window.h"
#include "convert/output_sink.h"
#include "convert/readmemh.h"

namespace wadrix {

/// The most parts a flash is split into.
inline constexpr uint32_t kMostLanes = 8;

/// The request for one part of a flash of `shape.lanes` parts side by side:
/// words and byte order as asked, the flash size (when given) that of a part,
/// the whole part written.
BinaryRequest PartRequest(const BinaryRequest& request, const DumpShape& shape);

/// Judges the sizes of a request to join parts before the parts are read,
/// as JudgeBinaryRequest judges one dump's, but with every size and address
/// a multiple of FlashSizeStep(shape), so that each part's share of the
/// window is whole words: the flash size (kFlashNotWords; see JudgeShape for
/// its finer faults), its largest size, the address, the image size, then
/// the window.
RequestJudgement JudgeJoinRequest(const BinaryRequest& request, const DumpShape& shape);

/// One part's dump: its descriptor, read with pread from offset 0, and the
/// order judging found its words in.
struct PartDump {
  int fd = -1;
  DumpOrder order = DumpOrder::kAscending;
};

/// What joining needs beyond each part's reading blocks: the words each part
/// has read ahead, and the flash's bytes on their way out. Made before the
/// output is opened; null when they cannot be had.
struct JoinBlocks {
  std::unique_ptr<uint64_t[]> ahead;  // per part, kAheadUnits units read and not yet placed
  std::unique_ptr<char[]> stretch;    // the flash's bytes of one stretch
  std::unique_ptr<char[]> shares;     // each part's bytes of that stretch, one after another
  size_t stretch_bytes = 0;
};

/// Blocks for joining the parts of `shape`.
JoinBlocks AllocateJoinBlocks(const DumpShape& shape);

/// How joining ended: the outcome and the counts, summed over the parts
/// (Lowest and Highest the lowest and highest word address of any part);
/// `parts` holds each part's own reading; `part` is the part a reading
/// fault is about.
struct JoinResult {
  BinaryResult result;
  std::array<BinaryResult, kMostLanes> parts;
  uint32_t part = 0;
};

/// Reads the parts, judged before (each in the order given), and writes
/// `window` of the flash they interleave to `output`, every write through
/// WriteAll, each byte once and in order. `request` is the whole flash's, as
/// JudgeJoinRequest judged it, and `window` the one JudgeWindow gives it once
/// the parts' end is known; bytes no part gives are its fill. Each part is
/// read to its end, and its words outside the window checked and counted, as
/// JudgeDump reads one dump.
JoinResult WriteJoinedImage(const std::vector<PartDump>& parts,
                            const std::vector<ReadBackBlocks>& part_blocks,
                            const JoinBlocks& blocks, const BinaryRequest& request,
                            const DumpShape& shape, const ByteWindow& window,
                            const OutputSink& output);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_PART_JOIN_H_
