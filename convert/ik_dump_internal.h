// The dump writer's block sizes, line formatters and block loop, for the
// writers built on them, their tests and fuzz targets: the program itself
// needs only ik_dump.h and flash_dump.h.
#ifndef WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
#define WADRIX_CONVERT_IK_DUMP_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "convert/dump_shape.h"
#include "convert/ik_dump.h"
#include "convert/output_sink.h"

namespace wadrix::internal {

// Input is read this many bytes at a time and each block's lines leave in
// one write. Whole groups of 16 words (64 bytes) fill a block.
inline constexpr size_t kInputBlock = 64 * 1024;
static_assert(kInputBlock % 64 == 0, "a block holds whole words and whole groups of 16");

/// The longest line of words of word_bytes bytes: "@ffffffff ", the word's
/// 2 x word_bytes digits, CR LF.
constexpr size_t MaxLineLength(size_t word_bytes) { return 12 + 2 * word_bytes; }

inline constexpr size_t kMaxLineLength = MaxLineLength(4);  // "@ffffffff 12345678\r\n"
inline constexpr size_t kShortestLine = 13;                 // "@0 12345678\r\n"
inline constexpr size_t kWordText = 10;                     // "12345678\r\n"
// A line is assembled with 16-byte stores: its "@<address> " prefix at its
// start, and its word and line end after it. Past the last line they reach
// up to 16 - kShortestLine and 16 - kWordText bytes for 4-byte words, and at
// most 16 - 7 ("@0 12\r\n") for words of other sizes.
inline constexpr size_t kStoreSlack = 32;
static_assert(kStoreSlack >= 16 - kShortestLine && kStoreSlack >= 16 - kWordText &&
                  kStoreSlack >= 16 - 7,
              "room for the 16-byte stores that reach past the last line");
inline constexpr size_t kLinesBlock = kInputBlock / 4 * kMaxLineLength + kStoreSlack;

/// The input bytes of one block for words of word_bytes bytes: the most, up
/// to kInputBlock, whose lines fit in kLinesBlock. Narrow words make longer
/// text per byte, so their blocks are smaller.
constexpr size_t BlockBytes(size_t word_bytes) {
  size_t bytes = kInputBlock;
  while (bytes / word_bytes * MaxLineLength(word_bytes) + kStoreSlack > kLinesBlock) bytes /= 2;
  return bytes;
}
static_assert(BlockBytes(4) == kInputBlock && BlockBytes(16) == kInputBlock &&
                  BlockBytes(1) % (16 * 1) == 0 && BlockBytes(2) % (16 * 2) == 0 &&
                  BlockBytes(1) >= 16 * 1024,
              "blocks of whole groups of 16 words, none too small to write well");

/// The two ways of formatting a group of 16 lines; the build picks one for
/// the program (WADRIX_SSE2), and the tests check both.
enum class GroupFormatter { kPortable, kSse2 };

/// True when this build has the SSE2 formatter (x86-64 builds always do).
bool HasSse2Formatter();

/// The formatter the program uses.
GroupFormatter ProgramFormatter();

/// How a dump's lines are made: the bytes of each word and their order, and
/// the group formatter.
struct LineFormat {
  uint32_t word_bytes;  // 1, 2, 4, 8 or 16
  ByteOrder byte_order;
  GroupFormatter formatter;
};

/// The IK dump's lines: 4-byte words, the first byte least significant.
inline LineFormat IkLineFormat(GroupFormatter formatter) {
  return {4, ByteOrder::kLittle, formatter};
}

/// Writes the lines of `words` words of format.word_bytes bytes from `bytes`,
/// with addresses from `address` on, at `out` (which needs kStoreSlack bytes
/// to spare); returns the end of the last line.
char* FormatLines(char* out, uint32_t address, const unsigned char* bytes, size_t words,
                  const LineFormat& format);

/// The same for the IK dump's 4-byte words.
inline char* FormatLines(char* out, uint32_t address, const unsigned char* bytes, size_t words,
                         GroupFormatter formatter) {
  return FormatLines(out, address, bytes, words, IkLineFormat(formatter));
}

/// The block loop that every dump goes through: takes byte_count bytes,
/// BlockBytes(format.word_bytes) at a time, and writes each block's lines
/// with one write, word addresses counting on from `address`, which it
/// advances past the words written. The bytes are read from `input`, exactly
/// byte_count of them; with no input (null), buffers.input already holds the
/// bytes of every block, as for a run of fill words, and nothing is read. A
/// last partial word is completed with `pad`, or without one read but left
/// out.
DumpResult WriteBlocks(FILE* input, uint64_t byte_count, std::optional<uint8_t> pad,
                       uint32_t& address, const OutputSink& output, const DumpBuffers& buffers,
                       const LineFormat& format);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
