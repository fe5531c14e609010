#include "convert/layout.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "convert/flash_limits.h"

namespace wadrix {
namespace {

// Bytes the file's words take: its length rounded up to whole words. Only
// called on lengths up to kLargestFlash, which cannot overflow.
uint64_t WordBytes(uint64_t length) { return (length + 3) / 4 * 4; }

// The layout so far, with the error that ends it.
Layout WithError(Layout layout, LayoutError error, size_t file, size_t other_file = 0) {
  layout.error = error;
  layout.file = file;
  layout.other_file = other_file;
  return layout;
}

// The first rule the flash and image sizes break; kNone when none.
LayoutError JudgeSizes(const LayoutRequest& request) {
  if (request.flash_size < 0) return LayoutError::kFlashNegative;
  if (request.flash_size % 4 != 0) return LayoutError::kFlashNotWords;
  if (static_cast<uint64_t>(request.flash_size) > kLargestFlash) return LayoutError::kFlashTooLarge;
  if (request.image_size < 0) return LayoutError::kImageNegative;
  if (static_cast<uint64_t>(request.image_size) > request.input_size) {
    return LayoutError::kImageLargerThanFile;
  }
  return LayoutError::kNone;
}

// Places one file (0 the input, i the i-th added file) in a flash whose sizes
// are judged; the first rule its place breaks, or kNone.
LayoutError PlaceFile(const LayoutRequest& request, size_t file, FlashPiece& piece) {
  const auto flash_size = static_cast<uint64_t>(request.flash_size);
  const auto image_size = static_cast<uint64_t>(request.image_size);
  piece = FlashPiece{file, 0, 0, 0};
  if (file == 0) {
    piece.file_offset = request.input_size - image_size;
    piece.length = image_size;
  } else {
    piece.length = request.added[file - 1].size;
    piece.address = request.added[file - 1].address;
  }
  const bool at_top = file == 0 && !request.input_address;
  if (file == 0 && request.input_address) piece.address = *request.input_address;
  if (piece.address % 4 != 0) return LayoutError::kAddressNotWords;
  if (piece.length % 4 != 0 && !request.fill) return LayoutError::kPartialWordWithoutFill;
  if (at_top) {
    // Without an address the input's last word is the flash's last word.
    if (piece.length > flash_size) return LayoutError::kDoesNotFit;
    piece.address = flash_size - WordBytes(piece.length);
  } else if (piece.address > flash_size || piece.length > flash_size - piece.address) {
    // The room left above the address is whole words, so a length that
    // fits in it fits with its last word rounded up too.
    return LayoutError::kPastFlash;
  }
  return LayoutError::kNone;
}

// The first file on the command line that shares a word with an earlier one,
// and the earliest of those.
struct Overlap {
  size_t file;
  size_t earlier;
};

// Sorts the placed files by address into `sorted`, leaving out files of 0
// bytes, which hold no word; the first overlap instead, when two share a word.
std::optional<Overlap> SortByAddress(const std::vector<FlashPiece>& placed,
                                     std::vector<FlashPiece>& sorted) {
  // The files already judged, by address: they share no word, so the ones a
  // new file overlaps are consecutive here.
  std::map<uint64_t, size_t> by_address;  // first byte address -> index into placed
  for (size_t file = 0; file < placed.size(); ++file) {
    const FlashPiece& piece = placed[file];
    if (piece.length == 0) continue;
    const uint64_t end = piece.address + WordBytes(piece.length);
    auto it = by_address.lower_bound(piece.address);
    if (it != by_address.begin()) {
      const FlashPiece& before = placed[std::prev(it)->second];
      if (before.address + WordBytes(before.length) > piece.address) it = std::prev(it);
    }
    size_t earliest = placed.size();
    for (; it != by_address.end() && it->first < end; ++it) {
      earliest = std::min(earliest, it->second);
    }
    if (earliest != placed.size()) return Overlap{file, earliest};
    by_address.emplace(piece.address, file);
  }
  for (const auto& [address, file] : by_address) sorted.push_back(placed[file]);
  return std::nullopt;
}

}  // namespace

Layout ComputeLayout(const LayoutRequest& request) {
  Layout layout;
  if (const LayoutError error = JudgeSizes(request); error != LayoutError::kNone) {
    return WithError(std::move(layout), error, 0);
  }
  // Every file as a piece, in command-line order, before the overlap check.
  std::vector<FlashPiece> placed;
  placed.reserve(request.added.size() + 1);
  for (size_t file = 0; file <= request.added.size(); ++file) {
    FlashPiece piece{};
    if (const LayoutError error = PlaceFile(request, file, piece); error != LayoutError::kNone) {
      return WithError(std::move(layout), error, file);
    }
    if (file == 0) layout.input_address = piece.address;
    placed.push_back(piece);
  }
  if (const std::optional<Overlap> overlap = SortByAddress(placed, layout.pieces)) {
    return WithError(std::move(layout), LayoutError::kOverlap, overlap->file, overlap->earlier);
  }
  return layout;
}

}  // namespace wadrix
