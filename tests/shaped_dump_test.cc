// The dump of a flash in every shape: words of 1 to 16 bytes in either byte
// order, and the flash split into parts, each checked against dumps built
// byte by byte here.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/flash_dump_internal.h"
#include "convert/ik_dump_internal.h"
#include "tests/test_files.h"

namespace {

using wadrix::ByteOrder;
using wadrix::DumpResult;
using wadrix::DumpShape;
using wadrix::FlashDumpResult;
using wadrix::FlashPiece;
using wadrix::internal::GroupFormatter;
using wadrix::internal::kInputBlock;
using wadrix_test::FaultyStreamState;
using wadrix_test::OpenFaultyStream;
using wadrix_test::RandomBytes;
using wadrix_test::ReadDescriptor;
using wadrix_test::SameDump;

std::string Describe(const DumpShape& shape) {
  return "words of " + std::to_string(shape.word_bytes) +
         (shape.byte_order == ByteOrder::kLittle ? " little" : " big") + ", " +
         std::to_string(shape.lanes) + " lanes of " + std::to_string(shape.lane_bytes);
}

// The dumps of the flash bytes [start, start + size), a stretch of whole rows
// of every part's words that holds `pieces`, built the plain way: the bytes
// laid out one by one, dealt to the parts one by one by their group's index,
// and each word printed a byte at a time with snprintf, its address counted
// from the stretch's first word in its part. With a fill byte every word is
// printed, without one the words whose every byte a piece gives.
std::vector<std::string> OracleParts(const std::vector<std::string>& files,
                                     const std::vector<FlashPiece>& pieces, uint64_t start,
                                     uint64_t size, std::optional<uint8_t> fill,
                                     const DumpShape& shape) {
  std::vector<unsigned char> flash(size, fill.value_or(0));
  std::vector<bool> covered(size, false);
  for (const FlashPiece& p : pieces) {
    for (uint64_t i = 0; i < p.length; ++i) {
      flash[p.address - start + i] = static_cast<unsigned char>(files[p.file][p.file_offset + i]);
      covered[p.address - start + i] = true;
    }
  }
  const uint64_t group = shape.lanes > 1 ? shape.lane_bytes : 1;
  std::vector<std::string> dumps(shape.lanes);
  for (uint32_t part = 0; part < shape.lanes; ++part) {
    std::vector<unsigned char> bytes;
    std::vector<bool> marks;
    for (uint64_t b = 0; b < size; ++b) {
      if (b / group % shape.lanes != part) continue;
      bytes.push_back(flash[b]);
      marks.push_back(covered[b]);
    }
    const uint64_t first_word = start / shape.lanes / shape.word_bytes;
    char text[8];
    for (size_t w = 0; w + shape.word_bytes <= bytes.size(); w += shape.word_bytes) {
      const auto end = marks.begin() + static_cast<std::ptrdiff_t>(w + shape.word_bytes);
      if (!fill && !std::all_of(marks.begin() + static_cast<std::ptrdiff_t>(w), end,
                                [](bool m) { return m; })) {
        continue;
      }
      char address[16];
      std::snprintf(address, sizeof address, "@%llx ",
                    static_cast<unsigned long long>(first_word + w / shape.word_bytes));
      dumps[part] += address;
      for (size_t i = 0; i < shape.word_bytes; ++i) {
        const size_t k = shape.byte_order == ByteOrder::kBig ? i : shape.word_bytes - 1 - i;
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(bytes[w + k]));
        dumps[part] += text;
      }
      dumps[part] += "\r\n";
    }
  }
  return dumps;
}

std::vector<std::string> OracleParts(const std::vector<std::string>& files,
                                     const std::vector<FlashPiece>& pieces, uint64_t flash_size,
                                     std::optional<uint8_t> fill, const DumpShape& shape) {
  return OracleParts(files, pieces, 0, flash_size, fill, shape);
}

// Which writer a test runs: the program's, or the writer of a flash in parts
// with either group formatter (which takes one lane too).
enum class Writer { kProgram, kPartsPortable, kPartsSse2 };

