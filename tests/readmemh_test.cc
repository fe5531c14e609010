#include "convert/readmemh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "convert/dump_blocks.h"
#include "convert/dump_image.h"
#include "convert/dump_pages.h"
#include "convert/ik_dump.h"
#include "tests/reader_printers.h"
#include "tests/test_files.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::BinaryResult;
using wadrix::internal::kDumpReadBlock;
using wadrix::internal::kImageWriteBlock;
using wadrix_test::RandomBytes;
using wadrix_test::ReadDescriptor;

// The readings by the modes the tables name: judging only (output null) or
// writing, streaming or in memory.
BinaryResult DumpToBinary(int dump_fd, uint64_t size_hint, const BinaryRequest& request,
                          const wadrix::OutputSink* output, bool in_memory) {
  const wadrix::DumpOrder order =
      in_memory ? wadrix::DumpOrder::kAnyOrder : wadrix::DumpOrder::kAscending;
  return output == nullptr ? wadrix::JudgeDump(dump_fd, size_hint, request, order)
                           : wadrix::WriteDumpImage(dump_fd, size_hint, request, order, *output);
}

// The three ways the driver reads a dump: streaming, in memory, and judging
// only (which also goes through the streaming path).
enum class Mode { kStream, kMemory, kJudge };

const char* ModeName(Mode mode) {
  return mode == Mode::kStream ? "streaming" : mode == Mode::kMemory ? "in memory" : "judging";
}

struct Reading {
  BinaryResult result;
  std::string bytes;  // what reached the output
};

int MemoryFile(const std::string& bytes) {
  const int fd = memfd_create("readmemh", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// Reads `dump` from a file in memory into another one.
Reading Read(const std::string& dump, const BinaryRequest& request, Mode mode) {
  const int in = MemoryFile(dump);
  const int out = memfd_create("image", MFD_CLOEXEC);
  const wadrix::OutputSink sink{out};
  Reading reading;
  reading.result = DumpToBinary(in, dump.size(), request, mode == Mode::kJudge ? nullptr : &sink,
                                mode == Mode::kMemory);
  reading.bytes = ReadDescriptor(out);
  close(in);
  close(out);
  return reading;
}

using wadrix::DumpFault;
using wadrix::DumpFaultDetail;

// The faults the tables name: of an item, quoted; of a word, with its numbers.
DumpFaultDetail Item(DumpFault kind, const std::string& item, bool cut = false) {
  DumpFaultDetail fault;
  fault.kind = kind;
  fault.item = item;
  fault.item_cut = cut;
  return fault;
}

DumpFaultDetail PastFlash(uint32_t address, uint64_t flash_size) {
  DumpFaultDetail fault;
  fault.kind = DumpFault::kPastFlash;
  fault.address = address;
  fault.flash_size = flash_size;
  return fault;
}

DumpFaultDetail GivenTwice(uint32_t address, uint32_t before, uint32_t now) {
  DumpFaultDetail fault;
  fault.kind = DumpFault::kGivenTwice;
  fault.address = address;
  fault.before = before;
  fault.now = now;
  return fault;
}

const DumpFaultDetail kPastLastAddress = Item(DumpFault::kPastLastAddress, "");
const DumpFaultDetail kCommentNotClosed = Item(DumpFault::kCommentNotClosed, "");

// The outcome, line and fault of a reading, for a failure's message.
std::string Ending(const BinaryResult& result) {
  return testing::PrintToString(result.outcome) + " on line " + std::to_string(result.line) + ": " +
         testing::PrintToString(result.fault);
}

// Whether a reading refused the dump on `line` for `fault`.
testing::AssertionResult RefusedAt(const BinaryResult& result, uint64_t line,
                                   const DumpFaultDetail& fault) {
  if (result.outcome == BinaryOutcome::kBadDump && result.line == line && result.fault == fault) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << Ending(result) << "; instead of kBadDump on line " << line
                                     << ": " << testing::PrintToString(fault);
}

// Little-endian bytes of words.
std::string Bytes(std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (const uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift & 0xff);
  }
  return bytes;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += two;
  }
  return text;
}

// Where two long byte strings part, so that a failure reads as one line.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure()
         << got.size() << " bytes, " << want.size() << " wanted; first difference at byte " << at
         << ": got " << Hex(got.substr(at, 8)) << "| want " << Hex(want.substr(at, 8));
}

constexpr uint32_t kGap = 0xffffffff;  // a word the dump did not give, filled with the default

