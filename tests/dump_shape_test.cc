/*
 * Checks JudgeShape, which tests a shape (word width, lane count, bytes per lane) against a flash
 * size and the file pieces placed in it. It also checks PartBytesBelow and FlashSizeStep against
 * counts made byte by byte. A table of named cases covers accepted layouts, each unsupported shape
 * value, sizes that do not split, and words of a part that are only partly covered. A random test
 * marks each flash byte with the file that owns it and deals the bytes to parts. It then requires
 * a refusal exactly when some part's word is partly covered.
 */
#include "convert/dump_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using wadrix::ByteOrder;
using wadrix::DumpShape;
using wadrix::FlashPiece;
using wadrix::JudgeShape;
using wadrix::ShapeFault;
using wadrix::ShapeJudgement;

std::string Describe(const DumpShape& shape) {
  return "words of " + std::to_string(shape.word_bytes) + ", " + std::to_string(shape.lanes) +
         " lanes of " + std::to_string(shape.lane_bytes) + " bytes";
}

// Judgements are compared through this string, so two match only when fault, value, multiple,
// part, word and file all agree. A field a case leaves unset must equal what JudgeShape returns
// there.
std::string Describe(const ShapeJudgement& j) {
  return "fault " + std::to_string(static_cast<int>(j.fault)) + " value " +
         std::to_string(j.value) + " multiple " + std::to_string(j.multiple) + " part " +
         std::to_string(j.part) + " word " + std::to_string(j.word) + " file " +
         std::to_string(j.file);
}

// The byte order is always little. With the defaults the shape is one part made of one-byte
// groups.
DumpShape Shape(uint32_t word_bytes, uint32_t lanes = 1, uint32_t lane_bytes = 1) {
  return {word_bytes, ByteOrder::kLittle, lanes, lane_bytes};
}

// For the size faults, value is the size that fails and multiple is what it must be a whole number
// of. For example, 12 bytes in two lanes gives parts of 6, which is not whole 4-byte words: value
// 6, multiple 4.
ShapeJudgement Fault(ShapeFault fault, uint64_t value, uint64_t multiple = 0) {
  ShapeJudgement j;
  j.fault = fault;
  j.value = value;
  j.multiple = multiple;
  return j;
}

// part and word give the part and the word's index within it; file is a file with bytes in that
// word.
ShapeJudgement PartlyCovered(uint32_t part, uint64_t word, size_t file) {
  ShapeJudgement j;
  j.fault = ShapeFault::kPartWordPartlyCovered;
  j.part = part;
  j.word = word;
  j.file = file;
  return j;
}

struct JudgeCase {
  const char* name;
  DumpShape shape;
  uint64_t flash_size;
  std::vector<FlashPiece> pieces;  // {file, file_offset, length, address}
  bool fill;
  ShapeJudgement want;
};