struct ShapedRun {
  FlashDumpResult result;
  std::vector<std::string> dumps;  // each part's
  std::vector<size_t> positions;   // where each file's stream was left
};

ShapedRun DumpShaped(const std::vector<std::string>& files, const std::vector<FlashPiece>& pieces,
                     uint64_t flash_size, std::optional<uint8_t> fill, const DumpShape& shape,
                     Writer writer = Writer::kProgram, std::vector<size_t> fail_after = {},
                     wadrix::WriteCall write_call = &::write) {
  fail_after.resize(files.size(), SIZE_MAX);
  std::vector<FaultyStreamState> states;
  for (size_t i = 0; i < files.size(); ++i) {
    states.push_back(FaultyStreamState{files[i]});
    states.back().fail_after = fail_after[i];
  }
  std::vector<FILE*> streams;
  for (FaultyStreamState& state : states) streams.push_back(OpenFaultyStream(state, "r"));
  std::vector<wadrix::OutputSink> outputs;
  for (uint32_t part = 0; part < shape.lanes; ++part) {
    outputs.push_back({memfd_create("part", MFD_CLOEXEC), write_call});
    EXPECT_GE(outputs.back().fd, 0);
  }
  const wadrix::ShapedDumpBuffers buffers = wadrix::AllocateShapedDumpBuffers();
  ShapedRun run;
  if (writer == Writer::kProgram) {
    run.result = WriteShapedFlashDump(pieces, streams.data(), flash_size, fill, shape,
                                      outputs.data(), buffers);
  } else {
    run.result = wadrix::internal::WriteParts(
        pieces, streams.data(), flash_size, fill, shape, outputs.data(), buffers,
        writer == Writer::kPartsSse2 ? GroupFormatter::kSse2 : GroupFormatter::kPortable);
  }
  for (FILE* stream : streams) std::fclose(stream);
  for (const FaultyStreamState& state : states) run.positions.push_back(state.position);
  for (const wadrix::OutputSink& output : outputs) {
    run.dumps.push_back(ReadDescriptor(output.fd));
    close(output.fd);
  }
  return run;
}

DumpShape Shape(uint32_t word_bytes, ByteOrder order, uint32_t lanes = 1, uint32_t lane_bytes = 1) {
  return {word_bytes, order, lanes, lane_bytes};
}

constexpr ByteOrder kLittle = ByteOrder::kLittle;
constexpr ByteOrder kBig = ByteOrder::kBig;

