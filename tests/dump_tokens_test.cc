// The dump's text read as items, comments and line ends: what every writer's
// text gives, each fault on its line, items and comments cut by the edges of
// read blocks, and the words and lines the reading hands on, one by one.
#include "convert/dump_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "convert/dump_blocks.h"
#include "convert/readmemh.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::BinaryResult;
using wadrix::DumpFault;
using wadrix::DumpFaultDetail;
using wadrix::internal::kDumpReadBlock;
using wadrix::internal::kLookahead;
using wadrix_test::Bytes;
using wadrix_test::Ending;
using wadrix_test::FaultOfKind;
using wadrix_test::Hex;
using wadrix_test::kGap;
using wadrix_test::MemoryDump;
using wadrix_test::Mode;
using wadrix_test::ModeName;
using wadrix_test::QuotedFault;
using wadrix_test::Read;
using wadrix_test::Reading;
using wadrix_test::RefusedAt;

struct Accepted {
  const char* name;
  std::string dump;
  std::string image;  // the whole flash, from byte 0 to the end of the highest word
};

// Each accepted text gives the same image whichever way it is read.
TEST(DumpTokensTest, AcceptsTheTextOfAnyWriter) {
  const Accepted cases[] = {
      {"the dump writer's lines", "@0 12345678\r\n@1 9abcdef0\r\n",
       Bytes({0x12345678, 0x9abcdef0})},
      {"first line moved on", "@3 00000001\r\n@4 00000002\r\n", Bytes({kGap, kGap, kGap, 1, 2})},
      {"eight address digits, leading zeros", "@00000002 0000000a\r\n", Bytes({kGap, kGap, 10})},
      {"LF line ends", "@0 00000001\n@1 00000002\n", Bytes({1, 2})},
      {"no line end at the end", "@0 00000001\r\n@1 00000002", Bytes({1, 2})},
      {"CR CR LF", "@0 00000001\r\r\n@1 00000002\r\n", Bytes({1, 2})},
      {"words without an address", "1 2 3\n4\n", Bytes({1, 2, 3, 4})},
      {"several words a line after an address", "@2 a b\n@5 c",
       Bytes({kGap, kGap, 10, 11, kGap, 12})},
      {"short words", "a 1f 123 fffffff", Bytes({0xa, 0x1f, 0x123, 0xfffffff})},
      {"upper case", "@A DEADBEEF CAFEf00D",
       Bytes({kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, 0xdeadbeef, 0xcafef00d})},
      {"upper case in a writer's line", "@0 ABCDEF12\r\n", Bytes({0xabcdef12})},
      {"underscores between digits", "dead_beef @1_0 0_0_1 1__2",
       Bytes({0xdeadbeef, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap, kGap,
              kGap, kGap, kGap, 1, 0x12})},
      {"every separator", "1\t2\v3\f4\r5 6\n7", Bytes({1, 2, 3, 4, 5, 6, 7})},
      {"line comments", "// header\n1 // one\n2//two\n//\n3", Bytes({1, 2, 3})},
      {"block comments across lines", "/* a\n b\n */ 1 /**/2/* x */3", Bytes({1, 2, 3})},
      {"comment ends the item before it", "@1/*c*/5//c\n6", Bytes({kGap, 5, 6})},
      {"a comment's own slash and stars", "/*/ still /* in it ** */ 5 /***/ 6", Bytes({5, 6})},
      {"comment markers inside a line comment", "// /* not opened\n7", Bytes({7})},
      {"an address and no word", "1 @5", Bytes({1})},
      {"an address without a word after it, then another", "@8 @1 2", Bytes({kGap, 2})},
      {"a line comment at the very end", "1 //", Bytes({1})},
      {"empty", "", ""},
      {"only white space and comments", " \r\n\t/* */ // x\n", ""},
  };
  for (const Accepted& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE(std::string(c.name) + ", " + ModeName(mode));
      const Reading reading = Read(c.dump, {}, mode);
      EXPECT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
      EXPECT_EQ(reading.result.bytes_written, c.image.size());
      if (mode != Mode::kJudge) {
        EXPECT_EQ(Hex(reading.bytes), Hex(c.image));
      }
    }
  }
}