// Worked example, "a file that begins inside the parts' words": with two lanes of one byte, flash
// byte a goes to part a % 2 at index a / 2. So bytes 12..15 fill indexes 6 and 7 of both parts,
// half of each part's word 1, and file 3 is reported in part 0, word 1.
std::vector<JudgeCase> JudgeCases() {
  const ShapeJudgement ok;
  // Worked example, "the lowest flash address...": with four one-byte lanes, file 0's bytes 2 and
  // 3 half fill word 0 of parts 2 and 3. File 1's bytes 8 and 9 half fill word 1 of parts 0 and 1.
  // The word holding flash byte 2 is reported, so the result is part 2, not part 0.
  return {
      // Accepted.
      {"the IK dump", Shape(4), 64, {{0, 0, 64, 0}}, false, ok},
      {"bytes, an odd flash", Shape(1), 7, {{0, 0, 3, 1}}, false, ok},
      {"dual quad SPI: 8 bytes make a word of each part",
       Shape(4, 2, 1),
       16,
       {{0, 0, 8, 8}},
       false,
       ok},
      {"two x16 parts on a 32-bit bus", Shape(4, 2, 2), 32, {{0, 0, 16, 16}}, false, ok},
      {"two files meet inside each part's words",
       Shape(4, 2, 1),
       16,
       {{0, 0, 4, 0}, {1, 0, 4, 4}},
       false,
       ok},
      {"files apart in the flash whose bytes meet in each part",
       Shape(4, 4, 2),
       16,
       {{0, 0, 4, 0}, {1, 0, 4, 8}},
       false,
       ok},
      {"words no wider than the groups are never split",
       Shape(2, 2, 8),
       32,
       {{0, 0, 2, 6}, {1, 0, 2, 10}},
       false,
       ok},
      {"a partly covered word with a fill byte", Shape(4, 2, 1), 16, {{0, 0, 4, 4}}, true, ok},
      {"one lane ignores the lane bytes", Shape(4, 1, 8), 12, {{0, 0, 4, 0}}, false, ok},
      {"the largest shape", Shape(16, 8, 8), 256, {{0, 0, 128, 128}}, false, ok},
      {"a flash of 0 bytes", Shape(16, 8, 8), 0, {}, false, ok},
      // The shape's own values.
      {"3-byte words", Shape(3), 12, {}, true, Fault(ShapeFault::kWordBytesUnsupported, 3)},
      {"0-byte words", Shape(0), 12, {}, true, Fault(ShapeFault::kWordBytesUnsupported, 0)},
      {"32-byte words", Shape(32), 64, {}, true, Fault(ShapeFault::kWordBytesUnsupported, 32)},
      {"0 lanes", Shape(4, 0), 16, {}, true, Fault(ShapeFault::kLanesUnsupported, 0)},
      {"3 lanes", Shape(4, 3), 24, {}, true, Fault(ShapeFault::kLanesUnsupported, 3)},
      {"16 lanes", Shape(4, 16), 64, {}, true, Fault(ShapeFault::kLanesUnsupported, 16)},
      {"lanes of 16 bytes",
       Shape(4, 2, 16),
       64,
       {},
       true,
       Fault(ShapeFault::kLaneBytesUnsupported, 16)},
      {"lanes of 0 bytes, even with one lane",
       Shape(4, 1, 0),
       16,
       {},
       true,
       Fault(ShapeFault::kLaneBytesUnsupported, 0)},
      // Sizes that do not split.
      {"a flash that is not whole rows of groups",
       Shape(1, 2, 2),
       6,
       {},
       true,
       Fault(ShapeFault::kFlashNotLaneGroups, 6, 4)},
      {"parts that are not whole words",
       Shape(4, 2, 1),
       12,
       {},
       true,
       Fault(ShapeFault::kPartNotWords, 6, 4)},
      {"parts of 24 bytes in 16-byte words",
       Shape(16, 4, 8),
       96,
       {},
       true,
       Fault(ShapeFault::kPartNotWords, 24, 16)},
      {"groups judged before words",
       Shape(8, 8, 8),
       72,
       {},
       true,
       Fault(ShapeFault::kFlashNotLaneGroups, 72, 64)},
      // Words of a part covered only partly, without a fill byte.
      {"one 32-bit word split over two parts",
       Shape(4, 2, 1),
       16,
       {{0, 0, 4, 0}},
       false,
       PartlyCovered(0, 0, 0)},
      {"a file that begins inside the parts' words",
       Shape(4, 2, 1),
       16,
       {{3, 0, 4, 12}},
       false,
       PartlyCovered(0, 1, 3)},
      {"the lowest flash address is reported, not the lowest part",
       Shape(2, 4, 1),
       16,
       {{0, 0, 2, 2}, {1, 0, 2, 8}},
       false,
       PartlyCovered(2, 0, 0)},
      {"the end of a run of files that meet",
       Shape(8, 2, 2),
       64,
       {{0, 0, 8, 0}, {1, 0, 8, 8}, {2, 0, 8, 16}},
       false,
       PartlyCovered(0, 1, 2)},
      {"a gap between two files inside a part's word",
       Shape(4, 4, 2),
       16,
       {{0, 0, 4, 0}, {1, 0, 4, 12}},
       false,
       PartlyCovered(0, 0, 0)},
  };
}

// The shape goes in the trace because several cases use the same shape with different pieces.
TEST(JudgeShapeTest, AcceptsAndRefuses) {
  for (const JudgeCase& c : JudgeCases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + Describe(c.shape));
    EXPECT_EQ(Describe(JudgeShape(c.shape, c.flash_size, c.pieces, c.fill)), Describe(c.want));
  }
}

// Part p's bytes below a flash address, counted one flash byte at a time.
TEST(JudgeShapeTest, PartBytesBelowCountsThePartsBytes) {
  // group is lane_bytes only when there is more than one lane, as in the accepted case where one
  // lane ignores lane bytes. Addresses run to 3 * 64 + 5, which is three full rows of the widest
  // group (8 lanes of 8 bytes) and part of a fourth.
  for (const uint32_t lanes : {1u, 2u, 4u, 8u}) {
    for (const uint32_t lane_bytes : {1u, 2u, 4u, 8u}) {
      const DumpShape shape = Shape(4, lanes, lane_bytes);
      const uint32_t group = lanes > 1 ? lane_bytes : 1;
      for (uint32_t part = 0; part < lanes; ++part) {
        uint64_t below = 0;
        for (uint64_t address = 0; address < 3 * 64 + 5; ++address) {
          // below is checked before address is counted, so it counts the part's bytes strictly
          // below address. With two lanes of 2 bytes, part 1 holds bytes 2 and 3, so it has 0
          // bytes below 2 and 2 bytes below 6.
          ASSERT_EQ(wadrix::PartBytesBelow(shape, part, address), below)
              << Describe(shape) << ", part " << part << ", address " << address;
          if (address / group % lanes == part) ++below;
        }
      }
    }
  }
}

