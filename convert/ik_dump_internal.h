// The dump writer's block sizes and line formatters, for its own tests and
// fuzz target: the program itself needs only ik_dump.h.
#ifndef WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
#define WADRIX_CONVERT_IK_DUMP_INTERNAL_H_

#include <cstddef>
#include <cstdint>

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

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_IK_DUMP_INTERNAL_H_
