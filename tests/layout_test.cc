/*
 * Checks ComputeLayout, which places an input file's image and any added files in a flash made of
 * words, and PlaceAddressed, which places addressed pieces byte by byte above a base. Hand-written
 * rows give accepted layouts and errors, each error with the file it names. OracleLayout works the
 * same rules out separately, word by word. It is first checked against the small rows, then
 * compared with ComputeLayout on 40000 seeded random requests. Layouts are compared through a text
 * rendering, so a mismatch prints both sides in full.
 */
#include "convert/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/enum_names.h"

namespace {

using wadrix::AddedFile;
using wadrix::ComputeLayout;
using wadrix::FlashPiece;
using wadrix::Layout;
using wadrix::LayoutError;
using wadrix::LayoutRequest;

// Sums such as a word index plus a word count, or a length plus word_bytes - 1, are taken in this
// type so that inputs near 2^64 cannot wrap. `__extension__` stops pedantic builds from rejecting
// the non-standard type.
__extension__ typedef unsigned __int128 Wide;  // no sum of two 64-bit values overflows it

// Used for the flash limit: exactly 4 GiB is accepted, and anything above it is kFlashTooLarge.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Builds a one-line account of a request for traces and failure messages, for example "flash 64,
// image 4 of 4, add 8@48, words of 4". The " at" part appears only when an input address is given.
std::string Describe(const LayoutRequest& r) {
  std::string text = "flash " + std::to_string(r.flash_size) + ", image " +
                     std::to_string(r.image_size) + " of " + std::to_string(r.input_size);
  if (r.input_address) text += " at " + std::to_string(*r.input_address);
  for (const AddedFile& a : r.added) {
    text += ", add " + std::to_string(a.size) + "@" + std::to_string(a.address);
  }
  return text + (r.fill ? ", fill" : "") + ", words of " + std::to_string(r.word_bytes);
}

// The same rules worked out another way: sizes and ends in 128 bits, and each
// word of the flash marked with the file that holds it, in a map so that a
// 4 GiB flash costs no more than the words the files hold. Only for requests
// whose files are small.
Layout OracleLayout(const LayoutRequest& r) {
  // Collects input_address and the pieces as the files are placed. fail() reuses it, so an error
  // keeps any input address already set.
  Layout want;
  const Wide wb = r.word_bytes;
  // Records the error and the files it names, drops every piece and returns a copy. input_address
  // is left as set. For example, a 4-byte input at the top of 64 bytes is placed at 60 before file
  // 2's bad address is found, so that row expects 60.
  const auto fail = [&](LayoutError error, size_t file, size_t other = 0) {
    want.error = error;
    want.file = file;
    want.other_file = other;
    want.pieces.clear();
    return want;
  };
  // The flash rules come first, then the image rules, in this order. So a request with both a
  // negative flash and a negative image reports kFlashNegative.
  if (r.flash_size < 0) return fail(LayoutError::kFlashNegative, 0);
  if (static_cast<Wide>(r.flash_size) % wb != 0) return fail(LayoutError::kFlashNotWords, 0);
  if (r.flash_size > int64_t{4} * static_cast<int64_t>(kGiB)) {
    return fail(LayoutError::kFlashTooLarge, 0);
  }
  if (r.image_size < 0) return fail(LayoutError::kImageNegative, 0);
  // The image size is already known to be non-negative here, so widening it compares it with the
  // unsigned input size without any sign mix-up.
  if (static_cast<Wide>(r.image_size) > r.input_size) {
    return fail(LayoutError::kImageLargerThanFile, 0);
  }
  const Wide flash_words = static_cast<Wide>(r.flash_size) / wb;
  // A file's extent in whole words, kept next to the piece reported for it. Both are indexed by
  // file number, because each file either pushes one entry or ends the function.
  struct Placed {
    Wide first_word, word_count;
    FlashPiece piece;
  };
  std::vector<Placed> placed;
  // File 0 is the input's image, and file k is added[k - 1]. Hence the loop runs up to and
  // including added.size().
  for (size_t file = 0; file <= r.added.size(); ++file) {
    const uint64_t length =
        file == 0 ? static_cast<uint64_t>(r.image_size) : r.added[file - 1].size;
    // Rounds up to whole words: 100003 bytes in 4-byte words gives 25001 words, which is 100004
    // bytes.
    const Wide word_count = (static_cast<Wide>(length) + wb - 1) / wb;
    Wide address = 0;
    if (file > 0) {
      address = r.added[file - 1].address;
    } else if (r.input_address) {
      address = *r.input_address;
    } else {
      // With no --at, the image ends at the top of the flash. Clamping word_count keeps the
      // subtraction from going below zero; an image that is too big is refused just below. An
      // empty image lands at flash_size itself, as in the row that expects Pieces(64, {}).
      address = (flash_words - std::min(word_count, flash_words)) * wb;
    }
    // The checks for one file run in a fixed order: address alignment, then a partial word without
    // fill, then the fit at the top, then the end of the flash.
    if (address % wb != 0) return fail(LayoutError::kAddressNotWords, file);
    if (length % wb != 0 && !r.fill) return fail(LayoutError::kPartialWordWithoutFill, file);
    // kDoesNotFit applies only to an image placed at the top. An image that overruns from a given
    // --at address is kPastFlash instead.
    if (file == 0 && !r.input_address && word_count > flash_words) {
      return fail(LayoutError::kDoesNotFit, file);
    }
    // A word count of zero still needs its address inside the flash. For a 64-byte flash with
    // 4-byte words, a 0-byte file at 64 passes (16 + 0 is not above 16), but one at 68 fails (17 >
    // 16).
    if (address / wb + word_count > flash_words) return fail(LayoutError::kPastFlash, file);
    // The image is the last image_size bytes of the input. For example, a 256 KiB input with a 128
    // KiB image starts reading at offset 128 KiB.
    const uint64_t file_offset = file == 0 ? r.input_size - static_cast<uint64_t>(r.image_size) : 0;
    placed.push_back({address / wb, word_count,
                      FlashPiece{file, file_offset, length, static_cast<uint64_t>(address)}});
    // Recorded as soon as the image is placed, so errors about later files still carry it.
    if (file == 0) want.input_address = static_cast<uint64_t>(address);
  }
  std::map<Wide, size_t> owner;  // word -> file
  for (const Placed& p : placed) {
    // Finds the lowest-numbered earlier file that shares a word with this one. Files are taken in
    // number order, so the first file that overlaps is the one reported. In the row with files at
    // 0, 32, 40, 32 and 4, file 3 meets files 1 and 2 and names 1; file 4 is never reached.
    std::optional<size_t> earliest;
    for (Wide w = p.first_word; w < p.first_word + p.word_count; ++w) {
      const auto it = owner.find(w);
      if (it != owner.end() && (!earliest || it->second < *earliest)) earliest = it->second;
    }
    // Overlaps are judged only after every file has passed the placement rules. So a later file
    // past the flash is reported before an earlier overlap.
    if (earliest) return fail(LayoutError::kOverlap, p.piece.file, *earliest);
    for (Wide w = p.first_word; w < p.first_word + p.word_count; ++w) owner[w] = p.piece.file;
  }
  // Pieces in the order the marked words come in.
  for (const auto& [word, file] : owner) {
    // The map walks words in ascending order, and no two files share a word, so each file that
    // owns words yields exactly one piece, in address order. A 0-byte file owns no word and is
    // left out.
    if (want.pieces.empty() || want.pieces.back().file != file) {
      want.pieces.push_back(placed[file].piece);
    }
  }
  return want;
}

// Compares by rendering each layout as text: the error's name, the file, the other file, the input
// address, and the file, offset, length and address of each piece. Any other field of a layout or
// piece plays no part in the comparison.
testing::AssertionResult SameLayout(const Layout& got, const Layout& want) {
  const auto text = [](const Layout& l) {
    std::string s = std::string("error ") + wadrix::NameOf(l.error) + " file " +
                    std::to_string(l.file) + " other " + std::to_string(l.other_file) +
                    " input at " + std::to_string(l.input_address) + " pieces";
    for (const FlashPiece& p : l.pieces) {
      s += " {" + std::to_string(p.file) + " " + std::to_string(p.file_offset) + " " +
           std::to_string(p.length) + " " + std::to_string(p.address) + "}";
    }
    return s;
  };
  if (text(got) == text(want)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got  " << text(got) << "\nwant " << text(want);
}

struct LayoutCase {
  const char* name;
  LayoutRequest request;
  Layout want;
};

// The expected result of a failed request: an error with the files it names, no pieces, and the
// input address set before the failure.
Layout Error(LayoutError error, size_t file, size_t other = 0, uint64_t input_address = 0) {
  Layout layout;
  layout.error = error;
  layout.file = file;
  layout.other_file = other;
  layout.input_address = input_address;
  return layout;
}

// The expected result of an accepted request. The error is left at the Layout default.
Layout Pieces(uint64_t input_address, std::vector<FlashPiece> pieces) {
  Layout layout;
  layout.input_address = input_address;
  layout.pieces = std::move(pieces);
  return layout;
}

// An empty optional: no --at, so the image is placed to end at the top of the flash.
const std::optional<uint64_t> kTop;

// (Built by a function: GCC 12 warns wrongly about the vector in a braced row.)
LayoutRequest Request(int64_t flash_size, int64_t image_size, uint64_t input_size,
                      std::optional<uint64_t> input_address, std::vector<AddedFile> added,
                      bool fill, uint32_t word_bytes = 4) {
  // The arguments follow the field order of LayoutRequest. word_bytes defaults to 4.
  return {flash_size, image_size, input_size, input_address, std::move(added), fill, word_bytes};
}  // no --at: the input ends at the top of the flash

// Shared by the hand-written test and the oracle's own check, which skips the rows with files too
// large for it.
std::vector<LayoutCase> LayoutCases() {
  return {
      // Accepted layouts.
      {"the last 128 KiB of a 256 KiB input at the top of 4 MiB",
       Request(4 << 20, 128 << 10, 256 << 10, kTop, {}, false),
       Pieces(0x3e0000, {{0, 128 << 10, 128 << 10, 0x3e0000}})},
      {"--at 0", Request(32 << 20, 1 << 20, 1 << 20, 0, {}, false),
       Pieces(0, {{0, 0, 1 << 20, 0}})},
      {"a 100003-byte firmware at the top, its last word filled",
       Request(1 << 20, 100003, 100003, kTop, {}, true),
       Pieces(1048576 - 100004, {{0, 0, 100003, 1048576 - 100004}})},
      {"two added files below the input, given in descending address order",
       Request(64 << 10, 4096, 4096, kTop, {{8, 0x1000}, {4096, 0}}, false),
       Pieces(60 << 10, {{2, 0, 4096, 0}, {1, 0, 8, 0x1000}, {0, 0, 4096, 60 << 10}})},
      {"files end to end, partial words filled", Request(64, 5, 5, 0, {{7, 8}, {4, 16}}, true),
       Pieces(0, {{0, 0, 5, 0}, {1, 0, 7, 8}, {2, 0, 4, 16}})},
      {"0-byte files share no word and are left out",
       Request(64, 16, 16, 0, {{0, 4}, {0, 64}}, false), Pieces(0, {{0, 0, 16, 0}})},
      {"a partial word that fills the flash to its last byte", Request(64, 61, 61, kTop, {}, true),
       Pieces(0, {{0, 0, 61, 0}})},
      {"an empty image at the top is left out", Request(64, 0, 10, kTop, {}, false),
       Pieces(64, {})},
      {"a flash of 0 bytes", Request(0, 0, 0, kTop, {{0, 0}}, true), Pieces(0, {})},
      {"4 GiB flash, input at the top", Request(int64_t{4} << 30, 4, 4, kTop, {{8, 0}}, false),
       Pieces((uint64_t{4} << 30) - 4, {{1, 0, 8, 0}, {0, 0, 4, (uint64_t{4} << 30) - 4}})},
      {"4 GiB flash, a file up to its last byte",
       Request(int64_t{4} << 30, 4, 4, 0, {{(uint64_t{4} << 30) - 4, 4}}, false),
       Pieces(0, {{0, 0, 4, 0}, {1, 0, (uint64_t{4} << 30) - 4, 4}})},
      // Errors, each with the file it is about.
      {"negative flash", Request(-4, 0, 0, kTop, {}, false), Error(LayoutError::kFlashNegative, 0)},
      {"flash not in words", Request(6, 0, 0, kTop, {}, false),
       Error(LayoutError::kFlashNotWords, 0)},
      {"flash over 4 GiB", Request((int64_t{4} << 30) + 4, 0, 0, kTop, {}, false),
       Error(LayoutError::kFlashTooLarge, 0)},
      {"negative image", Request(64, -4, 8, kTop, {}, false),
       Error(LayoutError::kImageNegative, 0)},
      {"image larger than the input", Request(64, 12, 8, kTop, {}, false),
       Error(LayoutError::kImageLargerThanFile, 0)},
      {"--at not in words", Request(64, 4, 4, 2, {}, false),
       Error(LayoutError::kAddressNotWords, 0)},
      {"an added file's address not in words", Request(64, 4, 4, kTop, {{4, 0}, {4, 6}}, false),
       Error(LayoutError::kAddressNotWords, 2, 0, 60)},
      {"100003 bytes without fill", Request(1 << 20, 100003, 100003, kTop, {}, false),
       Error(LayoutError::kPartialWordWithoutFill, 0)},
      {"an added file of 5 bytes without fill", Request(64, 4, 4, 0, {{5, 8}}, false),
       Error(LayoutError::kPartialWordWithoutFill, 1)},
      {"input larger than the flash by a byte", Request(64, 65, 70, kTop, {}, true),
       Error(LayoutError::kDoesNotFit, 0)},
      {"input past the flash from --at", Request(64, 8, 8, 60, {}, false),
       Error(LayoutError::kPastFlash, 0)},
      {"partial last word past the flash", Request(64, 4, 4, 0, {{5, 56}, {5, 60}}, true),
       Error(LayoutError::kPastFlash, 2, 0, 0)},
      {"a 0-byte file past the flash", Request(64, 4, 4, 0, {{0, 68}}, false),
       Error(LayoutError::kPastFlash, 1, 0, 0)},
      {"1 MiB at 0x1f80000 in 32 MiB", Request(32 << 20, 1 << 20, 1 << 20, 0x1f80000, {}, false),
       Error(LayoutError::kPastFlash, 0)},
      {"partial word overlaps the next file", Request(64, 4, 4, 0, {{5, 8}, {4, 12}}, true),
       Error(LayoutError::kOverlap, 2, 1, 0)},
      {"the first file that overlaps is reported, with the earliest it overlaps",
       Request(64, 8, 8, 0, {{8, 32}, {8, 40}, {16, 32}, {4, 4}}, false),
       Error(LayoutError::kOverlap, 3, 1, 0)},
      {"an added file over the input at the top",
       Request(64, 8, 8, kTop, {{8, 48}, {4, 60}}, false), Error(LayoutError::kOverlap, 2, 0, 56)},
      // Rules are judged in order: a later rule's error does not hide an earlier one.
      {"past the flash before a later file's address",
       Request(64, 4, 4, 0, {{8, 60}, {4, 2}}, false), Error(LayoutError::kPastFlash, 1, 0, 0)},
      {"past the flash before an overlap", Request(64, 4, 4, 0, {{4, 0}, {4, 64}}, false),
       Error(LayoutError::kPastFlash, 2, 0, 0)},
      {"flash before image", Request(-1, -1, 0, 3, {}, false),
       Error(LayoutError::kFlashNegative, 0)},
      // Numbers near 2^64, which would wrap in a plain sum.
      {"--at near 2^64", Request(64, 8, 8, UINT64_MAX - 3, {}, false),
       Error(LayoutError::kPastFlash, 0)},
      {"a file of 2^64 - 1 bytes", Request(64, 4, 4, 0, {{UINT64_MAX, 4}}, true),
       Error(LayoutError::kPastFlash, 1, 0, 0)},
      {"a file whose end would wrap to 0", Request(64, 4, 4, 0, {{8, UINT64_MAX - 7}}, false),
       Error(LayoutError::kPastFlash, 1, 0, 0)},
      {"an image of 2^63 - 1 bytes at the top", Request(64, INT64_MAX, UINT64_MAX, kTop, {}, true),
       Error(LayoutError::kDoesNotFit, 0)},
      {"an image of 2^63 - 1 bytes at 4",
       Request(int64_t{4} << 30, INT64_MAX, UINT64_MAX, 4, {}, true),
       Error(LayoutError::kPastFlash, 0)},
      // Words of other sizes: every rule counts in them.
      {"bytes: any flash size, address and length", Request(7, 3, 5, 1, {{2, 5}}, false, 1),
       Pieces(1, {{0, 2, 3, 1}, {1, 0, 2, 5}})},
      {"bytes: the input at the top ends on the flash's last byte",
       Request(7, 5, 5, kTop, {}, false, 1), Pieces(2, {{0, 0, 5, 2}})},
      {"bytes: a 4 GiB flash, the input on its last byte",
       Request(int64_t{4} << 30, 1, 1, kTop, {}, false, 1),
       Pieces((uint64_t{4} << 30) - 1, {{0, 0, 1, (uint64_t{4} << 30) - 1}})},
      {"16-bit words: --at 2 is whole words", Request(8, 2, 2, 2, {}, false, 2),
       Pieces(2, {{0, 0, 2, 2}})},
      {"16-bit words: --at 3 is not", Request(8, 2, 2, 3, {}, false, 2),
       Error(LayoutError::kAddressNotWords, 0)},
      {"16-bit words: a flash of 6 bytes", Request(6, 2, 2, 0, {}, false, 2),
       Pieces(0, {{0, 0, 2, 0}})},
      {"64-bit words: 12 bytes at the top, the last word rounded up and filled",
       Request(64, 12, 12, kTop, {}, true, 8), Pieces(48, {{0, 0, 12, 48}})},
      {"64-bit words: 12 bytes without fill", Request(64, 12, 12, kTop, {}, false, 8),
       Error(LayoutError::kPartialWordWithoutFill, 0)},
      {"64-bit words: an address of 4", Request(64, 8, 8, 4, {}, false, 8),
       Error(LayoutError::kAddressNotWords, 0)},
      {"64-bit words: a flash of 36 bytes", Request(36, 8, 8, 0, {}, false, 8),
       Error(LayoutError::kFlashNotWords, 0)},
      {"128-bit words: a partial word rounded up past the flash",
       Request(64, 16, 16, 0, {{17, 48}}, true, 16), Error(LayoutError::kPastFlash, 1, 0, 0)},
      {"128-bit words: a partial word rounded up over the next file",
       Request(64, 17, 17, 0, {{16, 16}}, true, 16), Error(LayoutError::kOverlap, 1, 0, 0)},
      {"128-bit words: files in whole words end to end",
       Request(64, 17, 17, 0, {{16, 32}, {16, 48}}, true, 16),
       Pieces(0, {{0, 0, 17, 0}, {1, 0, 16, 32}, {2, 0, 16, 48}})},
  };
}

// Every row goes to ComputeLayout. The trace names the row and spells out the request.
TEST(ComputeLayoutTest, HandWrittenLayouts) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + Describe(c.request));
    EXPECT_TRUE(SameLayout(ComputeLayout(c.request), c.want));
  }
}