TEST(JudgeShapeTest, FlashSizeStepIsTheSmallestSizeThatSplits) {
  for (const uint32_t word : {1u, 2u, 4u, 8u, 16u}) {
    for (const uint32_t lanes : {1u, 2u, 4u, 8u}) {
      for (const uint32_t lane_bytes : {1u, 2u, 4u, 8u}) {
        const DumpShape shape = Shape(word, lanes, lane_bytes);
        uint64_t smallest = 1;
        while (JudgeShape(shape, smallest, {}, true).fault != ShapeFault::kNone) ++smallest;
        EXPECT_EQ(wadrix::FlashSizeStep(shape), smallest) << Describe(shape);
      }
    }
  }
}

// Random layouts of small flashes in random shapes: the judge refuses a
// layout without a fill byte exactly when some word of some part holds
// bytes of the files and bytes of none, as marked byte by byte here, and
// names such a word and a file with bytes in it.
TEST(JudgeShapeTest, RefusesExactlyThePartlyCoveredWords) {
  // A fixed seed makes a failing round the same on every run.
  std::mt19937_64 random(20261212);
  const auto pick = [&](uint64_t n) { return random() % n; };
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    // All values are powers of two: words of 1 to 16 bytes, and 1 to 8 lanes of 1 to 8 bytes.
    // These are all within the accepted ranges, so only partial coverage can refuse.
    const DumpShape shape = Shape(1u << pick(5), 1u << pick(4), 1u << pick(4));
    const uint64_t step = wadrix::FlashSizeStep(shape);
    // One to four steps. The size checks pass, and the flash is whole words, since each part is.
    const uint64_t flash_size = step * (1 + pick(4));
    // Pieces in whole words of the flash, as a layout without fill has them.
    std::vector<FlashPiece> pieces;
    std::vector<int> owner(flash_size, -1);
    // Pieces start and end on the flash's word boundaries, cut only at the flash's end. The loop's
    // step adds one to three words after each piece, so no two pieces meet.
    for (uint64_t at = 0; at < flash_size; at += shape.word_bytes * (1 + pick(3))) {
      if (pick(2) == 0) continue;
      const uint64_t length = std::min<uint64_t>(shape.word_bytes * (1 + pick(4)), flash_size - at);
      pieces.push_back({pieces.size(), 0, length, at});
      for (uint64_t b = at; b < at + length; ++b) owner[b] = static_cast<int>(pieces.size() - 1);
      at += length;
    }
    const ShapeJudgement judged = JudgeShape(shape, flash_size, pieces, false);
    // Each part's words, by the flash bytes dealt to it.
    const uint32_t group = shape.lanes > 1 ? shape.lane_bytes : 1;
    std::vector<std::vector<int>> parts(shape.lanes);
    for (uint64_t b = 0; b < flash_size; ++b) parts[b / group % shape.lanes].push_back(owner[b]);
    bool any_split = false;
    for (uint32_t p = 0; p < shape.lanes; ++p) {
      // Each part is whole words because the size checks passed, so b never runs past the part's
      // end.
      for (size_t w = 0; w < parts[p].size(); w += shape.word_bytes) {
        int covered = 0;
        bool holds_file = false;
        for (size_t b = w; b < w + shape.word_bytes; ++b) {
          covered += parts[p][b] >= 0;
          holds_file = holds_file || parts[p][b] == static_cast<int>(judged.file);
        }
        // A 4-byte word with 2 owned bytes is split; one with 0 or 4 is not.
        const bool split = covered != 0 && covered != static_cast<int>(shape.word_bytes);
        any_split = any_split || split;
        // holds_file is only relied on for the word the judgement names. For any other word,
        // judged.file may match nothing.
        if (judged.fault == ShapeFault::kPartWordPartlyCovered && judged.part == p &&
            judged.word == w / shape.word_bytes) {
          ASSERT_TRUE(split && holds_file) << Describe(shape) << ": " << Describe(judged);
        }
      }
    }
    ASSERT_EQ(judged.fault == ShapeFault::kPartWordPartlyCovered, any_split)
        << Describe(shape) << ", flash " << flash_size << ": " << Describe(judged);
    ASSERT_TRUE(judged.fault == ShapeFault::kNone ||
                judged.fault == ShapeFault::kPartWordPartlyCovered);
    refused += any_split;
    // A fill byte completes every word.
    ASSERT_EQ(JudgeShape(shape, flash_size, pieces, true).fault, ShapeFault::kNone);
  }
  // Both outcomes must be common, so that refusal and acceptance are each checked thousands of
  // times out of 20000 rounds.
  EXPECT_GT(refused, 1000);
  EXPECT_LT(refused, 19000);
}

}  // namespace
