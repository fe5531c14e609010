#include "cli/report.h"

#include <cinttypes>

namespace wadrix {

std::string HexAddress(uint64_t value) {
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
  std::fprintf(messages, "FlashSize  = %ld\n", static_cast<long>(p.flash_size));
  std::fprintf(messages, "ImageSize  = %ld\n", static_cast<long>(p.image_size));
  std::fprintf(messages, "FileSize   = %ld\n", static_cast<long>(p.file_size));
  std::fprintf(messages, "Offset     = %ld\n", static_cast<long>(p.offset));
  std::fprintf(messages, "FileOffset = %ld\n", static_cast<long>(p.file_offset));
}

}  // namespace wadrix
