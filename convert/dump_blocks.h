// A dump read in large blocks with pread, from its first byte to its end
// whatever size it reports, the bytes not yet taken kept ahead of each read.
#ifndef WADRIX_CONVERT_DUMP_BLOCKS_H_
#define WADRIX_CONVERT_DUMP_BLOCKS_H_

#include <cstddef>
#include <cstdint>

namespace wadrix::internal {

/// The dump is read this many bytes at a time, or fewer for a dump that
/// reports a smaller size, but never fewer than kSmallestReadBlock (a file in
/// /proc reports 0).
inline constexpr size_t kDumpReadBlock = 256 * 1024;
inline constexpr size_t kSmallestReadBlock = 4096;

/// Bytes kept readable past the position a reader takes bytes from, except
/// at the dump's end: whoever reads the block may look this far ahead.
inline constexpr size_t kLookahead = 64;

/// The dump's bytes from `pos` to `end` in a block, and where in the dump the
/// next read goes on.
struct DumpBlocks {
  int fd = -1;
  bool at_end = false;        // a read found the dump's end
  uint64_t offset = 0;        // dump offset of the byte after `end`: the bytes read so far
  char* block = nullptr;      // borrowed: the reading's ReadBackBlocks hold it
  size_t capacity = 0;        // bytes the block holds
  const char* pos = nullptr;  // next byte to take
  const char* end = nullptr;  // end of the bytes read
};

/// The size of the block for a dump that reports size_hint bytes: the size
/// it reports, at least kSmallestReadBlock and at most kDumpReadBlock, plus
/// kLookahead.
size_t DumpBlockSize(uint64_t size_hint);

/// Sets `blocks` up to read the dump in `fd` from offset 0 into `block`, of
/// `capacity` bytes (at least kLookahead). Nothing is read yet.
void StartDumpBlocks(int fd, char* block, size_t capacity, DumpBlocks& blocks);

/// Moves the bytes not yet taken to the block's start and reads on behind
/// them until the block is full or the dump ends, so that the dump is read to
/// its end whatever size it reports. The descriptor's position is left
/// alone. False when a read fails.
bool Refill(DumpBlocks& blocks);

/// Whether fewer than kLookahead bytes are left to take while the dump goes
/// on: the time to refill.
inline bool NeedsRefill(const DumpBlocks& blocks) {
  return static_cast<size_t>(blocks.end - blocks.pos) < kLookahead && !blocks.at_end;
}

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_BLOCKS_H_
