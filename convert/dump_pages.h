// The words of a dump held in memory, for a dump whose addresses do not
// ascend: pages of the flash taken as their first word comes, then written
// out in order once the whole dump is read.
#ifndef WADRIX_CONVERT_DUMP_PAGES_H_
#define WADRIX_CONVERT_DUMP_PAGES_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "convert/dump_blocks.h"
#include "convert/dump_image.h"
#include "convert/dump_result.h"
#include "convert/dump_window.h"
#include "convert/flash_limits.h"

namespace wadrix::internal {

/// Words are held in pages of this many words (64 KiB of flash), each taken
/// when the first word in it comes, under a two-level table of groups of
/// kGroupPages pages.
inline constexpr uint64_t kPageWords = 16 * 1024;
inline constexpr uint64_t kGroupPages = 512;
inline constexpr uint64_t kGroups = kAddressSpaceWords / kPageWords / kGroupPages;

struct Page {
  uint32_t words[kPageWords];
  uint64_t given[kPageWords / 64];  // a bit for each word the dump gave
};

struct PageGroup {
  std::unique_ptr<Page> pages[kGroupPages];
};

/// The words given so far, anywhere in the 32-bit word addresses.
struct WordImage {
  std::unique_ptr<PageGroup> groups[kGroups];
  uint64_t held = 0;  // bytes allocated for the tables and pages
};

/// An image that holds no word yet, or null when it cannot be had.
std::unique_ptr<WordImage> NewWordImage();

/// How a word given was held.
enum class WordHeld {
  kNew,         // the first word at its address
  kSameAgain,   // given before, with the same value
  kOtherValue,  // given before with another value, which is kept
  kNoMemory,    // its page could not be had
};

/// The page that holds `address`, taken (with the group above it) when it is
/// the first word there; null when it cannot be had.
Page* TakePage(WordImage& image, uint32_t address);

/// Holds `value` at `address`, taking its page when it is the first word
/// there. With kOtherValue, `before` is the value held.
inline WordHeld HoldWord(WordImage& image, uint32_t address, uint32_t value, uint32_t& before) {
  const PageGroup* group = image.groups[address / kPageWords / kGroupPages].get();
  Page* page = group != nullptr ? group->pages[address / kPageWords % kGroupPages].get() : nullptr;
  if (page == nullptr) page = TakePage(image, address);
  if (page == nullptr) return WordHeld::kNoMemory;
  const uint64_t at = address % kPageWords;
  uint64_t& bits = page->given[at / 64];
  const uint64_t bit = uint64_t{1} << (at % 64);
  if ((bits & bit) != 0) {
    before = page->words[at];
    return before == value ? WordHeld::kSameAgain : WordHeld::kOtherValue;
  }
  bits |= bit;
  page->words[at] = value;
  return WordHeld::kNew;
}

/// The units of `unit` bytes of the window that the image holds.
uint64_t CountHeld(const WordImage& image, const ByteWindow& window, uint32_t unit);

/// Puts the window's bytes from the image, of units of `unit` bytes, into
/// `out`, in order, `fill` in every byte of a unit it does not hold, and
/// flushes it. False when a write fails.
bool WriteImage(const WordImage& image, const ByteWindow& window, uint32_t unit, uint8_t fill,
                OutputBlock& out);

/// Reads the dump from `blocks` with its words in any order, and twice with
/// the same value, into an image; null, with the result saying why, when the
/// dump is at fault, cannot be read, or the image cannot be had. A word at or
/// past flash_words is a fault.
std::unique_ptr<WordImage> HoldDump(DumpBlocks& blocks, const BinaryRequest& request,
                                    uint64_t flash_words, BinaryResult& result);

/// Puts `count` bytes of the image, of units of `unit` bytes, from byte
/// `from` into `dest`, `fill` in every byte of a unit it does not hold.
void ImageBytes(const WordImage& image, uint32_t unit, uint8_t fill, uint64_t from, size_t count,
                char* dest);

/// Reads the dump from `blocks` with its words in any order, and twice with
/// the same value, into memory, then puts the window into `out`. The window
/// is the one judged before reading or, when it waits on the highest word,
/// the one judged at the end. A word at or past flash_words is a fault.
void ReadInMemory(DumpBlocks& blocks, const BinaryRequest& request,
                  std::optional<ByteWindow> window, uint64_t flash_words, OutputBlock& out,
                  BinaryResult& result);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_PAGES_H_
