// The dump writer's block sizes, line formatters and block loop, for the
// writers built on them, their tests and fuzz targets: the program itself
// needs only ik_dump.h and flash_dump.h.
#ifndef WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
#define WADRIX_CONVERT_IK_DUMP_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "convert/ik_dump.h"
#include "convert/output_sink.h"

namespace wadrix::internal {

// Input is read this many bytes at a time and each block's lines leave in
// one write. Whole groups of 16 words (64 bytes) fill a block.
inline constexpr size_t kInputBlock = 64 * 1024;
static_assert(kInputBlock % 64 == 0, "a block holds whole words and whole groups of 16");

inline constexpr size_t kMaxLineLength = 20;  // "@ffffffff 12345678\r\n"
inline constexpr size_t kShortestLine = 13;   // "@0 12345678\r\n"
inline constexpr size_t kWordText = 10;       // "12345678\r\n"
// A line is assembled with two 16-byte stores: its "@<address> " prefix at its
// start, and its word and line end at its last kWordText bytes. Past the last
// line they reach up to 16 - kShortestLine and 16 - kWordText bytes.
inline constexpr size_t kStoreSlack = 32;
static_assert(kStoreSlack >= 16 - kShortestLine && kStoreSlack >= 16 - kWordText,
              "room for the 16-byte stores that reach past the last line");
inline constexpr size_t kLinesBlock = kInputBlock / 4 * kMaxLineLength + kStoreSlack;

/// The two ways of formatting a group of 16 lines; the build picks one for
/// the program (WADRIX_SSE2), and the tests check both.
enum class GroupFormatter { kPortable, kSse2 };

/// True when this build has the SSE2 formatter (x86-64 builds always do).
bool HasSse2Formatter();

/// The formatter the program uses.
GroupFormatter ProgramFormatter();

/// Writes the lines of `words` words from `bytes`, with addresses from
/// `address` on, at `out` (which needs kStoreSlack bytes to spare); returns
/// the end of the last line.
char* FormatLines(char* out, uint32_t address, const unsigned char* bytes, size_t words,
                  GroupFormatter formatter);

/// The block loop that every dump goes through: takes byte_count bytes,
/// kInputBlock at a time, and writes each block's lines with one write, word
/// addresses counting on from `address`, which it advances past the words
/// written. The bytes are read from `input`, exactly byte_count of them; with
/// no input (null), buffers.input already holds the bytes of every block, as
/// for a run of fill words, and nothing is read. A last partial word is
/// completed with `pad`, or without one read but left out.
DumpResult WriteBlocks(FILE* input, uint64_t byte_count, std::optional<uint8_t> pad,
                       uint32_t& address, const OutputSink& output, const DumpBuffers& buffers,
                       GroupFormatter formatter);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
