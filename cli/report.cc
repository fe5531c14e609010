#include "cli/report.h"

namespace wadrix {

void PrintReport(const Placement& p, FILE* messages) {
  std::fprintf(messages, "FlashSize  = %ld\n", static_cast<long>(p.flash_size));
  std::fprintf(messages, "ImageSize  = %ld\n", static_cast<long>(p.image_size));
  std::fprintf(messages, "FileSize   = %ld\n", static_cast<long>(p.file_size));
  std::fprintf(messages, "Offset     = %ld\n", static_cast<long>(p.offset));
  std::fprintf(messages, "FileOffset = %ld\n", static_cast<long>(p.file_offset));
}

}  // namespace wadrix