struct Refused {
  std::string dump;
  uint64_t line;
  DumpFaultDetail fault;
};

// Each fault is named on its line the same way whichever way the dump is read.
TEST(DumpTokensTest, NamesEachFaultAndItsLine) {
  const Refused cases[] = {
      {"12345g78", 1, QuotedFault(DumpFault::kNotHexWord, "12345g78")},
      {"1\n2\n123456789", 3, QuotedFault(DumpFault::kTooManyDigits, "123456789")},
      {"000000001", 1, QuotedFault(DumpFault::kTooManyDigits, "000000001")},
      {"@", 1, QuotedFault(DumpFault::kNoAddress, "@")},
      {"1\r\n@ 1", 2, QuotedFault(DumpFault::kNoAddress, "@")},
      {"@12g4 0", 1, QuotedFault(DumpFault::kNotHexAddress, "@12g4")},
      {"@123456789 0", 1, QuotedFault(DumpFault::kTooManyDigits, "@123456789")},
      {"@@1", 1, QuotedFault(DumpFault::kNotHexAddress, "@@1")},
      {"1@", 1, QuotedFault(DumpFault::kNotHexWord, "1@")},
      {"1x", 1, QuotedFault(DumpFault::kUnknownDigit, "1x")},
      {"\n\nZz", 3, QuotedFault(DumpFault::kUnknownDigit, "Zz")},
      {"@?", 1, QuotedFault(DumpFault::kUnknownDigit, "@?")},
      {"_1", 1, QuotedFault(DumpFault::kNotHexWord, "_1")},
      {"1_", 1, QuotedFault(DumpFault::kNotHexWord, "1_")},
      {"@_1 0", 1, QuotedFault(DumpFault::kNotHexAddress, "@_1")},
      {"1/2", 1, QuotedFault(DumpFault::kNotHexWord, "1/2")},
      {"1 / 2", 1, QuotedFault(DumpFault::kNotHexWord, "/")},
      {"-1", 1, QuotedFault(DumpFault::kNotHexWord, "-1")},
      {"0x10", 1, QuotedFault(DumpFault::kUnknownDigit, "0x10")},
      {std::string("12\x01", 3), 1, QuotedFault(DumpFault::kNotHexWord, std::string("12\x01", 3))},
      {std::string("1 \xff\xfe", 4), 1, QuotedFault(DumpFault::kNotHexWord, "\xff\xfe")},
      {std::string("1 \0", 3), 1, QuotedFault(DumpFault::kNotHexWord, std::string(1, '\0'))},
      {std::string(50, 'g'), 1, QuotedFault(DumpFault::kNotHexWord, std::string(40, 'g'), true)},
      {"@ffffffff 1 2", 1, FaultOfKind(DumpFault::kPastLastAddress)},
      {"@fffffffe 1\n2\n3", 3, FaultOfKind(DumpFault::kPastLastAddress)},
      {"1\n/* open\n\n", 2, FaultOfKind(DumpFault::kCommentNotClosed)},
      {"/* closed */ /* open *", 1, FaultOfKind(DumpFault::kCommentNotClosed)},
      {"/*/", 1, FaultOfKind(DumpFault::kCommentNotClosed)},
      {"1 // c\n /* \n */ 123456789", 3, QuotedFault(DumpFault::kTooManyDigits, "123456789")},
      // Lines that look like the dump writer's but are not quite.
      {"@0 00000000\r\n@1 00000000\r\n\r\n@2 0000000g\r\n", 4,
       QuotedFault(DumpFault::kNotHexWord, "0000000g")},
      {"@0 00000000\r\n@1 123456789\r\n", 2, QuotedFault(DumpFault::kTooManyDigits, "123456789")},
      {"@0 00000000\r\n@000000001 00000000\r\n", 2,
       QuotedFault(DumpFault::kTooManyDigits, "@000000001")},
      {"@0 00000000\r\n@1 0000000x\r\n", 2, QuotedFault(DumpFault::kUnknownDigit, "0000000x")},
      {"@0 00000000\r\n@1g 00000000\r\n", 2, QuotedFault(DumpFault::kNotHexAddress, "@1g")},
      {"@0 00000000\r\n@1 00000000\r\n@2 00000000 /\r\n", 3,
       QuotedFault(DumpFault::kNotHexWord, "/")},
      // CR, LF and CR LF each end one line; LF CR is two.
      {"1\r2\r\r12345g78", 4, QuotedFault(DumpFault::kNotHexWord, "12345g78")},
      {"1\n\r2\r\n12345g78", 4, QuotedFault(DumpFault::kNotHexWord, "12345g78")},
      {"@0 00000000\r@1 00000000\r\n\r@2 0000000g\r", 4,
       QuotedFault(DumpFault::kNotHexWord, "0000000g")},
      {"// c\r1 // d\r\n/* e\rf\n\r */ 12345g78", 6,
       QuotedFault(DumpFault::kNotHexWord, "12345g78")},
      {"1\r/* open\r", 2, FaultOfKind(DumpFault::kCommentNotClosed)},
  };
  for (const Refused& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE("dump \"" + c.dump + "\", " + ModeName(mode));
      // A small window, so that words at the top of the address space ask
      // for no 16 GiB of fill below them.
      BinaryRequest window;
      window.address = 0;
      window.image_size = 64;
      const Reading reading = Read(c.dump, window, mode);
      EXPECT_TRUE(RefusedAt(reading.result, c.line, c.fault));
    }
  }
}