// The oracle itself must agree with the rows it can work out (small files).
TEST(ComputeLayoutTest, OracleAgreesWithTheHandWrittenRows) {
  // A row counts as small when its image and each added file are under 4096 bytes. The oracle
  // marks every word in a map, so a 4 GiB file would mean about 2^30 entries. A negative image
  // size also counts as small.
  for (const LayoutCase& c : LayoutCases()) {
    bool small = c.request.image_size < 4096;
    for (const AddedFile& a : c.request.added) small = small && a.size < 4096;
    if (!small) continue;
    SCOPED_TRACE(std::string(c.name) + ": " + Describe(c.request));
    EXPECT_TRUE(SameLayout(OracleLayout(c.request), c.want));
  }
}

// Small random requests, with now and then a number that is huge, unaligned
// or negative, checked against the oracle.
TEST(ComputeLayoutTest, RandomRequestsMatchTheOracle) {
  // The fixed seed makes any failure repeat exactly.
  std::mt19937_64 random(20240601);
  // Returns a value in [0, n); n must not be zero.
  const auto pick = [&](uint64_t n) { return random() % n; };
  // One address in eight is huge: either within 7 of 2^64 - 1 or a whole word just under 4 GiB.
  // One in eight is anything from 0 to 99, often not whole words. The rest are whole words from 0
  // to 156.
  const auto address = [&]() -> uint64_t {
    switch (pick(8)) {
      case 0:
        return pick(2) ? UINT64_MAX - pick(8) : (uint64_t{4} << 30) - pick(3) * 4;
      case 1:
        return pick(100);
      default:
        return pick(40) * 4;
    }
  };
  // The errors met, kNone included. The check at the end expects the oracle's ten errors plus
  // kNone.
  std::set<LayoutError> seen;
  for (int round = 0; round < 20000; ++round) {
    LayoutRequest r{};
    // Mostly whole-word flashes of 0 to 160 bytes. One time in ten it is from -4 to 7, which can
    // be negative or not whole words. One time in ten it is 4 GiB plus 0, 4 or 8 bytes, where only
    // the first is accepted.
    switch (pick(10)) {
      case 0:
        r.flash_size = static_cast<int64_t>(pick(12)) - 4;
        break;
      case 1:
        r.flash_size = (int64_t{4} << 30) + static_cast<int64_t>(pick(3)) * 4;
        break;
      default:
        r.flash_size = static_cast<int64_t>(pick(41) * 4);
    }
    r.input_size = pick(48);
    // Ranges from -1 to input_size + 1, so that both image errors come up.
    r.image_size = static_cast<int64_t>(pick(r.input_size + 3)) - 1;
    if (pick(2)) r.input_address = address();
    const uint64_t added = pick(5);
    for (uint64_t i = 0; i < added; ++i)
      r.added.push_back({pick(6) == 0 ? 0 : pick(40), address()});
    r.fill = pick(3) != 0;
    const Layout want = OracleLayout(r);
    seen.insert(want.error);
    // ASSERT stops at the first mismatch, so one fault does not repeat across thousands of rounds.
    ASSERT_TRUE(SameLayout(ComputeLayout(r), want)) << Describe(r);
  }
  // Every rule was broken somewhere, and some requests passed them all.
  EXPECT_EQ(seen.size(), 11u);
}

