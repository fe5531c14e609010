// Reading a dump back into the flash image it describes: any text in the
// $readmemh form for 32-bit words, of which the IK dump is one case.
#ifndef WADRIX_CONVERT_READMEMH_H_
#define WADRIX_CONVERT_READMEMH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/output_sink.h"

namespace wadrix {

/// What part of the flash to write, and what goes where the dump gives no word.
struct BinaryRequest {
  std::optional<uint64_t> flash_size;  // bytes; a multiple of 4, at most 4 GiB
  std::optional<uint64_t> image_size;  // bytes to write: the top image_size bytes of the flash,
                                       // or the image_size bytes from `address`
  std::optional<uint64_t> address;     // flash byte address where the written bytes start (a
                                       // multiple of 4)
  uint8_t fill = 0xFF;                 // each byte of a word the dump does not give
};

/// How reading a dump back ended.
enum class BinaryOutcome {
  kDone,                // every byte of the window was written (or, judging only, would be)
  kBadDump,             // the text is no dump, or gives a word it may not: `line` and `what` say
  kNotAscending,        // streaming met a word address not above the one before: read it in memory
  kReadFailed,          // a read of the dump failed
  kWriteFailed,         // a write failed or took no byte; nothing was written after it
  kNoMemory,            // the buffers, or the pages of words held in memory, could not be had
  kWindowOutsideFlash,  // the window to write does not lie inside the flash; nothing written
};

/// What was read and written.
struct BinaryResult {
  BinaryOutcome outcome = BinaryOutcome::kDone;
  uint64_t line = 0;        // kBadDump: 1-based line of the fault (lines end with CR, LF or CR LF);
                            // kNotAscending: line of the word out of order
  std::string what;         // kBadDump: what is wrong, quoting the item as it stands in the dump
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

/// The two blocks a reading takes: made once, before the output is opened, so that judging and
/// then writing take no more memory (but the pages of a dump read in memory).
struct ReadBackBlocks {
  std::unique_ptr<char[]> dump;  // what is read of the dump, with room to look ahead
  size_t dump_capacity = 0;
  std::unique_ptr<char[]> image;  // the image's bytes on their way out
  size_t image_capacity = 0;
};

/// Blocks for a dump that reports `size_hint` bytes, read into `request`'s window: small for a
/// small dump or window. Null blocks when they cannot be had.
ReadBackBlocks AllocateReadBackBlocks(uint64_t size_hint, const BinaryRequest& request);

/// Reads the dump in dump_fd from offset 0 to its end, whatever size it reports, in `blocks`,
/// with pread: the descriptor's position is left alone, so the same dump can be read again. Checks
/// everything and writes nothing: the result says what writing the image would give.
///
/// The flash runs from byte 0 to flash_size or, without it, to the end of the highest word given.
/// The window is the whole flash; with image_size N its top N bytes, or the N bytes from `address`
/// when that is given (past the highest word, without flash_size, those are filled); with
/// `address` alone, from there to the end of the flash. Bytes of the window that no word gives are
/// `fill`. Words outside the window are checked and counted, not written. A window that does not
/// lie inside the flash is kWindowOutsideFlash, judged before reading when flash_size is given;
/// without it, only a window that starts past the end of the highest word is. The top of a flash
/// without flash_size or `address` is always read in memory, whatever `order` says.
///
/// An item at fault is refused at the latest once the bytes its message quotes are read: a long
/// one is never read to its end.
BinaryResult JudgeDump(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                       DumpOrder order);

/// Reads the dump as JudgeDump does and writes the window of the flash image it gives to `output`,
/// every write through WriteAll, each byte once and in order.
BinaryResult WriteDumpImage(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder order, const OutputSink& output);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_READMEMH_H_
