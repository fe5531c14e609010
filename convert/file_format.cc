#include "convert/file_format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace wadrix {
namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

// Blank bytes are read past this many at a time.
constexpr size_t kProbeBlock = 64 * 1024;

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads `count` bytes at `offset` whole; false when a read fails or the file
// ends first.
bool ReadAt(int fd, char* into, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The format of a text file by the bytes from its first that is not blank.
FileFormat TextFormat(std::string_view text) {
  if (text.starts_with(':')) return FileFormat::kIntelHex;
  if (text.size() >= 2 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9') {
    return FileFormat::kSrecord;
  }
  return FileFormat::kUnknown;
}

size_t FirstNotBlank(std::string_view bytes) {
  return static_cast<size_t>(std::find_if_not(bytes.begin(), bytes.end(), IsBlankByte) -
                             bytes.begin());
}

}  // namespace

FileFormat DetectFormat(std::string_view first_bytes) {
  if (first_bytes.starts_with(kElfMagic)) return FileFormat::kElf;
  return TextFormat(first_bytes.substr(FirstNotBlank(first_bytes)));
}

FormatDetection DetectFileFormat(int fd, uint64_t size) {
  char block[kProbeBlock];
  // One block, and then, while it is all blank, the next ones, each starting
  // one byte early so that its first byte may be the one after a last blank.
  for (uint64_t offset = 0;;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kProbeBlock, size - offset));
    if (!ReadAt(fd, block, count, offset)) return {FileFormat::kUnknown, true};
    const std::string_view bytes(block, count);
    if (offset == 0 && bytes.starts_with(kElfMagic)) return {FileFormat::kElf, false};
    const size_t first = FirstNotBlank(bytes);
    // The first byte that is not blank and the one after it, when both are here.
    if (first + 1 < count || offset + count == size)
      return {TextFormat(bytes.substr(first)), false};
    offset += count - 1;
  }
}

}  // namespace wadrix