// ---------------------------------------------------------------------------
// Syntax

struct Accepted {
  const char* name;
  std::string dump;
  std::string image;  // the whole flash, from byte 0 to the end of the highest word
};

// Each accepted text gives the same image whichever way it is read.
TEST(ReadmemhSyntaxTest, AcceptsTheTextOfAnyWriter) {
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
TEST(ReadmemhSyntaxTest, NamesEachFaultAndItsLine) {
  const Refused cases[] = {
      {"12345g78", 1, Item(DumpFault::kNotHexWord, "12345g78")},
      {"1\n2\n123456789", 3, Item(DumpFault::kTooManyDigits, "123456789")},
      {"000000001", 1, Item(DumpFault::kTooManyDigits, "000000001")},
      {"@", 1, Item(DumpFault::kNoAddress, "@")},
      {"1\r\n@ 1", 2, Item(DumpFault::kNoAddress, "@")},
      {"@12g4 0", 1, Item(DumpFault::kNotHexAddress, "@12g4")},
      {"@123456789 0", 1, Item(DumpFault::kTooManyDigits, "@123456789")},
      {"@@1", 1, Item(DumpFault::kNotHexAddress, "@@1")},
      {"1@", 1, Item(DumpFault::kNotHexWord, "1@")},
      {"1x", 1, Item(DumpFault::kUnknownDigit, "1x")},
      {"\n\nZz", 3, Item(DumpFault::kUnknownDigit, "Zz")},
      {"@?", 1, Item(DumpFault::kUnknownDigit, "@?")},
      {"_1", 1, Item(DumpFault::kNotHexWord, "_1")},
      {"1_", 1, Item(DumpFault::kNotHexWord, "1_")},
      {"@_1 0", 1, Item(DumpFault::kNotHexAddress, "@_1")},
      {"1/2", 1, Item(DumpFault::kNotHexWord, "1/2")},
      {"1 / 2", 1, Item(DumpFault::kNotHexWord, "/")},
      {"-1", 1, Item(DumpFault::kNotHexWord, "-1")},
      {"0x10", 1, Item(DumpFault::kUnknownDigit, "0x10")},
      {std::string("12\x01", 3), 1, Item(DumpFault::kNotHexWord, std::string("12\x01", 3))},
      {std::string("1 \xff\xfe", 4), 1, Item(DumpFault::kNotHexWord, "\xff\xfe")},
      {std::string("1 \0", 3), 1, Item(DumpFault::kNotHexWord, std::string(1, '\0'))},
      {std::string(50, 'g'), 1, Item(DumpFault::kNotHexWord, std::string(40, 'g'), true)},
      {"@ffffffff 1 2", 1, kPastLastAddress},
      {"@fffffffe 1\n2\n3", 3, kPastLastAddress},
      {"1\n/* open\n\n", 2, kCommentNotClosed},
      {"/* closed */ /* open *", 1, kCommentNotClosed},
      {"/*/", 1, kCommentNotClosed},
      {"1 // c\n /* \n */ 123456789", 3, Item(DumpFault::kTooManyDigits, "123456789")},
      // Lines that look like the dump writer's but are not quite.
      {"@0 00000000\r\n@1 00000000\r\n\r\n@2 0000000g\r\n", 4,
       Item(DumpFault::kNotHexWord, "0000000g")},
      {"@0 00000000\r\n@1 123456789\r\n", 2, Item(DumpFault::kTooManyDigits, "123456789")},
      {"@0 00000000\r\n@000000001 00000000\r\n", 2, Item(DumpFault::kTooManyDigits, "@000000001")},
      {"@0 00000000\r\n@1 0000000x\r\n", 2, Item(DumpFault::kUnknownDigit, "0000000x")},
      {"@0 00000000\r\n@1g 00000000\r\n", 2, Item(DumpFault::kNotHexAddress, "@1g")},
      {"@0 00000000\r\n@1 00000000\r\n@2 00000000 /\r\n", 3, Item(DumpFault::kNotHexWord, "/")},
      // CR, LF and CR LF each end one line; LF CR is two.
      {"1\r2\r\r12345g78", 4, Item(DumpFault::kNotHexWord, "12345g78")},
      {"1\n\r2\r\n12345g78", 4, Item(DumpFault::kNotHexWord, "12345g78")},
      {"@0 00000000\r@1 00000000\r\n\r@2 0000000g\r", 4, Item(DumpFault::kNotHexWord, "0000000g")},
      {"// c\r1 // d\r\n/* e\rf\n\r */ 12345g78", 6, Item(DumpFault::kNotHexWord, "12345g78")},
      {"1\r/* open\r", 2, kCommentNotClosed},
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
TEST(ReadmemhSyntaxTest, StopsReadingAtABadItemOnceItsQuoteIsRead) {
  const size_t kLong = 3 * kDumpReadBlock;
  struct Case {
    std::string dump;
    DumpFaultDetail fault;
  };
  const Case cases[] = {
      {std::string(kLong, '0') + "12345",
       Item(DumpFault::kTooManyDigits, std::string(40, '0'), true)},
      {"@" + std::string(kLong, '0') + " 1",
       Item(DumpFault::kTooManyDigits, std::string("@").append(39, '0'), true)},
      {"0g" + std::string(kLong, '0'),
       Item(DumpFault::kNotHexWord, std::string("0g").append(38, '0'), true)},
      {"x" + std::string(kLong, '0'),
       Item(DumpFault::kUnknownDigit, std::string("x").append(39, '0'), true)},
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

// Lines of the dump writer's shape that follow one another are taken by
// comparing each with the text the next address would have: a line whose
// address differs from it in any one digit, or in the count of digits, is
// still read as the address it gives.
TEST(ReadmemhSyntaxTest, ReadsEachAddressOfLinesThatLookConsecutive) {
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

// The highest address of all, without a flash size: judged without writing
// 16 GiB, and with a window up to its end; a window past it is refused, as
// the program refuses it before reading.
TEST(ReadmemhSyntaxTest, TakesAWordAtTheHighestAddress) {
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
TEST(ReadmemhSyntaxTest, ReadsAcrossTheEdgesOfReadBlocks) {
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
// Windows and fill

// Words 1 and 2 given: flash bytes 4 to 11.
const char kTwoWords[] = "@1 04030201\n@2 08070605\n";

struct WindowCase {
  const char* name;
  BinaryRequest request;
  std::string image;
  uint64_t words_filled;
};

TEST(ReadmemhWindowTest, WritesTheWindowWithFill) {
  const std::string ff4(4, '\xff');
  const std::string given = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const auto request = [](std::optional<uint64_t> flash, std::optional<uint64_t> image,
                          std::optional<uint64_t> address, uint8_t fill = 0xFF) {
    BinaryRequest r;
    r.flash_size = flash;
    r.image_size = image;
    r.address = address;
    r.fill = fill;
    return r;
  };
  const WindowCase cases[] = {
      {"to the highest word", {}, ff4 + given, 1},
      {"another fill", request({}, {}, {}, 0x00), std::string(4, '\0') + given, 1},
      {"a flash", request(16, {}, {}), ff4 + given + ff4, 2},
      {"the top of a flash", request(16, 8, {}), given.substr(4) + ff4, 1},
      {"a top that starts inside a word", request(16, 6, {}), given.substr(6) + ff4, 1},
      {"the whole flash as its top", request(16, 16, {}), ff4 + given + ff4, 2},
      {"none of the top", request(16, 0, {}), "", 0},
      {"from an address to the flash end", request(16, {}, 4), given + ff4, 1},
      {"from an address, some bytes", request(16, 4, 4), given.substr(0, 4), 0},
      {"from the flash end", request(16, {}, 16), "", 0},
      {"from an address to the highest word", request({}, {}, 8), given.substr(4), 0},
      {"from the highest word's end", request({}, {}, 12), "", 0},
      {"from an address past the highest word", request({}, 8, 8), given.substr(4) + ff4, 1},
      {"far past the highest word", request({}, 4, 64), ff4, 1},
      {"part of a word", request({}, 2, 0), "\xff\xff", 1},
      {"the top of the words given", request({}, 4, {}), given.substr(4), 0},
  };
  for (const WindowCase& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE(std::string(c.name) + ", " + ModeName(mode));
      const Reading reading = Read(kTwoWords, c.request, mode);
      ASSERT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
      if (mode != Mode::kJudge) {
        EXPECT_EQ(Hex(reading.bytes), Hex(c.image));
      }
      EXPECT_EQ(reading.result.bytes_written, c.image.size());
      EXPECT_EQ(reading.result.words_filled, c.words_filled);
      // Every word counts, in the window or not.
      EXPECT_EQ(reading.result.words_read, 2u);
      EXPECT_EQ(reading.result.lowest, 1u);
      EXPECT_EQ(reading.result.highest, 2u);
    }
  }
}

TEST(ReadmemhWindowTest, RefusesAWindowOutsideTheFlashWithoutWriting) {
  const auto request = [](std::optional<uint64_t> flash, std::optional<uint64_t> image,
                          std::optional<uint64_t> address) {
    BinaryRequest r;
    r.flash_size = flash;
    r.image_size = image;
    r.address = address;
    return r;
  };
  const BinaryRequest cases[] = {
      request(16, 20, {}),
      request(16, {}, 20),
      request(16, 12, 8),
      request(16, 0, 20),
      request({}, {}, 16),
      request({}, 16, {}),
      request({}, 8, UINT64_MAX - 3),
  };
  for (const BinaryRequest& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE(testing::Message()
                   << "flash " << c.flash_size.value_or(0) << ", image " << c.image_size.value_or(0)
                   << ", address " << c.address.value_or(0) << ", " << ModeName(mode));
      const Reading reading = Read(kTwoWords, c, mode);
      EXPECT_EQ(reading.result.outcome, BinaryOutcome::kWindowOutsideFlash);
      EXPECT_EQ(reading.bytes, "");
      EXPECT_EQ(reading.result.bytes_written, 0u);
    }
  }
}

TEST(ReadmemhWindowTest, RefusesAWordPastTheFlash) {
  struct Case {
    std::string dump;
    uint64_t flash_size;
    uint64_t line;
    DumpFaultDetail fault;
  };
  const Case cases[] = {
      {kTwoWords, 8, 2, PastFlash(2, 8)},
      {"@3ffff 0\n\n@40000 0", 1048576, 3, PastFlash(0x40000, 1048576)},
      {"1", 0, 1, PastFlash(0, 0)},
      // Outside the window, inside no flash: still a fault.
      {"@0 1\n@3fffffff 2\n@40000000 3", uint64_t{1} << 32, 3,
       PastFlash(0x40000000, uint64_t{1} << 32)},
  };
  for (const Case& c : cases) {
    for (const Mode mode : {Mode::kStream, Mode::kMemory, Mode::kJudge}) {
      SCOPED_TRACE(testing::PrintToString(c.fault) + ", " + ModeName(mode));
      BinaryRequest request;
      request.flash_size = c.flash_size;
      request.image_size = 0;
      const Reading reading = Read(c.dump, request, mode);
      EXPECT_TRUE(RefusedAt(reading.result, c.line, c.fault));
    }
  }
}

// ---------------------------------------------------------------------------
// Order

TEST(ReadmemhOrderTest, StreamingStopsWhereAddressesDoNotAscendAndMemoryTakesAnyOrder) {
  struct Case {
    const char* name;
    std::string dump;
    uint64_t stop_line;
    std::string image;
  };
  const Case cases[] = {
      {"descending", "@2 1\n@1 2\n", 2, Bytes({kGap, 2, 1})},
      {"the same word twice, the same value", "1 @0 1", 1, Bytes({1})},
      {"back to 0 after ffffffff", "@ffffffff 5\n@0 6\n", 2, ""},
      {"words running into an address given before", "@4 4\n@0 0 1 2 3 4\n5", 2,
       Bytes({0, 1, 2, 3, 4, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Streaming writes as it goes: judge only the dump whose image is 16 GiB.
    const Reading streamed = Read(c.dump, {}, c.image.empty() ? Mode::kJudge : Mode::kStream);
    EXPECT_EQ(streamed.result.outcome, BinaryOutcome::kNotAscending);
    EXPECT_EQ(streamed.result.line, c.stop_line);
    EXPECT_EQ(Read(c.dump, {}, Mode::kJudge).result.outcome, BinaryOutcome::kNotAscending);
    if (c.image.empty()) continue;  // 16 GiB
    const Reading read = Read(c.dump, {}, Mode::kMemory);
    EXPECT_EQ(read.result.outcome, BinaryOutcome::kDone) << Ending(read.result);
    EXPECT_EQ(Hex(read.bytes), Hex(c.image));
  }
}

TEST(ReadmemhOrderTest, InMemoryRefusesAWordGivenTwiceWithTwoValues) {
  const Reading reading = Read("@10 1\n@f 7 1\n\n@10 2a", {}, Mode::kMemory);
  EXPECT_TRUE(RefusedAt(reading.result, 4, GivenTwice(0x10, 1, 0x2a)));
}

// Words at both ends of the address space take two pages, not the 16 GiB
// between them.
TEST(ReadmemhOrderTest, InMemoryHoldsOnlyThePagesThatHoldWords) {
  const std::string dump = "@ffffffff 2\n@0 1\n";
  BinaryRequest window;
  window.address = 0;
  window.image_size = 8;
  const Reading written = Read(dump, window, Mode::kMemory);
  EXPECT_EQ(written.result.outcome, BinaryOutcome::kDone);
  EXPECT_EQ(Hex(written.bytes), Hex(Bytes({1, kGap})));
  EXPECT_EQ(written.result.lowest, 0u);
  EXPECT_EQ(written.result.highest, 0xffffffffu);
  EXPECT_GT(written.result.memory_held, 2 * wadrix::internal::kPageWords * 4);
  EXPECT_LT(written.result.memory_held, 256u * 1024);

  const int in = MemoryFile(dump);
  const BinaryResult judged = DumpToBinary(in, dump.size(), {}, nullptr, true);
  close(in);
  EXPECT_EQ(judged.outcome, BinaryOutcome::kDone);
  EXPECT_EQ(judged.bytes_written, uint64_t{1} << 34);
  EXPECT_EQ(judged.words_filled, (uint64_t{1} << 32) - 2);
  EXPECT_LT(judged.memory_held, 256u * 1024);

  // Pages are taken as words come: a dense megabyte takes about a megabyte.
  std::string dense;
  for (uint32_t i = 0; i < 256 * 1024; ++i) dense += "0 ";
  const Reading full = Read(dense, {}, Mode::kMemory);
  EXPECT_EQ(full.result.outcome, BinaryOutcome::kDone);
  EXPECT_EQ(full.bytes, std::string(1024 * 1024, '\0'));
  EXPECT_GE(full.result.memory_held, 1024u * 1024);
  EXPECT_LT(full.result.memory_held, 1024u * 1024 * 11 / 10);
}

// ---------------------------------------------------------------------------
// Round trips through the dump writer

// Dumps `image` as the program does, from word address first_address.
std::string DumpOf(const std::string& image, uint32_t first_address) {
  FILE* in = fmemopen(const_cast<char*>(image.data()), image.size(), "rb");
  const int out = memfd_create("dump", MFD_CLOEXEC);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  EXPECT_EQ(wadrix::WriteIkDump(in, {out}, first_address, image.size(), buffers),
            wadrix::DumpResult::kFinished);
  std::fclose(in);
  std::string dump = ReadDescriptor(out);
  close(out);
  return dump;
}

TEST(ReadmemhRoundTripTest, ReadsBackWhatTheDumpWriterWrote) {
  // Sizes that cross read blocks (about 14000 lines each) and write blocks;
  // first addresses where the address grows a digit.
  const size_t sizes[] = {0, 4, 64, 4000, kImageWriteBlock - 4, kImageWriteBlock + 12, 300000};
  const uint32_t firsts[] = {0, 1, 0xfff0, 0xfffffff - 100, 0xffffffff - 300000 / 4 + 1};
  unsigned seed = 1;
  for (const size_t size : sizes) {
    for (const uint32_t first : firsts) {
      if (uint64_t{first} + size / 4 > uint64_t{1} << 32) continue;
      const std::string image = RandomBytes(size, seed++);
      const std::string dump = DumpOf(image, first);
      for (const Mode mode : {Mode::kStream, Mode::kMemory}) {
        SCOPED_TRACE(testing::Message()
                     << size << " bytes from word " << first << ", " << ModeName(mode));
        // As placed: from its first byte, to the end of the flash it ends.
        BinaryRequest at;
        at.address = uint64_t{first} * 4;
        Reading reading = Read(dump, at, mode);
        if (size == 0 && first > 0) {
          // No word: the flash ends at 0, before the window would start.
          ASSERT_EQ(reading.result.outcome, BinaryOutcome::kWindowOutsideFlash);
          continue;
        }
        ASSERT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
        ASSERT_TRUE(SameBytes(reading.bytes, image));
        EXPECT_EQ(reading.result.words_read, size / 4);
        EXPECT_EQ(reading.result.words_filled, 0u);
        if (first > 0x3fffffff - size / 4) continue;
        // At the top of a flash, with a word of room below it and three above, filled.
        const uint64_t below = first > 0 ? 4 : 0;
        BinaryRequest flash;
        flash.flash_size = (uint64_t{first} + size / 4 + 3) * 4;
        flash.image_size = below + size + 12;
        flash.fill = 0x5a;
        reading = Read(dump, flash, mode);
        ASSERT_EQ(reading.result.outcome, BinaryOutcome::kDone) << Ending(reading.result);
        ASSERT_TRUE(
            SameBytes(reading.bytes, std::string(below, '\x5a') + image + std::string(12, '\x5a')));
        EXPECT_EQ(reading.result.words_filled, below / 4 + 3);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Faults of the files

TEST(ReadmemhFaultTest, ReportsAFailedReadAndReadsToTheEndWhateverTheSize) {
  const std::string dump = DumpOf(RandomBytes(kDumpReadBlock / 4, 3), 0);
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "streaming");
    // A descriptor that cannot be read from: a folder.
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(DumpToBinary(folder, 100, {}, nullptr, in_memory).outcome,
              BinaryOutcome::kReadFailed);
    close(folder);
    // The size a file reports only chooses the blocks: a file in /proc
    // reports 0, and a file may have grown or shrunk since it was measured.
    const int in = MemoryFile(dump);
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, dump.size() - 1, dump.size() + 1,
                                dump.size() + kDumpReadBlock}) {
      SCOPED_TRACE(size);
      const BinaryResult result = DumpToBinary(in, size, {}, nullptr, in_memory);
      EXPECT_EQ(result.outcome, BinaryOutcome::kDone);
      EXPECT_EQ(result.words_read, kDumpReadBlock / 16);
      EXPECT_EQ(result.bytes_read, dump.size());
    }
    // The descriptor's position is left where it was: the same descriptor
    // reads again, and reads what was added at the end.
    ASSERT_EQ(write(in, "qqq", 3), 3);
    for (int again = 0; again < 2; ++again) {
      EXPECT_TRUE(RefusedAt(DumpToBinary(in, dump.size(), {}, nullptr, in_memory),
                            kDumpReadBlock / 16 + 1, Item(DumpFault::kNotHexWord, "qqq")));
    }
    close(in);
  }
}

// A write call that takes `allowed` bytes, then fails as `failure` says (-1
// with ENOSPC, or 0); counts the calls made after the first failure.
struct FailingWrites {
  size_t allowed = 0;
  ssize_t failure = -1;
  size_t taken = 0;
  int calls_after_failure = 0;
  bool failed = false;
};
FailingWrites* failing_writes = nullptr;

ssize_t FailingWrite(int, const void*, size_t size) {
  FailingWrites& state = *failing_writes;
  if (state.failed) ++state.calls_after_failure;
  if (state.taken + size > state.allowed) {
    state.failed = true;
    errno = ENOSPC;
    return state.failure;
  }
  state.taken += size;
  return static_cast<ssize_t>(size);
}

TEST(ReadmemhFaultTest, StopsAtTheFirstFailedWrite) {
  const std::string image = RandomBytes(3 * kImageWriteBlock, 5);
  const std::string dump = DumpOf(image, 0);
  const int in = MemoryFile(dump);
  for (const bool in_memory : {false, true}) {
    for (const ssize_t failure : {ssize_t{-1}, ssize_t{0}}) {
      for (const size_t allowed : {size_t{0}, kImageWriteBlock}) {
        SCOPED_TRACE(testing::Message() << (in_memory ? "in memory" : "streaming") << ", "
                                        << allowed << " bytes taken, then " << failure);
        FailingWrites state;
        state.allowed = allowed;
        state.failure = failure;
        failing_writes = &state;
        const wadrix::OutputSink sink{99, &FailingWrite};
        const BinaryResult result = DumpToBinary(in, dump.size(), {}, &sink, in_memory);
        failing_writes = nullptr;
        EXPECT_EQ(result.outcome, BinaryOutcome::kWriteFailed);
        EXPECT_EQ(result.bytes_written, allowed);
        EXPECT_EQ(state.calls_after_failure, 0);
      }
    }
    // A full disk, and a fill that runs into it.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const wadrix::OutputSink sink{full};
    EXPECT_EQ(DumpToBinary(in, dump.size(), {}, &sink, in_memory).outcome,
              BinaryOutcome::kWriteFailed);
    BinaryRequest filled;
    filled.flash_size = 16;
    const int empty = MemoryFile("");
    EXPECT_EQ(DumpToBinary(empty, 0, filled, &sink, in_memory).outcome,
              BinaryOutcome::kWriteFailed);
    close(empty);
    close(full);
  }
  close(in);
}

}  // namespace
