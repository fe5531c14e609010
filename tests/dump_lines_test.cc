// Lines of the dump writer's shape, found eight bytes at a time: which lines
// are of that shape, the text each next address's line starts with, and runs
// of lines that follow one another.
#include "convert/dump_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/readmemh.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::internal::kFastLineSpan;
using wadrix::internal::LineStart;
using wadrix::internal::RunEnd;
using wadrix::internal::RunWords;
using wadrix_test::Bytes;
using wadrix_test::Ending;
using wadrix_test::Hex;
using wadrix_test::Mode;
using wadrix_test::Read;
using wadrix_test::Reading;

// `text` with room to read kFastLineSpan bytes at its start, the bytes past
// it being ones no line takes.
std::string Padded(const std::string& text) { return text + std::string(kFastLineSpan, '#'); }

// The lines of the writer's shape are taken with their address and word;
// every other text, however close, is no such line.
TEST(DumpLinesTest, MatchesOnlyLinesOfTheWritersShape) {
  struct Case {
    std::string text;
    size_t length;  // 0: no line of the writer's shape
    uint32_t address;
    uint32_t word;
  };
  const Case cases[] = {
      {"@0 12345678\r\n", 13, 0, 0x12345678},
      {"@ffffffff ABCDEF01\r\n", 20, 0xffffffff, 0xabcdef01},
      {"@00000001 aBcDeF09\r\n", 20, 1, 0xabcdef09},
      {"@9a 00000000\r\n@9b", 14, 0x9a, 0},
      {" @0 12345678\r\n", 0, 0, 0},
      {"@ 12345678\r\n", 0, 0, 0},
      {"@123456789 12345678\r\n", 0, 0, 0},
      {"@0  12345678\r\n", 0, 0, 0},
      {"@0\t12345678\r\n", 0, 0, 0},
      {"@0 1234567\r\n", 0, 0, 0},
      {"@0 123456789\r\n", 0, 0, 0},
      {"@0 12345678\n", 0, 0, 0},
      {"@0 12345678\r\r", 0, 0, 0},
      {"@0 1234567g\r\n", 0, 0, 0},
      {"@0 1234567G\r\n", 0, 0, 0},
      {"@0 1234567:\r\n", 0, 0, 0},
      {"@0 1234567/\r\n", 0, 0, 0},
      {"@0 1234567`\r\n", 0, 0, 0},
      {"@0 1234567@\r\n", 0, 0, 0},
      {"@g 12345678\r\n", 0, 0, 0},
      {"@0 1234_678\r\n", 0, 0, 0},
      // Bytes past 0x7f whose low seven bits are digits.
      {"@0 1234567\xb0\r\n", 0, 0, 0},
      {"@\xb1 12345678\r\n", 0, 0, 0},
      {"@0 1234567\xe1\r\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::string text = Padded(c.text);
    uint32_t address = 0;
    uint32_t word = 0;
    EXPECT_EQ(wadrix::internal::MatchFastLine(text.data(), address, word), c.length);
    if (c.length > 0) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(word, c.word);
    }
  }
}

// The text a line's start holds, from the loaded words, as it would be stored.
std::string StartText(const LineStart& start) {
  char text[16];
  const uint64_t halves[2] = {start.low, start.high};
  for (int i = 0; i < 16; ++i) text[i] = static_cast<char>(halves[i / 8] >> (8 * (i % 8)));
  return std::string(text, start.length);
}

// Counting a line's start up by one gives what snprintf gives for the next
// address, across every carry and every growth by a digit.
TEST(DumpLinesTest, CountsTheLineStartUpAsSnprintfWritesIt) {
  const uint32_t firsts[] = {0,          0x9,      0xf,        0x19,       0xff,      0x9ff,
                             0xfff,      0xffff,   0xfffff,    0xffffff,   0xfffffff, 0x1fffffff,
                             0x9fffffff, 0xabcdef, 0x7ffffffe, 0xfffffff0, 0xfffffffd};
  for (const uint32_t first : firsts) {
    LineStart start = wadrix::internal::FormatLineStart(first);
    for (uint32_t address = first + 1; address != first + 3; ++address) {
      wadrix::internal::NextLineStart(address, start);
      char want[16];
      std::snprintf(want, sizeof want, "@%x ", static_cast<unsigned>(address));
      ASSERT_EQ(StartText(start), want) << std::hex << "after " << first;
      const LineStart formatted = wadrix::internal::FormatLineStart(address);
      EXPECT_EQ(start.low & start.low_mask, formatted.low & formatted.low_mask);
      EXPECT_EQ(start.high & start.high_mask, formatted.high & formatted.high_mask);
    }
  }
}

