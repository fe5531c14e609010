// Reading a dump back into the flash image it describes: any text in the
// $readmemh form for 32-bit words, of which the IK dump is one case.
#ifndef WADRIX_CONVERT_READMEMH_H_
#define WADRIX_CONVERT_READMEMH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "convert/dump_window.h"
#include "convert/output_sink.h"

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
  kTooManyDigits,     // `item` has more than 8 hex digits
  kPastLastAddress,   // a word follows the one at address ffffffff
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
  uint32_t before = 0;      // kGivenTwice: the value given first
  uint32_t now = 0;         // kGivenTwice: the value given again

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

/// How the words of a dump are taken.
enum class DumpOrder {
  kAscending,  // in one pass with fixed buffers, each word as it comes: the addresses must
               // ascend strictly, else the reading ends with kNotAscending
  kAnyOrder,   // in memory: words in any order, and twice with the same value; memory grows
               // with the 64 KiB pages of the flash that hold a word
};

/// Reads the dump in dump_fd from offset 0 to its end, whatever size it reports (size_hint, the
/// size it reports, only chooses the block size), with pread: the descriptor's position is left
/// alone, so the same dump can be read again. Checks everything and writes nothing: the result
/// says what writing the image would give.
///
/// The flash runs from byte 0 to flash_size or, without it, to the end of the highest word given.
/// The window is the whole flash; with image_size N its top N bytes, or the N bytes from `address`
/// when that is given (past the highest word, without flash_size, those are filled); with
/// `address` alone, from there to the end of the flash. Bytes of the window that no word gives are
/// `fill`. Words outside the window are checked and counted, not written. A window that cannot be
/// written, as JudgeWindow judges it, is kWindowOutsideFlash, judged before reading where it does
/// not wait on the highest word. The top of a flash without flash_size or `address` is always read
/// in memory, whatever `order` says.
///
/// An item at fault is refused at the latest once the bytes its message quotes are read: a long
/// one is never read to its end.
BinaryResult JudgeDump(int dump_fd, uint64_t size_hint, const BinaryRequest& request,
                       DumpOrder order);

/// Reads the dump as JudgeDump does and writes the window of the flash image it gives to `output`,
/// every write through WriteAll, each byte once and in order.
BinaryResult WriteDumpImage(int dump_fd, uint64_t size_hint, const BinaryRequest& request,
                            DumpOrder order, const OutputSink& output);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_READMEMH_H_