// The same in words of every other size, with addresses and sizes mostly in
// whole words of that size and now and then off by a few bytes.
TEST(ComputeLayoutTest, RandomRequestsInWordsOfEachSizeMatchTheOracle) {
  std::mt19937_64 random(20240602);
  const auto pick = [&](uint64_t n) { return random() % n; };
  // Word sizes other than the 4 bytes used above.
  for (const uint32_t word : {1u, 2u, 8u, 16u}) {
    // With 1-byte words, every size and address is whole words, so only kNone, kDoesNotFit,
    // kPastFlash and kOverlap can occur. Other sizes add the three alignment errors, for 7 in all.
    std::set<LayoutError> seen;
    // Whole words, plus 0 to 2 extra bytes one time in four.
    const auto unaligned = [&](uint64_t words) { return words * word + (pick(4) ? 0 : pick(3)); };
    for (int round = 0; round < 5000; ++round) {
      LayoutRequest r{};
      r.word_bytes = word;
      // The flash here is at most 11 words plus 2 bytes. It is never negative and never above 4
      // GiB.
      r.flash_size = static_cast<int64_t>(unaligned(pick(12)));
      r.input_size = pick(6 * word);
      // Never negative and never larger than the input, so the image errors do not come up here.
      r.image_size = static_cast<int64_t>(pick(r.input_size + 1));
      if (pick(2)) r.input_address = unaligned(pick(12));
      const uint64_t added = pick(4);
      for (uint64_t i = 0; i < added; ++i) r.added.push_back({pick(3 * word), unaligned(pick(12))});
      r.fill = pick(2) != 0;
      const Layout want = OracleLayout(r);
      seen.insert(want.error);
      ASSERT_TRUE(SameLayout(ComputeLayout(r), want)) << Describe(r);
    }
    // Every rule these requests can break was broken, and some passed them all;
    // bytes are never partly covered, nor placed off a word.
    EXPECT_EQ(seen.size(), word == 1 ? 4u : 7u) << "words of " << word;
  }
}

}  // namespace

