/*
 * Turns a BinaryRequest into the flash byte window a dump is written to, and judges whether that
 * window can be written. JudgeBinaryRequest checks the flash size and address alignment first,
 * then calls JudgeWindow with no dump end. JudgeWindow can be called again once the highest word
 * is known. UnitBytes, UnitsEnd and FlashWords give the unit-based limits that both rely on.
 */
#include "convert/dump_window.h"

#include <algorithm>

#include "convert/flash_limits.h"

namespace wadrix {

WindowJudgement JudgeWindow(const BinaryRequest& request, std::optional<uint64_t> words_end) {
  const WindowFault past_end =
      request.flash_size ? WindowFault::kOutsideFlash : WindowFault::kPastHighestWord;
  if (request.address && request.image_size) {
    // Known before reading: without a flash size, it may reach past the
    // highest word, but not past the last word address.
    const uint64_t start = *request.address;
    const uint64_t limit = request.flash_size.value_or(UnitsEnd(request));
    // start is checked against limit first, so limit - start never wraps; e.g. start 0x100, size
    // 0x80, limit 0x140 fails because 0x80 > 0x40.
    if (start > limit || *request.image_size > limit - start) {
      return {request.flash_size ? WindowFault::kOutsideFlash : WindowFault::kPastLastWord, {}};
    }
    return {WindowFault::kNone, ByteWindow{start, start + *request.image_size}};
  }
  const std::optional<uint64_t> flash_end = request.flash_size ? request.flash_size : words_end;
  // With no flash size and no dump read yet, the window waits: no fault and no window.
  if (!flash_end) return {WindowFault::kNone, std::nullopt};
  if (request.address) {
    if (*request.address > *flash_end) return {past_end, std::nullopt};
    return {WindowFault::kNone, ByteWindow{*request.address, *flash_end}};
  }
  if (request.image_size) {
    if (*request.image_size > *flash_end) return {past_end, std::nullopt};
    // e.g. flash_end 0x1000 and image_size 0x400 give [0xC00, 0x1000).
    return {WindowFault::kNone, ByteWindow{*flash_end - *request.image_size, *flash_end}};
  }
  return {WindowFault::kNone, ByteWindow{0, *flash_end}};
}

RequestJudgement JudgeBinaryRequest(const BinaryRequest& request) {
  const uint64_t word = request.word_bytes;
  if (request.flash_size && *request.flash_size % word != 0) return {RequestFault::kFlashNotWords};
  if (request.flash_size && *request.flash_size > kLargestFlash) {
    return {RequestFault::kFlashTooLarge};
  }
  if (request.address && *request.address % word != 0) return {RequestFault::kAddressNotWords};
  // Words of 8 or 16 bytes are read as runs of 4-byte words: a window of
  // whole words keeps every count of the report in the dump's own words.
  if (word > 4 && request.image_size && *request.image_size % word != 0) {
    return {RequestFault::kImageNotWords};
  }
  const WindowJudgement judged = JudgeWindow(request, std::nullopt);
  if (judged.fault != WindowFault::kNone) return {RequestFault::kWindow, judged.fault};
  return {};
}

uint32_t UnitBytes(const BinaryRequest& request) { return std::min(request.word_bytes, 4u); }

uint64_t UnitsEnd(const BinaryRequest& request) { return kAddressSpaceWords * UnitBytes(request); }

uint64_t FlashWords(const BinaryRequest& request) {
  return request.flash_size ? *request.flash_size / UnitBytes(request) : kAddressSpaceWords;
}

uint64_t WindowWords(const ByteWindow& window, uint32_t unit) {
  if (window.start >= window.end) return 0;
  // Partly covered units at both ends count; e.g. [5, 11) with unit 4 gives (10/4 + 1) - 5/4 = 3 -
  // 1 = 2.
  return (window.end - 1) / unit + 1 - window.start / unit;
}

}  // namespace wadrix