// A bad item, or one of too many digits, is refused once the bytes its
// message quotes are read: a long one is not read on, so no count of its
// digits can wrap.
TEST(DumpTokensTest, StopsReadingAtABadItemOnceItsQuoteIsRead) {
  const size_t kLong = 3 * kDumpReadBlock;
  struct Case {
    std::string dump;
    DumpFaultDetail fault;
  };
  const Case cases[] = {
      {std::string(kLong, '0') + "12345",
       QuotedFault(DumpFault::kTooManyDigits, std::string(40, '0'), true)},
      {"@" + std::string(kLong, '0') + " 1",
       QuotedFault(DumpFault::kTooManyDigits, std::string("@").append(39, '0'), true)},
      {"0g" + std::string(kLong, '0'),
       QuotedFault(DumpFault::kNotHexWord, std::string("0g").append(38, '0'), true)},
      {"x" + std::string(kLong, '0'),
       QuotedFault(DumpFault::kUnknownDigit, std::string("x").append(39, '0'), true)},
  };
  for (const Case& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE(testing::PrintToString(c.fault) + ", " + ModeName(mode));
      const Reading reading = Read(c.dump, {}, mode);
      EXPECT_TRUE(RefusedAt(reading.result, 1, c.fault));
      EXPECT_LE(reading.result.bytes_read, kDumpReadBlock + 64);
    }
  }
}

// The highest address of all, without a flash size: judged without writing
// 16 GiB, and with a window up to its end; a window past it is refused, as
// the program refuses it before reading.
TEST(DumpTokensTest, TakesAWordAtTheHighestAddress) {
  BinaryRequest past_end;
  past_end.address = uint64_t{0xfffffffe} * 4;
  past_end.image_size = 12;
  const Reading refused = Read("@ffffffff 11223344", past_end, Mode::kMemory);
  EXPECT_EQ(refused.result.outcome, BinaryOutcome::kWindowOutsideFlash);
  EXPECT_EQ(refused.result.window_fault, wadrix::WindowFault::kPastLastWord);
  for (const Mode mode : {Mode::kJudge, Mode::kMemory}) {
    SCOPED_TRACE(ModeName(mode));
    BinaryRequest request;
    if (mode == Mode::kMemory) {
      request.address = uint64_t{0xfffffffe} * 4;
      request.image_size = 8;
    }
    const Reading reading = Read("@ffffffff 11223344", request, mode);
    EXPECT_EQ(reading.result.outcome, BinaryOutcome::kDone);
    EXPECT_EQ(reading.result.highest, 0xffffffffu);
    if (mode == Mode::kJudge) {
      EXPECT_EQ(reading.result.bytes_written, uint64_t{1} << 34);
      EXPECT_EQ(reading.result.words_filled, uint64_t{0xffffffff});
    } else {
      EXPECT_EQ(Hex(reading.bytes), Hex(Bytes({kGap, 0x11223344})));
    }
  }
}

