// Telling apart, by content, the formats of files that carry their own
// addresses: ELF, Intel HEX and S-record.
#ifndef WADRIX_CONVERT_FILE_FORMAT_H_
#define WADRIX_CONVERT_FILE_FORMAT_H_

#include <cstdint>
#include <string_view>

namespace wadrix {

/// A file's format, as its first bytes show it.
enum class FileFormat {
  kElf,       // begins with the ELF identification bytes 7f 'E' 'L' 'F'
  kIntelHex,  // its first byte that is not blank is ':'
  kSrecord,   // its first byte that is not blank is 'S', and a digit follows it
  kUnknown,   // none of these
};

/// The format that a file's first bytes show. Blank bytes are space, tab, CR
/// and LF. `first_bytes` is the file's start: the whole file, or enough of it
/// to hold its first byte that is not blank and the one after it; with fewer,
/// a file may seem kUnknown that is not.
FileFormat DetectFormat(std::string_view first_bytes);

/// A file's format, or that reading it failed.
struct FormatDetection {
  FileFormat format = FileFormat::kUnknown;
  bool read_failed = false;  // a read failed, or the file ended before `size`
};

/// The format of the `size` bytes of the file open on `fd`, read from offset 0
/// with pread in blocks (the descriptor's position is left alone) as far as
/// its first byte that is not blank, with fixed memory however far that is.
FormatDetection DetectFileFormat(int fd, uint64_t size);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_FILE_FORMAT_H_