TEST(WriteShapedFlashDumpTest, WritesTheExactLinesOfEachShape) {
  const std::vector<std::string> files = {
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10",
      std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8)};
  struct Case {
    const char* name;
    DumpShape shape;
    std::vector<FlashPiece> pieces;
    uint64_t flash_size;
    std::optional<uint8_t> fill;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"bytes",
       Shape(1, kLittle),
       {{0, 0, 2, 1}},
       4,
       0xee,
       {"@0 ee\r\n@1 01\r\n@2 02\r\n@3 ee\r\n"}},
      {"16-bit words, little",
       Shape(2, kLittle),
       {{0, 0, 4, 2}},
       6,
       std::nullopt,
       {"@1 0201\r\n@2 0403\r\n"}},
      {"16-bit words, big",
       Shape(2, kBig),
       {{0, 0, 4, 2}},
       6,
       std::nullopt,
       {"@1 0102\r\n@2 0304\r\n"}},
      {"32-bit words, big",
       Shape(4, kBig),
       {{0, 0, 5, 4}},
       12,
       0xff,
       {"@0 ffffffff\r\n@1 01020304\r\n@2 05ffffff\r\n"}},
      {"64-bit words, little",
       Shape(8, kLittle),
       {{0, 0, 16, 0}},
       16,
       std::nullopt,
       {"@0 0807060504030201\r\n@1 100f0e0d0c0b0a09\r\n"}},
      {"128-bit words, big",
       Shape(16, kBig),
       {{0, 0, 3, 16}},
       32,
       0,
       {"@0 00000000000000000000000000000000\r\n@1 01020300000000000000000000000000\r\n"}},
      {"128-bit words, little",
       Shape(16, kLittle),
       {{0, 0, 16, 0}},
       16,
       std::nullopt,
       {"@0 100f0e0d0c0b0a090807060504030201\r\n"}},
      {"dual quad SPI: even bytes and odd bytes",
       Shape(4, kLittle, 2, 1),
       {{1, 0, 8, 0}},
       8,
       std::nullopt,
       {"@0 66442200\r\n", "@0 77553311\r\n"}},
      {"two x16 parts on a 32-bit bus",
       Shape(4, kLittle, 2, 2),
       {{1, 0, 8, 0}},
       8,
       std::nullopt,
       {"@0 55441100\r\n", "@0 77663322\r\n"}},
      {"four parts of bytes, a part word that the fill completes",
       Shape(2, kBig, 4, 1),
       {{1, 0, 4, 4}},
       16,
       0xaa,
       {"@0 aa00\r\n@1 aaaa\r\n", "@0 aa11\r\n@1 aaaa\r\n", "@0 aa22\r\n@1 aaaa\r\n",
        "@0 aa33\r\n@1 aaaa\r\n"}},
      {"words no wider than the groups, without fill",
       Shape(2, kLittle, 2, 4),
       {{1, 0, 4, 4}},
       16,
       std::nullopt,
       {"", "@0 1100\r\n@1 3322\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + Describe(c.shape));
    ASSERT_EQ(wadrix::JudgeShape(c.shape, c.flash_size, c.pieces, c.fill.has_value()).fault,
              wadrix::ShapeFault::kNone);
    const ShapedRun run = DumpShaped(files, c.pieces, c.flash_size, c.fill, c.shape);
    EXPECT_EQ(run.result.result, DumpResult::kFinished);
    EXPECT_EQ(run.dumps, c.want);
    EXPECT_EQ(OracleParts(files, c.pieces, c.flash_size, c.fill, c.shape), c.want);
  }
}

// Every shape, on layouts of a small flash that it accepts: with a fill
// byte, pieces at any word and partial last words; without one, pieces whose
// bytes make whole words of every part.
TEST(WriteShapedFlashDumpTest, EveryShapeMatchesTheOracle) {
  const std::vector<std::string> files = {RandomBytes(3000, 1), RandomBytes(700, 2),
                                          RandomBytes(37, 3)};
  int shapes = 0;
  for (const uint32_t word : {1u, 2u, 4u, 8u, 16u}) {
    for (const ByteOrder order : {kLittle, kBig}) {
      for (const uint32_t lanes : {1u, 2u, 4u, 8u}) {
        for (const uint32_t lane_bytes : {1u, 2u, 4u, 8u}) {
          if (lanes == 1 && lane_bytes > 1) continue;
          const DumpShape shape = Shape(word, order, lanes, lane_bytes);
          const uint64_t step = wadrix::FlashSizeStep(shape);
          const uint64_t flash_size = step * (4096 / step + 3);
          struct Layout {
            std::vector<FlashPiece> pieces;
            std::optional<uint8_t> fill;
          };
          const Layout layouts[] = {
              {{{2, 0, 37, word}, {0, 5, 2995, (64 + step - 1) / step * step}}, 0x5a},
              {{{1, 0, 700, flash_size - (700 + word - 1) / word * word}}, 0xff},
              {{{0, 0, 2 * step, 0}, {1, 0, step, 2 * step}, {0, 100, 5 * step, 7 * step}},
               std::nullopt},
              {{}, 0x00},
          };
          for (const Layout& layout : layouts) {
            SCOPED_TRACE(Describe(shape) + (layout.fill ? ", fill" : ", no fill"));
            ASSERT_EQ(
                wadrix::JudgeShape(shape, flash_size, layout.pieces, layout.fill.has_value()).fault,
                wadrix::ShapeFault::kNone);
            const ShapedRun run = DumpShaped(files, layout.pieces, flash_size, layout.fill, shape);
            ASSERT_EQ(run.result.result, DumpResult::kFinished);
            const std::vector<std::string> want =
                OracleParts(files, layout.pieces, flash_size, layout.fill, shape);
            for (uint32_t part = 0; part < lanes; ++part) {
              ASSERT_TRUE(SameDump(run.dumps[part], want[part])) << "part " << part;
            }
          }
          ++shapes;
        }
      }
    }
  }
  EXPECT_EQ(shapes, 5 * 2 * 13);
}

