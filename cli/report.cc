/*
 * Turns names, addresses and placements into message text. Names are escaped byte by byte so that
 * no control character reaches a message line, addresses are shown in hex, and the five placement
 * fields are printed on `messages` as signed decimal.
 */
#include "cli/report.h"

#include <cinttypes>

namespace wadrix {

std::string EscapedName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x20 up are kept, except 0x7f, so any byte of 0x80 or above passes unchanged;
    // 0x1b, for example, becomes \x1b.
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      shown += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else {
      // Eight bytes hold the four characters of \xNN and the terminator.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
      shown += escaped;
    }
  }
  return shown;
}

std::string HexAddress(uint64_t value) {
  // 24 bytes hold the 0x, up to 16 hex digits of a 64-bit value, and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

std::string FlashNotWordsMessage(const std::string& shown) {
  return "Error - FlashSize " + shown + " is not a multiple of 4";
}

std::string FlashTooLargeMessage(const std::string& shown) {
  return "Error - FlashSize " + shown + " is larger than 4 GiB (4294967296 bytes)";
}

void PrintReport(const Placement& p, FILE* messages) {
  // Each field is widened to long for %ld, so a negative offset prints with its minus sign.
  std::fprintf(messages, "FlashSize  = %ld\n", static_cast<long>(p.flash_size));
  std::fprintf(messages, "ImageSize  = %ld\n", static_cast<long>(p.image_size));
  std::fprintf(messages, "FileSize   = %ld\n", static_cast<long>(p.file_size));
  std::fprintf(messages, "Offset     = %ld\n", static_cast<long>(p.offset));
  std::fprintf(messages, "FileOffset = %ld\n", static_cast<long>(p.file_offset));
}

}  // namespace wadrix