// A run takes lines while each is the next address's, in the writer's shape,
// below `stop`, with a whole line left to read; the words go to the block only
// when they are stored.
TEST(DumpLinesTest, TakesARunOfLinesThatFollowOneAnother) {
  struct Case {
    const char* name;
    std::string text;  // followed by bytes no line takes, unless `at_end`
    uint64_t first;
    uint64_t stop;
    uint64_t taken;
    bool at_end = false;  // the text ends with its last line
  };
  const std::string three = "@e 0000000a\r\n@f 0000000b\r\n@10 0000000c\r\n";
  const Case cases[] = {
      {"three lines, a digit more on the last", three, 0xe, 100, 3},
      {"up to the stop", three, 0xe, 0x10, 2},
      {"none below the stop", three, 0xe, 0xe, 0},
      {"from another address", three, 0xd, 100, 0},
      {"a last line with less than a whole line's span left", three, 0xe, 100, 2, true},
      {"a gap", "@e 0000000a\r\n@10 0000000b\r\n", 0xe, 100, 1},
      {"leading zeros", "@e 0000000a\r\n@0f 0000000b\r\n", 0xe, 100, 1},
      {"upper case address", "@e 0000000a\r\n@F 0000000b\r\n", 0xe, 100, 1},
      {"a word of seven digits", "@e 0000000a\r\n@f 000000b\r\n", 0xe, 100, 1},
      {"an LF line end", "@e 0000000a\r\n@f 0000000b\n@10 0000000c\r\n", 0xe, 100, 1},
      {"the last address of all", "@ffffffff 0000000a\r\n", 0xffffffff, uint64_t{1} << 32, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.at_end ? c.text : Padded(c.text);
    // Where the run stops: past the lines it takes, each ending in CR LF.
    size_t taken_bytes = 0;
    for (uint64_t i = 0; i < c.taken; ++i) taken_bytes = text.find("\r\n", taken_bytes) + 2;
    char block[64];
    std::memset(block, 0x5a, sizeof block);
    const char* const end = text.data() + text.size();
    const RunEnd stored =
        wadrix::internal::TakeRun<RunWords::kStored>(text.data(), end, block, 4, c.first, c.stop);
    EXPECT_EQ(stored.p - text.data(), static_cast<ptrdiff_t>(taken_bytes));
    EXPECT_EQ(stored.address, c.first + c.taken);
    EXPECT_EQ(stored.used, 4 + 4 * c.taken);
    std::string want;
    for (uint64_t i = 0; i < c.taken; ++i) want += Bytes({static_cast<uint32_t>(0xa + i)});
    EXPECT_EQ(Hex(std::string(block + 4, 4 * c.taken)), Hex(want));
    EXPECT_EQ(block[4 + 4 * c.taken], '\x5a');
    // Counted, the same lines are taken with no block at all.
    const RunEnd counted = wadrix::internal::TakeRun<RunWords::kCounted>(text.data(), end, nullptr,
                                                                         0, c.first, c.stop);
    EXPECT_EQ(counted.p, stored.p);
    EXPECT_EQ(counted.address, stored.address);
    EXPECT_EQ(counted.used, 4 * c.taken);
  }
}

// Lines of the dump writer's shape that follow one another are taken by
// comparing each with the text the next address would have: a line whose
// address differs from it in any one digit, or in the count of digits, is
// still read as the address it gives.
TEST(DumpLinesTest, ReadsEachAddressOfLinesThatLookConsecutive) {
  const uint32_t firsts[] = {0, 8, 0xe, 0xfe, 0xffffff, 0x0ffffffe, 0x12345678};
  for (const uint32_t first : firsts) {
    for (int digit = 0; digit < 8; ++digit) {
      // Gaps of up to 16^4 words are written out, beyond that only judged.
      const uint64_t second = uint64_t{first} + 1 + (uint64_t{1} << (4 * digit));
      SCOPED_TRACE(testing::Message() << std::hex << first << " then " << second);
      char text[64];
      std::snprintf(text, sizeof text, "@%x 11111111\r\n@%x 22222222\r\n", first,
                    static_cast<unsigned>(second));
      BinaryRequest window;
      window.address = uint64_t{first} * 4;
      window.image_size = (second - first + 1) * 4;
      window.fill = 0;
      const Mode mode = digit <= 4 ? Mode::kStream : Mode::kJudge;
      const Reading reading = Read(text, window, mode);
      ASSERT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
      EXPECT_EQ(reading.result.lowest, first);
      EXPECT_EQ(reading.result.highest, second);
      EXPECT_EQ(reading.result.words_filled, second - first - 1);
      if (mode == Mode::kStream) {
        EXPECT_TRUE(reading.bytes == Bytes({0x11111111}) +
                                         std::string((second - first - 1) * 4, '\0') +
                                         Bytes({0x22222222}));
      }
    }
  }
}

}  // namespace
