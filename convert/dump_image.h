// Placing the words of a dump into the output: the window's bytes gathered in
// a large block and written in order, or only counted while the dump is
// judged; and the reading that streams each word there as it comes.
#ifndef WADRIX_CONVERT_DUMP_IMAGE_H_
#define WADRIX_CONVERT_DUMP_IMAGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "convert/dump_blocks.h"
#include "convert/dump_lines.h"
#include "convert/dump_result.h"
#include "convert/dump_window.h"
#include "convert/output_sink.h"

namespace wadrix::internal {

/// The image leaves in writes of this many bytes (the last one shorter), or
/// of fewer for a window known to be smaller, but never fewer than
/// kSmallestWriteBlock.
inline constexpr size_t kImageWriteBlock = 256 * 1024;
inline constexpr size_t kSmallestWriteBlock = 64;

/// What becomes of the window's bytes.
enum class ImageUse {
  kJudge,  // nothing is written: the bytes are only counted
  kWrite,  // they are written to the output
};

/// The window's bytes on their way out, and the count of those gone.
struct OutputBlock {
  ImageUse use = ImageUse::kJudge;
  OutputSink output;     // with kWrite: where the bytes go
  char* data = nullptr;  // borrowed: the reading's ReadBackBlocks hold it
  size_t capacity = 0;
  size_t used = 0;
  uint64_t written = 0;  // bytes written, or with kJudge counted
};

/// The size of the block for the window, when it is known: as large as the
/// window, at least kSmallestWriteBlock, at most kImageWriteBlock.
size_t OutputBlockSize(std::optional<ByteWindow> window);

/// Sets `block` up for `use` in `data`, of `capacity` bytes (at least 4).
void StartOutputBlock(ImageUse use, const OutputSink& output, char* data, size_t capacity,
                      OutputBlock& block);

/// Writes the block out, or with kJudge counts it. False when a write fails.
bool Flush(OutputBlock& block);

/// Puts `count` bytes of `fill`. False when a write fails.
bool PutFill(OutputBlock& block, uint8_t fill, uint64_t count);

/// With kJudge, counts the bytes put, which are never looked at.
inline void CountOnly(OutputBlock& block, uint64_t count) {
  (void)Flush(block);
  block.written += count;
}

/// Puts `count` bytes. False when a write fails.
inline bool PutBytes(OutputBlock& block, const unsigned char* bytes, size_t count) {
  if (block.use == ImageUse::kJudge) {
    CountOnly(block, count);
    return true;
  }
  while (count > 0) {
    const size_t n = std::min(block.capacity - block.used, count);
    std::memcpy(block.data + block.used, bytes, n);
    block.used += n;
    bytes += n;
    count -= n;
    if (block.used == block.capacity && !Flush(block)) return false;
  }
  return true;
}

/// Puts the bytes of a word at flash byte `first` that lie in [lo, hi).
inline bool PutWordPart(OutputBlock& block, uint32_t word, uint64_t first, uint64_t lo,
                        uint64_t hi) {
  unsigned char bytes[4];
  StoreLittle32(reinterpret_cast<char*>(bytes), word);
  return PutBytes(block, bytes + (lo - first), static_cast<size_t>(hi - lo));
}

/// The words of a reading whose addresses must ascend: whether one was
/// given yet, and the address of the last.
struct AscendingWords {
  bool any = false;
  uint32_t last = 0;
};

/// Checks and counts a word of such a reading: a word at or past flash_words
/// (units of `unit` bytes) is a fault, and one not above the one before ends
/// the reading as kNotAscending, on its line. False when the reading ends.
inline bool TakeAscendingWord(uint32_t address, uint64_t line, uint64_t flash_words, uint32_t unit,
                              AscendingWords& words, BinaryResult& result) {
  if (address >= flash_words) return WordPastFlash(result, address, line, flash_words, unit);
  if (words.any && address <= words.last) {
    result.outcome = BinaryOutcome::kNotAscending;
    result.line = line;
    return false;
  }
  if (!words.any) result.lowest = address;
  words.any = true;
  words.last = address;
  ++result.words_read;
  return true;
}

/// Reads the dump from `blocks` in one pass, its word addresses ascending
/// strictly (else kNotAscending, on the line of the word out of order), each
/// word of the window put into `out` as it comes and the gaps filled. The
/// window is the one judged before reading or, when it waits on the highest
/// word, the one judged at the end. A word at or past flash_words is a fault.
void StreamDump(DumpBlocks& blocks, const BinaryRequest& request, std::optional<ByteWindow> window,
                uint64_t flash_words, OutputBlock& out, BinaryResult& result);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_IMAGE_H_
