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

/// Where a piece's bytes are read from.
enum class PieceSource {
  kFile,    // `length` bytes of the piece's file from `file_offset` (raw files, ELF segments)
  kMemory,  // `length` bytes at `bytes`, held by the run (Intel HEX and S-record records)
};

/// One file's bytes in the flash.
struct FlashPiece {
  size_t file;           // 0: the input; i >= 1: the i-th added file
  uint64_t file_offset;  // first byte of the file that is placed (kFile)
  uint64_t length;       // bytes placed; a last partial word is completed with the fill byte
  uint64_t address;      // flash byte address of the first of them; a multiple of the word
                         // size for a raw file's piece, any byte for an addressed file's
  PieceSource source = PieceSource::kFile;
  const uint8_t* bytes = nullptr;  // with kMemory: the bytes, which outlive the dump
  uint64_t place = 0;              // an addressed file's line (records) or segment (ELF)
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
  // Of addressed files' pieces, judged by bytes after the raw files:
  kBelowBase,          // the piece's byte at file address `address` lies below the base
  kPastFlashEnd,       // the piece's byte at file address `address` lies at or past the end
  kByteGivenTwice,     // flash byte `address` is given by `file` (at `place`) and by
                       // `other_file` (at `other_place`); a raw file's place is 0
  kPartWordUncovered,  // without a fill byte: the word at flash byte `address` is covered only
                       // partly; `file` (at `place`) begins or ends inside it
};

/// The flash's contents, or the first broken rule and the file it is about.
struct Layout {
  LayoutError error = LayoutError::kNone;
  size_t file = 0;                 // the file the error is about (0 the input, i the i-th added)
  size_t other_file = 0;           // with kOverlap: the earlier file on the command line
  uint64_t input_address = 0;      // byte address of the input's first placed byte, once placed
  uint64_t address = 0;            // with the errors of addressed files' pieces: see LayoutError
  uint64_t place = 0;              // likewise
  uint64_t other_place = 0;        // likewise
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

/// Adds the pieces of addressed files to a layout of the raw files that
/// ComputeLayout made without error, for a flash of flash_size bytes (whole
/// words of request.word_bytes): `base` is subtracted from every address the
/// pieces give. Judged in this order, the first broken rule reported: each
/// piece in command-line order, its bytes at or above the base and below the
/// flash's end (the first byte that is not, as the file gives its address);
/// then no flash byte given twice, by any two pieces, raw or addressed (the
/// lowest such byte, naming the piece that begins first and the later one);
/// then, without a fill byte, no word covered only partly by the pieces
/// together (the lowest). Pieces of one file or of two may give different
/// bytes of one word. The pieces come out in ascending address order.
/// An addressed file's piece (ELF, Intel HEX, S-record) gives `address` in the
/// file's own address space, until it is placed here.
Layout PlaceAddressed(Layout layout, const std::vector<FlashPiece>& addressed, uint64_t base,
                      uint64_t flash_size, bool fill, uint32_t word_bytes = 4);

/// The flash byte after the highest that the raw files (placed at their
/// addresses) and the addressed pieces (less `base`) give; 0 when none gives
/// a byte. Pieces below the base are left out: PlaceAddressed refuses them.
uint64_t HighestPlacedEnd(const LayoutRequest& request, const std::vector<FlashPiece>& addressed,
                          uint64_t base);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_LAYOUT_H_