// Items, comments and writer's lines cut by the edge of a read block, at each
// place around it.
TEST(DumpTokensTest, ReadsAcrossTheEdgesOfReadBlocks) {
  const std::string tail =
      "/* a comment\n over lines */ 12_34 @5 // more\n 6 @7 00000008\r\n@8 ABCDEF09\r\n"
      "@000a 1 //\n";
  const std::string image =
      Bytes({0x1234, kGap, kGap, kGap, kGap, 6, kGap, 8, 0xabcdef09, kGap, 1});
  for (size_t lead = kDumpReadBlock - 40; lead < kDumpReadBlock + 100; ++lead) {
    // Spaces and lines, so that the line count checks out too.
    std::string dump(lead, ' ');
    for (size_t i = 0; i < lead; i += 1000) dump[i] = '\n';
    dump += tail;
    for (const Mode mode : {Mode::kStream, Mode::kMemory}) {
      SCOPED_TRACE(std::to_string(lead) + " bytes before, " + ModeName(mode));
      const Reading reading = Read(dump, {}, mode);
      ASSERT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
      ASSERT_EQ(Hex(reading.bytes), Hex(image));
      const Reading faulty = Read(dump + "\n@0g", {}, mode);
      ASSERT_EQ(faulty.result.line, (lead + 999) / 1000 + 7);
    }
  }
}

// ---------------------------------------------------------------------------
// The words handed on

// One word as the reading hands it to its sink.
struct HandedWord {
  uint32_t address;
  uint32_t value;
  uint64_t line;
  bool operator==(const HandedWord&) const = default;
};

void PrintTo(const HandedWord& word, std::ostream* os) {
  *os << std::hex << "@" << word.address << " " << word.value << std::dec << " on line "
      << word.line;
}

// A sink that keeps every word, and takes no run of lines itself.
struct KeepingSink {
  std::vector<HandedWord> words;

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    words.push_back({address, value, line});
    return true;
  }
  const char* TakeLines(const char* p, const char*, uint64_t&, uint64_t&) { return p; }
};

struct Parsed {
  bool done = false;
  BinaryResult result;
  std::vector<HandedWord> words;
};

// Parses `text` from a file in memory, read in blocks sized for size_hint, as
// a dump of words of word_bytes in byte_order.
Parsed Parse(const std::string& text, uint64_t size_hint, uint32_t word_bytes = 4,
             wadrix::ByteOrder byte_order = wadrix::ByteOrder::kLittle) {
  const int fd = MemoryDump(text);
  std::vector<char> block(wadrix::internal::DumpBlockSize(size_hint));
  wadrix::internal::DumpBlocks blocks;
  wadrix::internal::StartDumpBlocks(fd, block.data(), block.size(), blocks);
  KeepingSink sink;
  Parsed parsed;
  parsed.done = wadrix::internal::ParseDump(blocks, sink, parsed.result, word_bytes, byte_order);
  parsed.words = sink.words;
  close(fd);
  return parsed;
}

