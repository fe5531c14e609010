/*
 * Records how a dump reading ended in a BinaryResult. Each fault helper sets kBadDump, the line
 * and the detail, then returns false for the reader to stop with. CountInDumpWords scales
 * wide-word counts back to the dump's own words. WindowAfterReading marks a window that cannot be
 * written.
 */
#include "convert/dump_result.h"

#include <utility>

namespace wadrix::internal {

bool BadDump(BinaryResult& result, uint64_t line, DumpFaultDetail fault) {
  result.outcome = BinaryOutcome::kBadDump;
  result.line = line;
  result.fault = std::move(fault);
  return false;
}

bool BadDump(BinaryResult& result, uint64_t line, DumpFault kind) {
  DumpFaultDetail fault;
  fault.kind = kind;
  return BadDump(result, line, std::move(fault));
}

bool WordPastFlash(BinaryResult& result, uint32_t address, uint64_t line, uint64_t flash_words,
                   uint32_t unit) {
  DumpFaultDetail fault;
  fault.kind = DumpFault::kPastFlash;
  fault.address = address;
  // Converts to bytes: for example, 1024 units of 4 bytes give a flash_size of 4096.
  fault.flash_size = flash_words * unit;
  return BadDump(result, line, std::move(fault));
}

void CountInDumpWords(const BinaryRequest& request, BinaryResult& result) {
  // Words of 1 or 2 bytes give 0 parts and 4-byte words give 1, leaving counts as they are.
  // 16-byte words give 4, so 8 units read count as 2 words.
  const uint32_t parts = request.word_bytes / 4;
  if (parts <= 1) return;
  result.words_read /= parts;
  result.words_filled /= parts;
  if (result.lowest) result.lowest = *result.lowest / parts;
  if (result.highest) result.highest = *result.highest / parts;
}

std::optional<ByteWindow> WindowAfterReading(const BinaryRequest& request, uint64_t words_end,
                                             BinaryResult& result) {
  const WindowJudgement judged = JudgeWindow(request, words_end);
  if (judged.fault != WindowFault::kNone) {
    result.outcome = BinaryOutcome::kWindowOutsideFlash;
    result.window_fault = judged.fault;
  }
  return judged.window;
}

}  // namespace wadrix::internal
