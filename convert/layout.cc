#include "convert/layout.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "convert/flash_limits.h"

namespace wadrix {
namespace {

// Bytes the file's words take: its length rounded up to whole words. Only
// called on lengths up to kLargestFlash, which cannot overflow.
uint64_t WordBytes(uint64_t length, uint64_t word) { return (length + word - 1) / word * word; }

// The layout so far, with the error that ends it.
Layout Refused(Layout layout, LayoutError error, size_t file, size_t other_file = 0) {
  layout.error = error;
  layout.file = file;
  layout.other_file = other_file;
  return layout;
}

// One file as a piece at its place in the flash, or the first rule it breaks:
// its address in whole words, its length in whole words unless there is a
// fill byte, and its words inside the flash.
LayoutError PlaceFile(const LayoutRequest& request, size_t file, uint64_t flash_size,
                      FlashPiece& piece) {
  const uint64_t word = request.word_bytes;
  const auto image_size = static_cast<uint64_t>(request.image_size);
  piece = FlashPiece{file, 0, 0, 0};
  if (file == 0) {
    piece.file_offset = request.input_size - image_size;
    piece.length = image_size;
    piece.address = request.input_address.value_or(0);
  } else {
    piece.length = request.added[file - 1].size;
    piece.address = request.added[file - 1].address;
  }
  if (piece.address % word != 0) return LayoutError::kAddressNotWords;
  if (piece.length % word != 0 && !request.fill) return LayoutError::kPartialWordWithoutFill;
  if (file == 0 && !request.input_address) {
    // Without an address the input's last word is the flash's last word.
    if (piece.length > flash_size) return LayoutError::kDoesNotFit;
    piece.address = flash_size - WordBytes(piece.length, word);
  } else if (piece.address > flash_size || piece.length > flash_size - piece.address) {
    // The room left above the address is whole words, so a length that
    // fits in it fits with its last word rounded up too.
    return LayoutError::kPastFlash;
  }
  return LayoutError::kNone;
}

// The placed files in ascending address order into layout.pieces, or the
// first file (in command-line order) that shares a word with an earlier one.
Layout OrderPieces(Layout layout, const std::vector<FlashPiece>& placed, uint64_t word) {
  // The files already judged, by address: they share no word, so the ones a
  // new file overlaps are consecutive here. Files of 0 bytes hold no word.
  std::map<uint64_t, size_t> by_address;  // first byte address -> index into placed
  for (size_t file = 0; file < placed.size(); ++file) {
    const FlashPiece& piece = placed[file];
    if (piece.length == 0) continue;
    const uint64_t end = piece.address + WordBytes(piece.length, word);
    auto it = by_address.lower_bound(piece.address);
    if (it != by_address.begin()) {
      const FlashPiece& before = placed[std::prev(it)->second];
      if (before.address + WordBytes(before.length, word) > piece.address) it = std::prev(it);
    }
    size_t earliest = placed.size();
    for (; it != by_address.end() && it->first < end; ++it) {
      earliest = std::min(earliest, it->second);
    }
    if (earliest != placed.size()) {
      return Refused(std::move(layout), LayoutError::kOverlap, file, earliest);
    }
    by_address.emplace(piece.address, file);
  }
  for (const auto& [address, file] : by_address) layout.pieces.push_back(placed[file]);
  return layout;
}

// The layout refused for an addressed file's piece, at `address`.
Layout RefusedPiece(Layout layout, LayoutError error, const FlashPiece& piece, uint64_t address) {
  layout = Refused(std::move(layout), error, piece.file);
  layout.address = address;
  layout.place = piece.place;
  return layout;
}

// The first flash byte given by two pieces of `sorted` (ascending by
// address), naming the piece that reaches furthest before it.
Layout JudgeBytesGivenTwice(Layout layout, const std::vector<FlashPiece>& sorted) {
  size_t furthest = sorted.size();  // of the pieces so far, the one ending last
  for (size_t i = 0; i < sorted.size(); ++i) {
    const FlashPiece& piece = sorted[i];
    if (furthest != sorted.size()) {
      const FlashPiece& before = sorted[furthest];
      if (piece.address < before.address + before.length) {
        layout =
            RefusedPiece(std::move(layout), LayoutError::kByteGivenTwice, piece, piece.address);
        layout.other_file = before.file;
        layout.other_place = before.place;
        return layout;
      }
      if (piece.address + piece.length <= before.address + before.length) continue;
    }
    furthest = i;
  }
  return layout;
}

// Without a fill byte, the first word that the pieces of `sorted` (ascending,
// disjoint) cover only partly: where a run of adjoining pieces begins or ends
// inside a word.
Layout JudgePartWords(Layout layout, const std::vector<FlashPiece>& sorted, uint64_t word) {
  for (size_t first = 0; first < sorted.size();) {
    size_t last = first;
    while (last + 1 < sorted.size() &&
           sorted[last + 1].address == sorted[last].address + sorted[last].length) {
      ++last;
    }
    if (sorted[first].address % word != 0) {
      return RefusedPiece(std::move(layout), LayoutError::kPartWordUncovered, sorted[first],
                          sorted[first].address / word * word);
    }
    const uint64_t end = sorted[last].address + sorted[last].length;
    if (end % word != 0) {
      return RefusedPiece(std::move(layout), LayoutError::kPartWordUncovered, sorted[last],
                          end / word * word);
    }
    first = last + 1;
  }
  return layout;
}

}  // namespace

Layout ComputeLayout(const LayoutRequest& request) {
  Layout layout;
  if (request.flash_size < 0) return Refused(std::move(layout), LayoutError::kFlashNegative, 0);
  const auto flash_size = static_cast<uint64_t>(request.flash_size);
  if (flash_size % request.word_bytes != 0) {
    return Refused(std::move(layout), LayoutError::kFlashNotWords, 0);
  }
  if (flash_size > kLargestFlash) return Refused(std::move(layout), LayoutError::kFlashTooLarge, 0);
  if (request.image_size < 0) return Refused(std::move(layout), LayoutError::kImageNegative, 0);
  if (static_cast<uint64_t>(request.image_size) > request.input_size) {
    return Refused(std::move(layout), LayoutError::kImageLargerThanFile, 0);
  }
  // Every file as a piece, in command-line order, before the overlap check.
  std::vector<FlashPiece> placed(request.added.size() + 1);
  for (size_t file = 0; file < placed.size(); ++file) {
    const LayoutError error = PlaceFile(request, file, flash_size, placed[file]);
    if (error != LayoutError::kNone) return Refused(std::move(layout), error, file);
    if (file == 0) layout.input_address = placed[0].address;
  }
  return OrderPieces(std::move(layout), placed, request.word_bytes);
}

Layout PlaceAddressed(Layout layout, const std::vector<FlashPiece>& addressed, uint64_t base,
                      uint64_t flash_size, bool fill, uint32_t word_bytes) {
  std::vector<FlashPiece> sorted = std::move(layout.pieces);
  layout.pieces.clear();
  for (const FlashPiece& given : addressed) {
    if (given.length == 0) continue;
    if (given.address < base) {
      return RefusedPiece(std::move(layout), LayoutError::kBelowBase, given, given.address);
    }
    const uint64_t at = given.address - base;
    if (at >= flash_size || given.length > flash_size - at) {
      // The first byte past the end, as the file gives its address.
      const uint64_t past = at >= flash_size ? given.address : base + flash_size;
      return RefusedPiece(std::move(layout), LayoutError::kPastFlashEnd, given, past);
    }
    FlashPiece placed = given;
    placed.address = at;
    sorted.push_back(placed);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FlashPiece& a, const FlashPiece& b) { return a.address < b.address; });
  layout = JudgeBytesGivenTwice(std::move(layout), sorted);
  if (layout.error == LayoutError::kNone && !fill) {
    layout = JudgePartWords(std::move(layout), sorted, word_bytes);
  }
  if (layout.error == LayoutError::kNone) layout.pieces = std::move(sorted);
  return layout;
}

uint64_t HighestPlacedEnd(const LayoutRequest& request, const std::vector<FlashPiece>& addressed,
                          uint64_t base) {
  // Ends past 2^64 saturate: the flash size made of them is refused as too large.
  const auto end_of = [](uint64_t address, uint64_t length) {
    return length > UINT64_MAX - address ? UINT64_MAX : address + length;
  };
  uint64_t end = 0;
  for (const AddedFile& added : request.added) {
    if (added.size > 0) end = std::max(end, end_of(added.address, added.size));
  }
  for (const FlashPiece& piece : addressed) {
    if (piece.address >= base) end = std::max(end, end_of(piece.address - base, piece.length));
  }
  return end;
}

}  // namespace wadrix
