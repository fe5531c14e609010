/*
 * Holds a dump's words in a sparse two-level table of pages, so that they may come in any order,
 * and then puts the window's bytes out from it. HoldDump runs ParseDump with a MemorySink whose
 * Word checks each word against flash_words, widens lowest and highest, and holds it with
 * HoldWord; a repeated address with another value ends the reading as kGivenTwice. ReadInMemory
 * then judges a window still waiting on the highest word, counts the filled units with CountHeld
 * and, with kWrite, streams the window through WriteImage. ImageBytes copies any span of the image
 * into memory.
 */
#include "convert/dump_pages.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "convert/dump_tokens.h"

namespace wadrix::internal {
namespace {

// The page that holds word address `word`, or null when none was taken.
const Page* FindPage(const WordImage& image, uint64_t word) {
  // Without this check the group index would run past the end of groups.
  if (word >= kAddressSpaceWords) return nullptr;
  // Example: word 20000000 is in page 1220 (20000000 / 16384), and that page is slot 196 of group
  // 2.
  const PageGroup* group = image.groups[word / kPageWords / kGroupPages].get();
  return group == nullptr ? nullptr : group->pages[word / kPageWords % kGroupPages].get();
}

// Counts the given words of a page among its words [from, to).
uint64_t CountGiven(const Page& page, uint64_t from, uint64_t to) {
  uint64_t count = 0;
  // Splits [from, to) at 64-word boundaries so that each step masks a single given chunk. Example:
  // from 60 to 70 gives 4 bits at 60 of chunk 0, then 6 bits of chunk 1.
  while (from < to) {
    const uint64_t chunk = from / 64;
    const uint64_t stop = std::min(to, (chunk + 1) * 64);
    const uint64_t width = stop - from;
    // A shift by 64 is undefined, so a full chunk takes its mask directly.
    const uint64_t mask = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << (from % 64);
    count += static_cast<uint64_t>(std::popcount(page.given[chunk] & mask));
    from = stop;
  }
  return count;
}

// The sink of a reading in memory: every word held, none written yet.
struct MemorySink {
  BinaryResult* result = nullptr;
  WordImage* image = nullptr;
  uint64_t flash_words = 0;
  uint32_t unit = 4;

  // No run is taken here: every line goes through Word.
  const char* TakeLines(const char* p, const char*, uint64_t&, uint64_t&) { return p; }

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    if (address >= flash_words) return WordPastFlash(*result, address, line, flash_words, unit);
    ++result->words_read;
    // Words come in any order, so the bounds are widened on each word.
    result->lowest = std::min(result->lowest.value_or(address), address);
    result->highest = std::max(result->highest.value_or(address), address);
    uint32_t before = 0;
    switch (HoldWord(*image, address, value, before)) {
      case WordHeld::kNew:
      case WordHeld::kSameAgain:
        return true;
      case WordHeld::kNoMemory:
        result->outcome = BinaryOutcome::kNoMemory;
        return false;
      // The held value is kept, and it is reported as `before` in the fault below.
      case WordHeld::kOtherValue:
        break;
    }
    DumpFaultDetail fault;
    fault.kind = DumpFault::kGivenTwice;
    fault.address = address;
    fault.before = before;
    fault.now = value;
    return BadDump(*result, line, std::move(fault));
  }
};

}  // namespace

std::unique_ptr<WordImage> NewWordImage() {
  std::unique_ptr<WordImage> image(new (std::nothrow) WordImage());
  // The top table is counted first; groups and pages add their sizes as they are taken.
  if (image) image->held = sizeof(WordImage);
  return image;
}

Page* TakePage(WordImage& image, uint32_t address) {
  std::unique_ptr<PageGroup>& group = image.groups[address / kPageWords / kGroupPages];
  if (!group) {
    // The value-initialised group starts with every page pointer null.
    group.reset(new (std::nothrow) PageGroup());
    if (!group) return nullptr;
    image.held += sizeof(PageGroup);
  }
  std::unique_ptr<Page>& page = group->pages[address / kPageWords % kGroupPages];
  if (!page) {
    // Only the bits are cleared: a word is read only once it is given, and
    // the words of a sparse page stay untouched.
    page.reset(new (std::nothrow) Page);
    if (!page) return nullptr;
    std::memset(page->given, 0, sizeof page->given);
    image.held += sizeof(Page);
  }
  return page.get();
}

uint64_t CountHeld(const WordImage& image, const ByteWindow& window, uint32_t unit) {
  uint64_t held = 0;
  const uint64_t first_word = window.start / unit;
  const uint64_t end_word = first_word + WindowWords(window, unit);
  // Walks the window page by page up to the address space, and pages never taken add nothing.
  for (uint64_t page_start = first_word / kPageWords * kPageWords;
       page_start < std::min(end_word, kAddressSpaceWords); page_start += kPageWords) {
    if (const Page* page = FindPage(image, page_start)) {
      // The window's bounds become offsets within the page. Example: page 16384 with first_word
      // 20000 counts from 3616.
      held += CountGiven(*page, std::max(first_word, page_start) - page_start,
                         std::min(end_word, page_start + kPageWords) - page_start);
    }
  }
  return held;
}

