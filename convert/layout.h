// Where each file's bytes land in the flash: the input, at the top of the
// flash or at a chosen address, and the files added beside it.
#ifndef WADRIX_CONVERT_LAYOUT_H_
#define WADRIX_CONVERT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace wadrix {

/// A file placed beside the input: its measured size and its byte address.
struct AddedFile {
  uint64_t size;
  uint64_t address;
};

/// What the command line asks for, with every size measured.
struct LayoutRequest {
  int64_t flash_size;                     // bytes; negative only from a positional argument
  int64_t image_size;                     // bytes of the input's top that are placed
  uint64_t input_size;                    // the input's measured size
  std::optional<uint64_t> input_address;  // byte address of the input's first placed byte
  std::vector<AddedFile> added;           // in command-line order
  bool fill;                              // the dump covers the whole flash
  uint32_t word_bytes = 4;                // bytes of the dump's words: 1, 2, 4, 8 or 16
};

/// One file's bytes in the flash.
struct FlashPiece {
  size_t file;           // 0: the input; i >= 1: the i-th added file
  uint64_t file_offset;  // first byte of the file that is placed
  uint64_t length;       // bytes placed; a last partial word is completed with the fill byte
  uint64_t address;      // flash byte address of the first of them, a multiple of the word size
};

/// The first rule a request breaks, in the order they are judged.
enum class LayoutError {
  kNone,
  kFlashNegative,           // flash_size < 0
  kFlashNotWords,           // flash_size not a multiple of the word size
  kFlashTooLarge,           // flash_size > 4 GiB
  kImageNegative,           // image_size < 0
  kImageLargerThanFile,     // image_size > input_size
  kAddressNotWords,         // the file's address is not a multiple of the word size
  kPartialWordWithoutFill,  // the file's length is not whole words, and there is no fill byte
  kDoesNotFit,              // the input, placed at the top, is larger than the flash
  kPastFlash,               // the file's words end past the flash
  kOverlap,                 // the file shares a word with other_file
};

/// The flash's contents, or the first broken rule and the file it is about.
struct Layout {
  LayoutError error = LayoutError::kNone;
  size_t file = 0;                 // the file the error is about (0 the input, i the i-th added)
  size_t other_file = 0;           // with kOverlap: the earlier file on the command line
  uint64_t input_address = 0;      // byte address of the input's first placed byte, once placed
  std::vector<FlashPiece> pieces;  // in ascending address order; files of 0 bytes left out
};

/// Places the input and the added files in the flash, in words of
/// request.word_bytes bytes (one of the sizes IsWordBytes in dump_shape.h
/// accepts; 4 for the IK dump). Rules are judged in this order, and the first
/// broken one is reported: the flash size (not negative, whole words, at most
/// 4 GiB); the image size (not negative, at most the
/// input's size); then each file in command-line order, the input first: its
/// address in whole words, its length in whole words unless there is a fill
/// byte, its words inside the flash (the input without an address ends at the
/// top of the flash, its last partial word rounded up); and last no two files
/// sharing a word, reported for the first file on the command line that
/// overlaps an earlier one, and the earliest of those. Words count from the
/// address for the length rounded up to whole words. `input_address` is set
/// once the input's place is known, so that it is there for errors about the
/// added files. No arithmetic here wraps, whatever the numbers.
Layout ComputeLayout(const LayoutRequest& request);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_LAYOUT_H_