namespace {

using wadrix::PlaceAddressed;

// An addressed file's piece at its own address, from memory.
FlashPiece Addressed(size_t file, uint64_t address, uint64_t length, uint64_t place = 1) {
  // The last value is the place that PlaceAddressed carries into its error, as the place checks
  // near the end of the table test show.
  return {file, 0, length, address, wadrix::PieceSource::kMemory, nullptr, place};
}

// A layout of the raw files alone, as ComputeLayout leaves it.
Layout RawLayout(std::vector<FlashPiece> pieces) {
  Layout layout;
  layout.pieces = std::move(pieces);
  return layout;
}

// The table gives each case's raw pieces, addressed pieces, base, fill flag, and the expected
// error, address and files.
TEST(PlaceAddressedTest, JudgesPiecesByBytes) {
  const struct {
    const char* name;
    std::vector<FlashPiece> raw;
    std::vector<FlashPiece> addressed;
    uint64_t base;
    bool fill;
    LayoutError error;
    uint64_t address;
    size_t file;
    size_t other_file;
  } cases[] = {
      {"two files share a word",
       {},
       {Addressed(1, 0x102, 2), Addressed(2, 0x100, 2)},
       0x100,
       false,
       LayoutError::kNone,
       0,
       0,
       0},
      {"a byte given twice names the piece that begins first as the other",
       {},
       {Addressed(1, 0x103, 2, 7), Addressed(2, 0x100, 4, 9)},
       0x100,
       false,
       LayoutError::kByteGivenTwice,
       3,
       1,
       2},
      {"a raw file's bytes count",
       {FlashPiece{1, 0, 8, 8}},
       {Addressed(2, 15, 1)},
       0,
       true,
       LayoutError::kByteGivenTwice,
       15,
       2,
       1},
      {"a raw file's partial last word completed by a piece",
       {FlashPiece{1, 0, 6, 8}},
       {Addressed(2, 14, 2)},
       0,
       false,
       LayoutError::kNone,
       0,
       0,
       0},
      {"a word covered in part",
       {},
       {Addressed(1, 4, 4), Addressed(1, 9, 3)},
       0,
       false,
       LayoutError::kPartWordUncovered,
       8,
       1,
       0},
      {"the fill byte completes it",
       {},
       {Addressed(1, 9, 3)},
       0,
       true,
       LayoutError::kNone,
       0,
       0,
       0},
      {"below the base, as the file gives it",
       {},
       {Addressed(1, 0xff, 1)},
       0x100,
       true,
       LayoutError::kBelowBase,
       0xff,
       1,
       0},
      {"past the end, the first byte out",
       {},
       {Addressed(1, 0x13c, 8)},
       0x100,
       true,
       LayoutError::kPastFlashEnd,
       0x140,
       1,
       0},
      {"beginning at the end",
       {},
       {Addressed(1, 0x140, 1)},
       0x100,
       true,
       LayoutError::kPastFlashEnd,
       0x140,
       1,
       0},
      {"the base near the top of 64 bits",
       {},
       {Addressed(1, UINT64_MAX - 3, 4)},
       UINT64_MAX - 63,
       false,
       LayoutError::kNone,
       0,
       0,
       0},
      {"the base rules first, in command-line order",
       {},
       {Addressed(1, 0x100, 4), Addressed(1, 0x100, 4), Addressed(2, 0x10, 1)},
       0x100,
       true,
       LayoutError::kBelowBase,
       0x10,
       2,
       0},
  };
  // Every case uses a 64-byte flash. On error, address is absolute for the base and end rules but
  // counted from the base for a byte given twice: pieces at 0x103 (2 bytes) and 0x100 (4 bytes)
  // share byte 0x103, which is 3 above base 0x100. The reported file is the piece that begins
  // later; the other is the one that begins first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout = PlaceAddressed(RawLayout(c.raw), c.addressed, c.base, 64, c.fill);
    EXPECT_EQ(layout.error, c.error);
    if (c.error == LayoutError::kNone) {
      // On success, the raw and addressed pieces all come back, sorted by address and not
      // overlapping.
      EXPECT_EQ(layout.pieces.size(), c.raw.size() + c.addressed.size());
      for (size_t i = 1; i < layout.pieces.size(); ++i) {
        EXPECT_LE(layout.pieces[i - 1].address + layout.pieces[i - 1].length,
                  layout.pieces[i].address);
      }
      continue;
    }
    EXPECT_EQ(layout.address, c.address);
    EXPECT_EQ(layout.file, c.file);
    // other_file is checked only for kByteGivenTwice.
    if (c.error == LayoutError::kByteGivenTwice) {
      EXPECT_EQ(layout.other_file, c.other_file);
    }
  }
  // Places are carried to the message.
  const Layout twice =
      PlaceAddressed(Layout{}, {Addressed(1, 3, 2, 7), Addressed(2, 0, 4, 9)}, 0, 64, true);
  // Piece 1 covers bytes 3 and 4, and piece 2 covers bytes 0 to 3, so they share byte 3. The
  // reported piece 1 carries place 7, and the other, piece 2, carries 9.
  EXPECT_EQ(twice.place, 7u);
  EXPECT_EQ(twice.other_place, 9u);
}

