/*
 * Reads a dump through one reusable block using positioned reads. StartDumpBlocks points the state
 * at the caller's buffer, starting at file offset 0. Each Refill moves the bytes not yet consumed
 * to the start of the block and fills the rest from the file offset onward.
 */
#include "convert/dump_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wadrix::internal {

size_t DumpBlockSize(uint64_t size_hint) {
  // A small dump takes a small block.
  return static_cast<size_t>(std::clamp<uint64_t>(size_hint, kSmallestReadBlock, kDumpReadBlock)) +
         kLookahead;
}

void StartDumpBlocks(int fd, char* block, size_t capacity, DumpBlocks& blocks) {
  blocks.fd = fd;
  blocks.at_end = false;
  blocks.offset = 0;
  blocks.block = block;
  blocks.capacity = capacity;
  blocks.pos = blocks.end = block;
}

bool Refill(DumpBlocks& blocks) {
  char* const base = blocks.block;
  const size_t kept = static_cast<size_t>(blocks.end - blocks.pos);
  std::memmove(base, blocks.pos, kept);
  char* at = base + kept;
  size_t want = blocks.capacity - kept;
  while (want > 0) {
    const ssize_t got = pread(blocks.fd, at, want, static_cast<off_t>(blocks.offset));
    // An interrupted read is retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // A read of zero bytes marks the end, but the bytes gathered so far are still returned as the
    // block.
    if (got == 0) {
      blocks.at_end = true;
      break;
    }
    at += got;
    want -= static_cast<size_t>(got);
    blocks.offset += static_cast<uint64_t>(got);
  }
  blocks.pos = base;
  blocks.end = at;
  return true;
}

}  // namespace wadrix::internal
