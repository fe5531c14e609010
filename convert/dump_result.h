// What reading a dump back ended with: the outcome, the counts, and the fault
// of a dump that is refused, told as a kind, a line, the item and the numbers.
#ifndef WADRIX_CONVERT_DUMP_RESULT_H_
#define WADRIX_CONVERT_DUMP_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "convert/dump_window.h"

namespace wadrix {

/// How reading a dump back ended.
enum class BinaryOutcome {
  kDone,                // every byte of the window was written (or, judging only, would be)
  kBadDump,             // the text is no dump, or gives a word it may not: `line` and `fault` say
  kNotAscending,        // streaming met a word address not above the one before: read it in memory
  kReadFailed,          // a read of the dump failed
  kWriteFailed,         // a write failed or took no byte; nothing was written after it
  kNoMemory,            // the buffers, or the pages of words held in memory, could not be had
  kWindowOutsideFlash,  // the window cannot be written (`window_fault` says why); nothing written
};

/// What is wrong with a dump that is refused.
enum class DumpFault {
  kNone,
  kNotHexWord,        // `item` is no hex word: a byte of no digit, or a '_' first or last
  kNotHexAddress,     // `item` is "@" and no hex address
  kNoAddress,         // `item` is "@" alone
  kUnknownDigit,      // `item` holds an x, z or ? digit
  kTooManyDigits,     // `item` has more than 8 hex digits (2 x word_bytes for a word)
  kPastLastAddress,   // a word follows the one at address ffffffff (for words of more than 4
                      // bytes, the last one to end by byte 16 GiB)
  kPastFlash,         // the word at `address` lies at or past the end of the flash of `flash_size`
  kGivenTwice,        // the word at `address` was given as `before`, and now as `now`
  kCommentNotClosed,  // the block comment opened on the fault's line is never closed
};

/// The fault of a refused dump, with the item or the numbers it is about.
struct DumpFaultDetail {
  DumpFault kind = DumpFault::kNone;
  std::string item;         // the item at fault: its first bytes (at most 40) as they stand in the
                            // dump, whatever they are
  bool item_cut = false;    // the item runs on past those bytes
  uint32_t address = 0;     // kPastFlash, kGivenTwice: the word address
  uint64_t flash_size = 0;  // kPastFlash: bytes
  uint32_t before = 0;      // kGivenTwice: the value given first (of words of 1, 2 or 4 bytes)
  uint32_t now = 0;         // kGivenTwice: the value given again
  unsigned char now_word[16] = {};  // kGivenTwice, words of more than 4 bytes: the word given
                                    // again, most significant byte first (before is not told)

  bool operator==(const DumpFaultDetail&) const = default;
};

/// What was read and written.
struct BinaryResult {
  BinaryOutcome outcome = BinaryOutcome::kDone;
  uint64_t line = 0;      // kBadDump: 1-based line of the fault (lines end with CR, LF or CR LF);
                          // kNotAscending: line of the word out of order
  DumpFaultDetail fault;  // kBadDump: what is wrong
  WindowFault window_fault = WindowFault::kNone;  // kWindowOutsideFlash: why
  uint64_t words_read = 0;  // words the dump gave, every one, also those outside the window
  std::optional<uint32_t> lowest, highest;  // lowest and highest word address given
  uint64_t bytes_written = 0;               // output bytes (judging only: those there would be)
  uint64_t words_filled = 0;  // words of the output, whole or in part, that the dump did not give
  uint64_t memory_held = 0;   // in memory: bytes taken by the pages that hold the words given
  uint64_t bytes_read = 0;    // of the dump, up to its end or to where the reading stopped
};

namespace internal {

/// Ends a reading as kBadDump on `line` for `fault`. Returns false, for the
/// reader to stop with.
bool BadDump(BinaryResult& result, uint64_t line, DumpFaultDetail fault);

/// The same for a fault that names no item and no number.
bool BadDump(BinaryResult& result, uint64_t line, DumpFault kind);

/// Ends a reading as kBadDump for the word at `address` on `line`, which lies
/// at or past the end of a flash of flash_words units of `unit` bytes.
/// Returns false.
bool WordPastFlash(BinaryResult& result, uint32_t address, uint64_t line, uint64_t flash_words,
                   uint32_t unit);

/// Turns the counts of a reading of words of more than 4 bytes, which the
/// reader takes as runs of 4-byte units, into the dump's own words. The window
/// holds whole words (as JudgeBinaryRequest has it), so every count divides.
void CountInDumpWords(const BinaryRequest& request, BinaryResult& result);

/// Judges the window once the dump is read, its highest word ending at byte
/// words_end (0 for none), as JudgeWindow does; nullopt, with the reading
/// ended as kWindowOutsideFlash, when it cannot be written.
std::optional<ByteWindow> WindowAfterReading(const BinaryRequest& request, uint64_t words_end,
                                             BinaryResult& result);

}  // namespace internal
}  // namespace wadrix

#endif  // WADRIX_CONVERT_DUMP_RESULT_H_