// Flashes of several windows and blocks, whose pieces begin and end inside
// them, in shapes that take the most and the fewest bytes per window.
TEST(WriteShapedFlashDumpTest, MatchesTheOracleAcrossWindows) {
  const std::vector<std::string> files = {RandomBytes(3 * kInputBlock + 100, 4),
                                          RandomBytes(kInputBlock / 2 + 3, 5)};
  const DumpShape shapes[] = {
      Shape(1, kLittle),       Shape(2, kBig),        Shape(16, kLittle),      Shape(1, kBig, 8, 1),
      Shape(2, kLittle, 4, 2), Shape(16, kBig, 2, 8), Shape(8, kLittle, 8, 8),
  };
  for (const DumpShape& shape : shapes) {
    const uint64_t step = wadrix::FlashSizeStep(shape);
    const uint64_t flash_size = 5 * kInputBlock + 7 * step;
    const uint64_t long_piece = (3 * kInputBlock + 50) / step * step;
    for (const bool fill : {true, false}) {
      SCOPED_TRACE(Describe(shape) + (fill ? ", fill" : ", no fill"));
      // Without fill, whole rows of every part's words; with, any words.
      const uint64_t unit = fill ? shape.word_bytes : step;
      const std::vector<FlashPiece> pieces = {
          {1, 3, (kInputBlock / 2 - 10) / unit * unit, unit},
          {0, 7, long_piece - (fill ? 1 : 0), kInputBlock - 5 * unit},
      };
      const std::optional<uint8_t> fill_byte = fill ? std::optional<uint8_t>(0x99) : std::nullopt;
      ASSERT_EQ(wadrix::JudgeShape(shape, flash_size, pieces, fill).fault,
                wadrix::ShapeFault::kNone);
      const ShapedRun run = DumpShaped(files, pieces, flash_size, fill_byte, shape);
      ASSERT_EQ(run.result.result, DumpResult::kFinished);
      const std::vector<std::string> want =
          OracleParts(files, pieces, flash_size, fill_byte, shape);
      for (uint32_t part = 0; part < shape.lanes; ++part) {
        ASSERT_TRUE(SameDump(run.dumps[part], want[part])) << "part " << part;
      }
    }
  }
}