bool WriteImage(const WordImage& image, const ByteWindow& window, uint32_t unit, uint8_t fill,
                OutputBlock& out) {
  const uint64_t first_word = window.start / unit;
  const uint64_t end_word = first_word + WindowWords(window, unit);
  for (uint64_t word = first_word; word < end_word;) {
    // This is the end of the page holding `word`, or end_word when that comes first.
    const uint64_t page_end = std::min(end_word, (word / kPageWords + 1) * kPageWords);
    const Page* page = FindPage(image, word);
    if (page == nullptr) {
      // A missing page is filled as one span, clipped to the window in case units only partly lie
      // in it.
      const uint64_t lo = std::max(word * unit, window.start);
      const uint64_t hi = std::min(page_end * unit, window.end);
      if (!PutFill(out, fill, hi - lo)) return false;
      word = page_end;
      continue;
    }
    // Repeats fill in each byte so that a unit not given goes through PutWordPart like a given
    // one. Example: fill 0xFF gives 0xFFFFFFFF.
    const uint32_t fill_word = uint32_t{fill} * 0x01010101u;
    for (; word < page_end; ++word) {
      const uint64_t at = word % kPageWords;
      const bool given = (page->given[at / 64] >> (at % 64) & 1) != 0;
      const uint32_t value = given ? page->words[at] : fill_word;
      const uint64_t first = word * unit;
      // The clip matters only for the first and last units, where the window may start or end
      // inside a unit.
      if (!PutWordPart(out, value, first, std::max(first, window.start),
                       std::min(first + unit, window.end))) {
        return false;
      }
    }
  }
  // Puts out the bytes that are still in the block.
  return Flush(out);
}

std::unique_ptr<WordImage> HoldDump(DumpBlocks& blocks, const BinaryRequest& request,
                                    uint64_t flash_words, BinaryResult& result) {
  std::unique_ptr<WordImage> image = NewWordImage();
  if (!image) {
    result.outcome = BinaryOutcome::kNoMemory;
    return image;
  }
  MemorySink sink{&result, image.get(), flash_words, UnitBytes(request)};
  const bool parsed = ParseDump(blocks, sink, result, request.word_bytes, request.byte_order);
  // memory_held is set even when the reading fails and the image is then freed.
  result.memory_held = image->held;
  if (!parsed) image.reset();
  return image;
}

void ImageBytes(const WordImage& image, uint32_t unit, uint8_t fill, uint64_t from, size_t count,
                char* dest) {
  const uint64_t stop = from + count;
  for (uint64_t pos = from; pos < stop;) {
    const uint64_t word = pos / unit;
    // A byte position: where the page holding `word` ends, or `stop` when that comes first.
    const uint64_t page_end = std::min((word / kPageWords + 1) * kPageWords * unit, stop);
    const Page* page = FindPage(image, word);
    if (page == nullptr) {
      std::memset(dest + (pos - from), fill, page_end - pos);
      pos = page_end;
      continue;
    }
    for (; pos < page_end;) {
      const uint64_t at = pos / unit % kPageWords;
      const uint64_t first = pos / unit * unit;
      const uint64_t hi = std::min(first + unit, stop);
      if ((page->given[at / 64] >> (at % 64) & 1) == 0) {
        std::memset(dest + (pos - from), fill, hi - pos);
      } else {
        unsigned char bytes[4];
        StoreLittle32(reinterpret_cast<char*>(bytes), page->words[at]);
        // When `from` lies inside a unit, the offset pos - first skips that unit's earlier bytes.
        std::memcpy(dest + (pos - from), bytes + (pos - first), hi - pos);
      }
      pos = hi;
    }
  }
}

void ReadInMemory(DumpBlocks& blocks, const BinaryRequest& request,
                  std::optional<ByteWindow> window, uint64_t flash_words, OutputBlock& out,
                  BinaryResult& result) {
  const std::unique_ptr<WordImage> image = HoldDump(blocks, request, flash_words, result);
  if (!image) return;
  const uint32_t unit = UnitBytes(request);
  if (!window) {
    window = WindowAfterReading(
        request, result.highest ? (uint64_t{*result.highest} + 1) * unit : 0, result);
    if (!window) return;
  }
  // The filled units are the window's units minus those the image holds.
  result.words_filled = WindowWords(*window, unit) - CountHeld(*image, *window, unit);
  if (out.use == ImageUse::kJudge) {
    // Nothing is written when judging, so bytes_written is the window's length.
    result.bytes_written = window->end - window->start;
    return;
  }
  const bool written = WriteImage(*image, *window, unit, request.fill, out);
  result.bytes_written = out.written;
  if (!written) result.outcome = BinaryOutcome::kWriteFailed;
}

}  // namespace wadrix::internal
