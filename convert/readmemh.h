// Reading a dump back into the flash image it describes: any text in the
// $readmemh form, of which the IK dump is one case.
#ifndef WADRIX_CONVERT_READMEMH_H_
#define WADRIX_CONVERT_READMEMH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "convert/dump_result.h"
#include "convert/dump_window.h"
#include "convert/output_sink.h"

namespace wadrix {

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
/// with pread: the descriptor's position is left alone, so the same dump can be read again.
/// Checks everything and writes nothing: the result says what writing the image would give;
/// kNoMemory when the blocks are null.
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
BinaryResult JudgeDump(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                       DumpOrder order);

/// Reads the dump as JudgeDump does and writes the window of the flash image it gives to `output`,
/// every write through WriteAll, each byte once and in order.
BinaryResult WriteDumpImage(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder order, const OutputSink& output);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_READMEMH_H_
