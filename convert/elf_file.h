// Reading the bytes an ELF file loads: its program headers, through libelf,
// for 32- and 64-bit files of either byte order.
#ifndef WADRIX_CONVERT_ELF_FILE_H_
#define WADRIX_CONVERT_ELF_FILE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wadrix {

/// The bytes one loadable segment places: `length` bytes of the file from
/// `file_offset`, at its physical (load) address.
struct ElfPiece {
  uint64_t address;      // p_paddr, in the file's own address space
  uint64_t length;       // p_filesz, at least 1; address + length < 2^64
  uint64_t file_offset;  // p_offset; file_offset + length lies inside the file
  uint64_t segment;      // index of its program header, to name the place
};

/// What is wrong with an ELF file: the first fault found, in this order.
/// `offset` is the byte offset in the file of what is at fault; the numbers a
/// kind carries are named beside it.
enum class ElfFaultKind {
  kNone,
  kReadFailed,             // the file failed, or ended before its measured size
  kNotElf,                 // no ELF identification bytes at offset 0
  kUnknownClass,           // EI_CLASS (offset 4) is `value`, neither 32- nor 64-bit
  kUnknownByteOrder,       // EI_DATA (offset 5) is `value`, neither byte order
  kUnknownVersion,         // EI_VERSION (offset 6) is `value`, not 1
  kHeaderPastEnd,          // the ELF header of `value` bytes ends past the file of `limit`
  kProgramHeaderSize,      // e_phentsize (at `offset`) is `value`; the class has `limit`
  kProgramHeadersPastEnd,  // the program header table of `value` bytes at `offset` ends
                           // past the file of `limit` bytes
  kFileSizeAboveMemory,    // a loadable segment's p_filesz `value` is above its p_memsz
                           // `limit`; `offset`: its program header
  kSegmentPastEnd,         // a loadable segment's `value` bytes at `offset` end past the
                           // file of `limit` bytes
  kPastAddressSpace,       // a loadable segment of `limit` bytes at p_paddr `value` ends
                           // past 2^64 - 1; `offset`: its program header
  kNoLoadableBytes,        // no PT_LOAD program header gives a byte; `offset`: e_phoff
  kLibraryFailed,          // libelf refused the file or failed; `library_error`: its
                           // elf_errno(), which ElfLibraryMessage names
};

/// A fault, with what a message needs to name it; see ElfFaultKind.
struct ElfFault {
  ElfFaultKind kind = ElfFaultKind::kNone;
  uint64_t offset = 0;
  uint64_t segment = 0;  // index of the program header, for the kinds about a segment
  uint64_t value = 0;
  uint64_t limit = 0;
  int library_error = 0;
};

/// A file read: its pieces in program header order (memory grows with their
/// count, never with their size), or the first fault (pieces then empty).
struct ElfImage {
  ElfFault fault;
  std::vector<ElfPiece> pieces;
  uint64_t bytes = 0;  // the pieces' lengths added up
};

/// Reads the ELF file of `size` bytes open on `fd` (a regular file, whose
/// size libelf takes from the descriptor): every PT_LOAD program header with
/// a non-zero p_filesz gives a piece; the bytes between p_filesz and p_memsz
/// (.bss) are not placed, and sections are not read. Headers are read with
/// positioned reads; no segment's bytes are read here: the pieces say where
/// in the file to read them. Segments may overlap, as the file gives them.
ElfImage ReadElf(int fd, uint64_t size);

/// libelf's own words for one of its errors, for kLibraryFailed.
const char* ElfLibraryMessage(int library_error);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_ELF_FILE_H_