// Each word goes to the sink with its address and the line it stands on,
// whatever separates, ends or comments the lines, and whether or not it
// stands in a line of the writer's shape.
TEST(DumpTokensTest, HandsOnEachWordWithItsAddressAndLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<HandedWord> words;
  };
  const Case cases[] = {
      {"words from address 0", "1 2\n3", {{0, 1, 1}, {1, 2, 1}, {2, 3, 2}}},
      {"an address moves the next word",
       "@10 a\n\n@2 b c",
       {{0x10, 0xa, 1}, {2, 0xb, 3}, {3, 0xc, 3}}},
      {"writer's lines",
       "@0 00000001\r\n@1 00000002\r\n@7 00000003\r\n",
       {{0, 1, 1}, {1, 2, 2}, {7, 3, 3}}},
      {"a word after a writer's line", "@4 00000001\r\n2", {{4, 1, 1}, {5, 2, 2}}},
      {"CR, LF, CR LF, and LF CR as two",
       "1\r2\n3\r\n4\n\r5",
       {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 4}, {4, 5, 6}}},
      {"vertical tab and form feed end no line", "1\v2\f3", {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}},
      {"lines inside block comments", "/*\r\n\n\r*/1 /* */ // x\r\n2", {{0, 1, 4}, {1, 2, 5}}},
      {"a CR that ends a block comment's line, then LF", "/* a\r*/\n1", {{0, 1, 3}}},
      {"the address before the highest", "@fffffffe 1 2", {{0xfffffffe, 1, 1}, {0xffffffff, 2, 1}}},
      {"an address given last, with no word", "1 @8", {{0, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = Parse(c.text, c.text.size());
    EXPECT_TRUE(parsed.done) << Ending(parsed.result);
    EXPECT_EQ(parsed.words, c.words);
  }
}

// A comment, or an item, that the edge of a read block cuts: the first edge
// lies kLookahead past kDumpReadBlock, where a long comment is read up to in
// one go. Its "*/" is seen whole wherever the edge cuts it, and the lines it
// spans are counted.
TEST(DumpTokensTest, ReadsCommentsCutByTheEdgeOfAReadBlock) {
  const size_t edge = kDumpReadBlock + kLookahead;
  for (const size_t length : {size_t{70}, size_t{300}, size_t{5000}}) {
    for (size_t close = edge - 6; close <= edge + 6; ++close) {
      // "/*", a line end, fill, and "*/" at `close`; then a word.
      const size_t start = close + 2 - length;
      std::string text(start, ' ');
      text[0] = '\n';
      text +=
          "/*\n" + std::string(length - 5, '*') + "*/ 5\n// " + std::string(length, '/') + "\n6";
      SCOPED_TRACE(testing::Message() << length << "-byte comment closing at " << close);
      const Parsed parsed = Parse(text, text.size());
      EXPECT_TRUE(parsed.done) << Ending(parsed.result);
      EXPECT_EQ(parsed.words, (std::vector<HandedWord>{{0, 5, 3}, {1, 6, 5}}));
    }
  }
}

// A word of 4, 8 or 16 bytes in either byte order goes to the sink as the
// 4-byte words, least significant byte first, of the flash bytes it gives:
// its bytes in memory order, from byte address x W. The writer's own line
// shape is read as any other line for other shapes.
// Lines of the dump writer's shape in each width and byte order are taken
// whole; the same words written so that every line must be read a byte at a
// time (a space before each line end) are handed on the same, on the same
// lines. The dump spans many read blocks, its addresses run on and jump, and
// words cut by a block's edge, long addresses and upper case digits are in it.
TEST(DumpTokensTest, TakesWriterLinesOfEachShapeAsTheyReadByteByByte) {
  std::mt19937 random(2026);
  for (const uint32_t w : {1u, 2u, 4u, 8u, 16u}) {
    for (const auto order : {wadrix::ByteOrder::kLittle, wadrix::ByteOrder::kBig}) {
      SCOPED_TRACE(testing::Message() << w << "-byte words, "
                                      << (order == wadrix::ByteOrder::kBig ? "big" : "little"));
      std::string lines;
      std::string slow;
      uint32_t address = 0;
      for (int i = 0; i < 30000; ++i) {
        if (random() % 100 == 0) address = static_cast<uint32_t>(random() % (1u << 28));
        char start[16];
        std::snprintf(start, sizeof start, "@%x ", address);
        std::string line = start;
        for (uint32_t digit = 0; digit < 2 * w; ++digit) {
          line += "0123456789abcdefABCDEF"[random() % (i % 7 == 0 ? 22 : 16)];
        }
        lines += line + "\r\n";
        slow += line + " \n";
        ++address;
      }
      const Parsed fast = Parse(lines, lines.size(), w, order);
      const Parsed bytewise = Parse(slow, slow.size(), w, order);
      ASSERT_TRUE(fast.done) << Ending(fast.result);
      ASSERT_TRUE(bytewise.done) << Ending(bytewise.result);
      EXPECT_EQ(fast.words.size(), 30000 * std::max(1u, w / 4));
      EXPECT_TRUE(fast.words == bytewise.words);
    }
  }
}

TEST(DumpTokensTest, HandsOnTheFlashWordsOfEachWordWidthAndByteOrder) {
  constexpr auto kLittle = wadrix::ByteOrder::kLittle;
  constexpr auto kBig = wadrix::ByteOrder::kBig;
  struct Case {
    uint32_t word_bytes;
    wadrix::ByteOrder order;
    std::string text;
    std::vector<HandedWord> words;
  };
  const Case cases[] = {
      {4, kLittle, "@2 12345678\r\n", {{2, 0x12345678, 1}}},
      {4, kBig, "@2 12345678\r\n@3 12\r\n", {{2, 0x78563412, 1}, {3, 0x12000000, 2}}},
      {8, kLittle, "@1 0123456789abcdef", {{2, 0x89abcdef, 1}, {3, 0x01234567, 1}}},
      {8, kBig, "@1 0123456789ABCDEF", {{2, 0x67452301, 1}, {3, 0xefcdab89, 1}}},
      // Fewer digits than the word has, and '_' between them.
      {8, kLittle, "abc\n1_0000_0002", {{0, 0xabc, 1}, {1, 0, 1}, {2, 2, 2}, {3, 1, 2}}},
      {8, kBig, "abc", {{0, 0, 1}, {1, 0xbc0a0000, 1}}},
      {16,
       kLittle,
       "00112233445566778899aabbccddeeff",
       {{0, 0xccddeeff, 1}, {1, 0x8899aabb, 1}, {2, 0x44556677, 1}, {3, 0x00112233, 1}}},
      {16,
       kBig,
       "@3fffffff 00112233445566778899aabbccddeeff",
       {{0xfffffffc, 0x33221100, 1},
        {0xfffffffd, 0x77665544, 1},
        {0xfffffffe, 0xbbaa9988, 1},
        {0xffffffff, 0xffeeddcc, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.word_bytes << "-byte words, "
                                    << (c.order == kBig ? "big" : "little") << ": " << c.text);
    const Parsed parsed = Parse(c.text, c.text.size(), c.word_bytes, c.order);
    EXPECT_TRUE(parsed.done) << Ending(parsed.result);
    EXPECT_EQ(parsed.words, c.words);
  }
}

// The most digits a word may have, and the last word address, follow the
// width; an address keeps its 8 digits at most.
TEST(DumpTokensTest, RefusesWhatAWordWidthCannotHold) {
  struct Case {
    uint32_t word_bytes;
    std::string text;
    DumpFault fault;
    std::string item;
  };
  const Case cases[] = {
      {4, "0123456789abcdef", DumpFault::kTooManyDigits, "0123456789abcdef"},
      {8, "0123456789abcdef0", DumpFault::kTooManyDigits, "0123456789abcdef0"},
      {16, std::string(33, '1'), DumpFault::kTooManyDigits, std::string(33, '1')},
      {16, "@123456789 1", DumpFault::kTooManyDigits, "@123456789"},
      {8, "@7fffffff 1 2", DumpFault::kPastLastAddress, ""},
      {16, "@3fffffff 1 2", DumpFault::kPastLastAddress, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.word_bytes << "-byte words: " << c.text);
    const Parsed parsed = Parse(c.text, c.text.size(), c.word_bytes, wadrix::ByteOrder::kBig);
    EXPECT_FALSE(parsed.done);
    EXPECT_EQ(parsed.result.fault.kind, c.fault);
    EXPECT_EQ(parsed.result.fault.item, c.item);
  }
  // 32 digits are a 16-byte word.
  EXPECT_TRUE(Parse(std::string(32, 'f'), 32, 16, wadrix::ByteOrder::kBig).done);
}

}  // namespace