// Random pieces against the rules worked out byte by byte.
TEST(PlaceAddressedTest, RandomPiecesMatchTheBytes) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 3000; ++trial) {
    // 0 to 64 bytes in steps of 4. The word loop below reads word + 3 and stays inside `given`
    // because the flash is a multiple of 4.
    const uint64_t flash = 4 * (random() % 17);
    // The base is 0 a third of the time, otherwise 0 to 7.
    const uint64_t base = random() % 3 == 0 ? 0 : random() % 8;
    const bool fill = random() % 2 == 0;
    std::vector<FlashPiece> pieces;
    const size_t count = 1 + random() % 4;
    for (size_t i = 0; i < count; ++i) {
      // Pieces start from 0 to 71 and are 1 to 12 bytes long, so some fall below the base or past
      // the end. Each piece's place is its index.
      pieces.push_back(Addressed(1 + i, random() % 72, 1 + random() % 12, i));
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The rules in their order: the base and the flash's end, piece by piece;
    // then the lowest byte given twice; then the lowest word covered in part.
    LayoutError error = LayoutError::kNone;
    uint64_t address = 0;
    // How many pieces give each flash byte, counted from the base.
    std::vector<int> given(flash, 0);
    // Pieces are taken in the order given, each from its lowest byte. The first byte below the
    // base or past the end stops the search, and its absolute address is reported.
    for (const FlashPiece& piece : pieces) {
      if (error != LayoutError::kNone) break;
      for (uint64_t at = piece.address; at < piece.address + piece.length; ++at) {
        if (at < base) {
          error = LayoutError::kBelowBase;
        } else if (at - base >= flash) {
          error = LayoutError::kPastFlashEnd;
        } else {
          ++given[at - base];
          continue;
        }
        address = at;
        break;
      }
    }
    // The lowest byte given more than once. Its address is counted from the base.
    for (uint64_t at = 0; error == LayoutError::kNone && at < flash; ++at) {
      if (given[at] > 1) {
        error = LayoutError::kByteGivenTwice;
        address = at;
      }
    }
    // Checked only without fill. The model uses 4-byte words: a word with one to three of its
    // bytes given is reported by its first byte.
    for (uint64_t word = 0; error == LayoutError::kNone && !fill && word < flash; word += 4) {
      const int covered = !!given[word] + !!given[word + 1] + !!given[word + 2] + !!given[word + 3];
      if (covered != 0 && covered != 4) {
        error = LayoutError::kPartWordUncovered;
        address = word;
      }
    }
    // No raw pieces, so only the addressed ones are judged.
    const Layout layout = PlaceAddressed(Layout{}, pieces, base, flash, fill);
    EXPECT_EQ(layout.error, error);
    if (error != LayoutError::kNone) {
      EXPECT_EQ(layout.address, address);
    }
  }
}

}  // namespace