// In the default shape the dump is the whole-flash dump's, byte for byte;
// and the writer of a flash in parts, given one lane, writes what the writer
// of a whole flash writes, in words of every size, with either formatter.
TEST(WriteShapedFlashDumpTest, OneLaneIsTheWholeFlashDump) {
  const std::vector<std::string> files = {RandomBytes(300000, 1), RandomBytes(70001, 2),
                                          RandomBytes(10, 3)};
  const uint64_t kFlash = 512 << 10;
  struct Case {
    const char* name;
    std::vector<FlashPiece> pieces;
    std::optional<uint8_t> fill;
  };
  const Case cases[] = {
      {"gaps, partial last words, the input's top at the flash's top",
       {{1, 0, 70001, 0}, {2, 0, 10, 0x20000}, {0, 300000 - 100003, 100003, kFlash - 100016}},
       0xff},
      {"whole 16-byte words without fill",
       {{1, 0, 70000, 16}, {2, 0, 0, 0x20000}, {0, 16, 160000, kFlash - 160000}},
       std::nullopt},
      {"all fill", {}, 0xa5},
      {"nothing at all", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<wadrix::FlashPiece> pieces = c.pieces;
    FaultyStreamState state0{files[0]}, state1{files[1]}, state2{files[2]};
    FILE* const streams[] = {OpenFaultyStream(state0, "r"), OpenFaultyStream(state1, "r"),
                             OpenFaultyStream(state2, "r")};
    const int out = memfd_create("flash", MFD_CLOEXEC);
    const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
    ASSERT_EQ(WriteFlashDump(pieces, streams, kFlash, c.fill, {out}, buffers).result,
              DumpResult::kFinished);
    const std::string whole_flash = ReadDescriptor(out);
    close(out);
    for (FILE* stream : streams) std::fclose(stream);
    EXPECT_TRUE(
        SameDump(DumpShaped(files, pieces, kFlash, c.fill, DumpShape{}).dumps[0], whole_flash));
    for (const uint32_t word : {1u, 2u, 4u, 8u, 16u}) {
      for (const ByteOrder order : {kLittle, kBig}) {
        const DumpShape shape = Shape(word, order);
        const std::string want = DumpShaped(files, pieces, kFlash, c.fill, shape).dumps[0];
        for (const Writer writer : {Writer::kPartsPortable, Writer::kPartsSse2}) {
          if (writer == Writer::kPartsSse2 && !wadrix::internal::HasSse2Formatter()) continue;
          SCOPED_TRACE(Describe(shape) + (writer == Writer::kPartsSse2 ? ", SSE2" : ""));
          EXPECT_TRUE(
              SameDump(DumpShaped(files, pieces, kFlash, c.fill, shape, writer).dumps[0], want));
        }
      }
    }
  }
}

// Without a fill byte, the stretches without pieces are passed over: a 4 GiB
// flash in eight parts with a few bytes at each end is written at once, with
// addresses near the top of each part.
TEST(WriteShapedFlashDumpTest, PassesOverAFlashWithoutPieces) {
  const std::vector<std::string> files = {RandomBytes(256, 1), RandomBytes(128, 2)};
  const uint64_t flash_size = uint64_t{4} << 30;
  const DumpShape shape = Shape(2, kBig, 8, 4);
  const std::vector<FlashPiece> low = {{0, 0, 256, 64}};
  const std::vector<FlashPiece> high = {{1, 0, 128, flash_size - 128}};
  std::vector<FlashPiece> pieces = low;
  pieces.push_back(high[0]);
  ASSERT_EQ(wadrix::JudgeShape(shape, flash_size, pieces, false).fault, wadrix::ShapeFault::kNone);
  const ShapedRun run = DumpShaped(files, pieces, flash_size, std::nullopt, shape);
  ASSERT_EQ(run.result.result, DumpResult::kFinished);
  const std::vector<std::string> want_low = OracleParts(files, low, 0, 512, std::nullopt, shape);
  const std::vector<std::string> want_high =
      OracleParts(files, high, flash_size - 1024, 1024, std::nullopt, shape);
  for (uint32_t part = 0; part < shape.lanes; ++part) {
    EXPECT_TRUE(SameDump(run.dumps[part], want_low[part] + want_high[part])) << "part " << part;
  }
  // Each part holds 512 MiB: 2^28 words of two bytes.
  EXPECT_EQ(run.dumps[7].rfind("\r\n@fffffff "), run.dumps[7].size() - 17);
}

// Given a layout whose part words the files cover only partly, which the
// judge refuses, the writer still writes only the words covered wholly.
TEST(WriteShapedFlashDumpTest, WritesOnlyWholeWordsOfALayoutTheJudgeRefuses) {
  const std::vector<std::string> files = {"\x01\x02\x03\x04\x05\x06"};
  const std::vector<FlashPiece> pieces = {{0, 0, 6, 2}};
  const DumpShape shape = Shape(2, kLittle, 2, 1);
  ASSERT_EQ(wadrix::JudgeShape(shape, 16, pieces, false).fault,
            wadrix::ShapeFault::kPartWordPartlyCovered);
  const ShapedRun run = DumpShaped(files, pieces, 16, std::nullopt, shape);
  EXPECT_EQ(run.result.result, DumpResult::kFinished);
  EXPECT_EQ(run.dumps, (std::vector<std::string>{"@1 0503\r\n", "@1 0604\r\n"}));
}

// The splitter against a split done here, for every number of lanes and
// group size, with either instruction set, on windows of random bytes that
// end on a row of groups, inside a block of 16 bytes of each part or not.
TEST(WriteShapedFlashDumpTest, SplitsEveryRowOfGroups) {
  const std::string bytes = RandomBytes(4096, 8);
  std::vector<GroupFormatter> formatters = {GroupFormatter::kPortable};
  if (wadrix::internal::HasSse2Formatter()) formatters.push_back(GroupFormatter::kSse2);
  for (const GroupFormatter formatter : formatters) {
    for (const uint32_t lanes : {1u, 2u, 4u, 8u}) {
      for (const uint32_t lane_bytes : {1u, 2u, 4u, 8u}) {
        const DumpShape shape = Shape(4, kLittle, lanes, lane_bytes);
        const uint32_t group = lanes > 1 ? lane_bytes : 1;
        for (const size_t size : {bytes.size(), bytes.size() - 5 * lanes * group}) {
          const std::string window = bytes.substr(0, size);
          std::string want;
          for (uint32_t part = 0; part < lanes; ++part) {
            for (size_t b = 0; b < window.size(); ++b) {
              if (b / group % lanes == part) want += window[b];
            }
          }
          std::string got(window.size(), '\0');
          wadrix::internal::SplitIntoParts(reinterpret_cast<const unsigned char*>(window.data()),
                                           window.size(), shape,
                                           reinterpret_cast<unsigned char*>(got.data()), formatter);
          EXPECT_EQ(got, want) << Describe(shape) << ", " << size << " bytes, formatter "
                               << static_cast<int>(formatter);
        }
      }
    }
  }
}

// A file that fails or ends early is named, and no later piece is read; a
// part whose output fails ends every part's dump. What each output holds
// then is the beginning of its dump.
TEST(WriteShapedFlashDumpTest, StopsAtTheFirstFailure) {
  const std::vector<std::string> files = {RandomBytes(3 * kInputBlock, 1), RandomBytes(64, 2)};
  const std::vector<FlashPiece> pieces = {{0, 0, 3 * kInputBlock, 0}, {1, 0, 64, 5 * kInputBlock}};
  const uint64_t flash_size = 6 * kInputBlock;
  const DumpShape shape = Shape(8, kBig, 4, 2);
  const std::vector<std::string> whole = OracleParts(files, pieces, flash_size, 0x00, shape);
  struct Case {
    const char* name;
    std::vector<size_t> fail_after;
    wadrix::WriteCall write_call;
    DumpResult result;
  };
  const auto full_after_100000 = [](int fd, const void* data, size_t size) -> ssize_t {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 100000) {
      errno = ENOSPC;
      return -1;
    }
    return write(fd, data, std::min(size, static_cast<size_t>(100000 - at)));
  };
  const Case cases[] = {
      {"a read error in the first file's second window",
       {kInputBlock + 5},
       &::write,
       DumpResult::kReadFailed},
      {"every output full at 100000 bytes", {}, full_after_100000, DumpResult::kWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapedRun run = DumpShaped(files, pieces, flash_size, 0x00, shape, Writer::kProgram,
                                     c.fail_after, c.write_call);
    EXPECT_EQ(run.result.result, c.result);
    EXPECT_EQ(run.result.file, 0u);
    EXPECT_EQ(run.positions[1], 0u);
    for (uint32_t part = 0; part < shape.lanes; ++part) {
      EXPECT_LT(run.dumps[part].size(), whole[part].size() / 2);
      EXPECT_TRUE(SameDump(run.dumps[part], whole[part].substr(0, run.dumps[part].size())));
    }
  }
}

}  // namespace
