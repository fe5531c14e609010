// The Intel HEX reader: what sound files place, each fault with its line and
// numbers, and files long enough to cross the reader's blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/record_file.h"
#include "convert/record_text.h"
#include "tests/addressed_files.h"
#include "tests/record_writer.h"
#include "tests/test_files.h"

namespace {

using wadrix::RecordFault;
using wadrix::RecordFaultKind;
using wadrix_test::After;
using wadrix_test::At;
using wadrix_test::ByteMap;
using wadrix_test::Describe;
using wadrix_test::HexRecord;
using wadrix_test::Numbers;
using wadrix_test::PlacedBytes;
using wadrix_test::Quoting;
using wadrix_test::ReadHexText;
using wadrix_test::RecordStyle;
using wadrix_test::RunList;
using wadrix_test::SameBytes;
using wadrix_test::Segment;

// The seed makes the bytes the same on every call with the same arguments.
std::vector<uint8_t> Bytes(size_t count, unsigned seed) {
  const std::string random = wadrix_test::RandomBytes(count, seed);
  return std::vector<uint8_t>(random.begin(), random.end());
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Records as lines, each ended with CR LF.
std::string Lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\r\n";
  return text;
}

// This is the end record: count 00, address 0000, type 01 and checksum FF.
const std::string kEnd = ":00000001FF";

// A start code and `count` zero digits (built so, not by adding strings,
// which GCC 12 misjudges as overlapping copies).
std::string ZeroDigits(size_t count) {
  // The string has count + 1 characters, and the first one is replaced by the start code.
  std::string text(count + 1, '0');
  text[0] = ':';
  return text;
}

// ---------------------------------------------------------------------------
// Sound files

struct Sound {
  const char* name;
  std::string text;
  std::string runs;               // RunList of the reading: address+length@line, hex lengths
  std::vector<Segment> segments;  // the bytes placed
};

// Each case gives the text, the runs it must read as and the bytes it must place. A run is shown
// by its first address and its length, both in hex, and by the line of its first record.
std::vector<Sound> SoundFiles() {
  // The first case splits a into records of 1, 16 and 32 bytes and then gives all 255 bytes as one
  // more record. Since 1 + 16 + 32 + 255 = 304 = 0x130, the run is 100+130.
  const auto a = Bytes(255, 1);
  // The 32 bytes from 0xfff0 reach 0x10010, which is where the 04 record's base 0x10000 plus
  // 0x0010 continues them, so the run is 32 + 4 = 0x24 bytes long.
  const auto b = Bytes(32, 2);
  // The bases give these addresses: 0x0800 × 65536 + 0x10 = 0x8000010, and 0x1234 × 16 + 0xf0 =
  // 0x12430. An 02 record of 0x0100 gives 0x1000 even after an 04 record, an 04 record of 0x0002
  // gives 0x20000 even after an 02 record, and 0xffff × 65536 + 0xfffc = 0xfffffffc.
  const std::vector<uint8_t> four = {0xde, 0xad, 0xbe, 0xef};
  return {
      {"records of 1, 16, 32 and 255 bytes that follow each other make one run",
       Lines({HexRecord(0, 0x100, {a[0]}), HexRecord(0, 0x101, {a.begin() + 1, a.begin() + 17}),
              HexRecord(0, 0x111, {a.begin() + 17, a.begin() + 49}), HexRecord(0, 0x131, a), kEnd}),
       "100+130@1 ",
       {{0x100, AsText({a.begin(), a.begin() + 49}) + AsText(a)}}},
      {"an 04 record's value times 65536 is added",
       Lines({HexRecord(4, 0, {0x08, 0x00}), HexRecord(0, 0x10, four), kEnd}),
       "8000010+4@2 ",
       {{0x08000010, AsText(four)}}},
      {"an 02 record's value times 16 is added, not ORed",
       Lines({HexRecord(2, 0, {0x12, 0x34}), HexRecord(0, 0xf0, four), kEnd}),
       "12430+4@2 ",
       {{0x12430, AsText(four)}}},
      {"an 02 record replaces the base of an 04 before it",
       Lines({HexRecord(4, 0, {0x00, 0x01}), HexRecord(2, 0, {0x01, 0x00}), HexRecord(0, 0, four),
              kEnd}),
       "1000+4@3 ",
       {{0x1000, AsText(four)}}},
      {"an 04 record replaces the base of an 02 before it",
       Lines({HexRecord(2, 0, {0x01, 0x00}), HexRecord(4, 0, {0x00, 0x02}), HexRecord(0, 0, four),
              kEnd}),
       "20000+4@3 ",
       {{0x20000, AsText(four)}}},
      {"records out of order make a run each, in the file's order",
       Lines({HexRecord(0, 0x200, {1, 2}), HexRecord(0, 0x100, {3}), HexRecord(0, 0x101, {4}),
              HexRecord(0, 0x000, {5}), kEnd}),
       "200+2@1 100+2@2 0+1@4 ",
       {{0x200, "\x01\x02"}, {0x100, "\x03\x04"}, {0, "\x05"}}},
      {"a record's bytes run on across a 64 KiB boundary, and the next records follow them",
       Lines({HexRecord(0, 0xfff0, b), HexRecord(4, 0, {0x00, 0x01}), HexRecord(0, 0x0010, four),
              kEnd}),
       "fff0+24@1 ",
       {{0xfff0, AsText(b) + AsText(four)}}},
      {"start addresses (03, 05) are not placed",
       Lines({HexRecord(3, 0, {0x12, 0x34, 0x56, 0x78}), HexRecord(0, 8, four),
              HexRecord(5, 0, {0x08, 0x00, 0x01, 0x23}), kEnd}),
       "8+4@2 ",
       {{8, AsText(four)}}},
      {"the last byte of the address space",
       Lines({HexRecord(4, 0, {0xff, 0xff}), HexRecord(0, 0xfffc, four), kEnd}),
       "fffffffc+4@2 ",
       {{0xfffffffc, AsText(four)}}},
      {"LF, CR LF, blank lines of every kind anywhere, and no line end at the end",
       "\n \t\r\n" + HexRecord(0, 0, {1}) + "\n\r\n\t\n" + HexRecord(0, 1, {2}) + "\r\n" + kEnd +
           "\r\n\n  \r\n\t",
       "0+2@3 ",
       {{0, "\x01\x02"}}},
      {"an end record without a line end",
       HexRecord(0, 0, {7}) + "\n" + kEnd,
       "0+1@1 ",
       {{0, "\x07"}}},
      {"digits in either case",
       ":020010004aBc"
       "E8\n:00000001ff\n",
       "10+2@1 ",
       {{0x10, "\x4a\xbc"}}},
      {"a data record without bytes, and an end record with an address",
       Lines({HexRecord(0, 0x40, {}), ":00FFFF0101"}),
       "",
       {}},
      {"a blank line longer than the read look-ahead",
       std::string(3000, ' ') + "\n" + std::string(2000, '\t') + "\r\n" + kEnd,
       "",
       {}},
  };
}

// RunList checks how the bytes group into runs and on which lines, and PlacedBytes against ByteMap
// checks the bytes themselves.
TEST(IntelHexTest, PlacesWhatSoundFilesGive) {
  for (const Sound& c : SoundFiles()) {
    SCOPED_TRACE(c.name);
    const wadrix::RecordFileResult result = ReadHexText(c.text);
    ASSERT_EQ(result.fault.kind, RecordFaultKind::kNone) << Describe(result.fault);
    EXPECT_EQ(RunList(result.image), c.runs);
    EXPECT_TRUE(SameBytes(PlacedBytes(result.image), ByteMap(c.segments)));
  }
}

// Records may give a byte twice: the reader keeps both, and the layout judges.
TEST(IntelHexTest, KeepsBytesGivenTwice) {
  // The record at 0x11 does not follow the first run's end at 0x12, so it stays a run of its own
  // and the overlap is left for the layout to judge.
  const wadrix::RecordFileResult result =
      ReadHexText(Lines({HexRecord(0, 0x10, {1, 2}), HexRecord(0, 0x11, {3}), kEnd}));
  ASSERT_EQ(result.fault.kind, RecordFaultKind::kNone) << Describe(result.fault);
  EXPECT_EQ(RunList(result.image), "10+2@1 11+1@2 ");
}

// ---------------------------------------------------------------------------
// Malformed files

struct Malformed {
  const char* name;
  std::string text;
  RecordFault fault;
};

// Columns count from 1 at the start code, so in :01000000G1BE the G is the tenth character.
// kNoEndRecord names the last line read, which is 0 for an empty file, and kAfterEnd also names
// the end record's line.
std::vector<Malformed> MalformedFiles() {
  using K = RecordFaultKind;
  // This is a sound 1-byte data record, so in the cases that use it the fault lies after it.
  const std::string good = ":0100000041BE\n";
  // A record's data is its digit count halved, minus five bytes for the count, the two address
  // bytes, the type and the checksum. ZeroDigits(600) leaves 300 - 5 = 295 bytes, ZeroDigits(2000)
  // leaves 995, and :00000001 has only 4 of the 5 bytes it needs. In :01000000403F the bytes sum
  // to 0x41, so the checksum should be 0xbf and not 0x3f. 0xffff0000 + 0xfff8 = 0xfffffff8, and 16
  // bytes from there pass 4 GiB.
  return {
      {"a line without the start code", good + "0100000041BE\n" + kEnd,
       Quoting(At(K::kNoStartCode, 2), "0100000041BE")},
      {"a record after blanks", "  :0100000041BE\n",
       Quoting(At(K::kNoStartCode, 1), "  :0100000041BE")},
      {"a line of text longer than is quoted", std::string(45, 'x') + "\n",
       Quoting(At(K::kNoStartCode, 1), std::string(40, 'x'), 0, true)},
      {"a NUL byte", std::string("\0\n", 2), Quoting(At(K::kNoStartCode, 1), std::string(1, '\0'))},
      {"a byte that is no hex digit", ":01000000G1BE\n", Quoting(At(K::kBadCharacter, 1), "G", 10)},
      {"a space after the record", good + ":0100000041BE \n",
       Quoting(At(K::kBadCharacter, 2), " ", 14)},
      {"a CR that ends no line", ":0100000041BE\r:00000001FF\n",
       Quoting(At(K::kBadCharacter, 1), "\r", 14)},
      {"a CR at the file's end", good + kEnd + "\r", Quoting(At(K::kBadCharacter, 2), "\r", 12)},
      {"digits that make no whole bytes", ":0100000041B\n",
       Numbers(At(K::kOddDigitCount, 1), 0, 11)},
      {"fewer bytes than a record's fields", ":00000001\n", Numbers(At(K::kTooShort, 1), 0, 4, 5)},
      {"a count above the bytes", ":0200000041BD\n", Numbers(At(K::kByteCountWrong, 1), 2, 1)},
      {"a count below the bytes", ":00000000410000\n", Numbers(At(K::kByteCountWrong, 1), 0, 2)},
      {"more bytes than any record holds", ZeroDigits(600) + "\n",
       Numbers(At(K::kByteCountWrong, 1), 0, 295)},
      {"a checksum that does not match", good + ":01000000403F\n",
       Numbers(At(K::kChecksumWrong, 2), 0x3f, 0x41, 0xbf)},
      {"a checksum fault counted past blank CR LF lines", "\r\n\r\n:00000001FE\r\n",
       Numbers(At(K::kChecksumWrong, 3), 0xfe, 0x01, 0xff)},
      {"an unknown record type", ":00000006FA\n", Numbers(At(K::kUnknownType, 1), 6, 0)},
      {"an 04 record of 1 byte", ":0100000408F3\n", Numbers(At(K::kTypeLengthWrong, 1), 1, 0, 2)},
      {"an 01 record with a byte", ":0100000100FE\n", Numbers(At(K::kTypeLengthWrong, 1), 1, 0, 0)},
      {"an 05 record of 2 bytes", ":020000050000F9\n" + kEnd,
       Numbers(At(K::kTypeLengthWrong, 1), 2, 0, 4)},
      {"a record after the end record", kEnd + "\n" + good, After(At(K::kAfterEnd, 2), 1)},
      {"text after the end record and a blank line", kEnd + "\n\nhello\n",
       After(At(K::kAfterEnd, 3), 1)},
      {"no end record", good, At(K::kNoEndRecord, 1)},
      {"no end record, blank lines last", good + "\n\r\n", At(K::kNoEndRecord, 3)},
      {"an empty file", "", At(K::kNoEndRecord, 0)},
      {"a file cut off in a record", good + ":10000100", Numbers(At(K::kTooShort, 2), 0, 4, 5)},
      {"bytes past 4 GiB", ":02000004FFFFFC\n" + HexRecord(0, 0xfff8, Bytes(16, 3)) + "\n" + kEnd,
       Numbers(At(K::kPastAddressSpace, 2), 0xfffffff8, 16)},
      {"a line of digits longer than the look-ahead", ZeroDigits(2000) + "\n",
       Numbers(At(K::kByteCountWrong, 1), 0, 995)},
      {"an odd line of digits longer than the look-ahead", ZeroDigits(1999) + "\n",
       Numbers(At(K::kOddDigitCount, 1), 0, 1999)},
      {"a long line with a bad byte far into it",
       good + ZeroDigits(1500) + "x" + std::string(499, '0') + "\r\n",
       Quoting(At(K::kBadCharacter, 2), "x", 1502)},
      {"a long line with a CR inside", ZeroDigits(1500) + "\r" + std::string(499, '0') + "\r\n",
       Quoting(At(K::kBadCharacter, 1), "\r", 1502)},
      {"a long line of text", std::string(5000, 'y'),
       Quoting(At(K::kNoStartCode, 1), std::string(40, 'y'), 0, true)},
      {"a long line after the end record", kEnd + "\n" + std::string(5000, '0'),
       After(At(K::kAfterEnd, 2), 1)},
  };
}

TEST(IntelHexTest, NamesEachFaultWithItsLineAndNumbers) {
  for (const Malformed& c : MalformedFiles()) {
    SCOPED_TRACE(c.name);
    // Describe turns a fault into text, so a mismatch shows every field of both faults.
    EXPECT_EQ(Describe(ReadHexText(c.text).fault), Describe(c.fault));
  }
}

// Block edges fall anywhere in a line, and inside the long ones: the
// readings are the same in the smallest blocks.
TEST(IntelHexTest, ReadsTheSameInSmallBlocks) {
  // The sound and the malformed texts are both used, so faults and their lines must also survive
  // block edges.
  std::vector<std::string> texts;
  for (const Sound& c : SoundFiles()) texts.push_back(c.text);
  for (const Malformed& c : MalformedFiles()) texts.push_back(c.text);
  for (const std::string& text : texts) {
    for (size_t extra = 0; extra < 40; extra += 7) {
      // The blocks start at the smallest size the reader takes and grow in steps of 7, so the
      // block edges fall at many places within each line.
      const size_t block = wadrix::internal::kSmallestRecordBlock + extra;
      SCOPED_TRACE(text.substr(0, 40) + ", blocks of " + std::to_string(block));
      const int fd = wadrix_test::MemoryFile(text);
      const wadrix::RecordFileResult small =
          wadrix::internal::ReadIntelHexInBlocks(fd, text.size(), block);
      close(fd);
      // The same text read whole is the reference.
      const wadrix::RecordFileResult whole = ReadHexText(text);
      EXPECT_EQ(Describe(small.fault), Describe(whole.fault));
      EXPECT_EQ(RunList(small.image), RunList(whole.image));
    }
  }
}

TEST(IntelHexTest, ReportsAFileThatEndsBeforeItsSize) {
  const std::string text = Lines({HexRecord(0, 0, {1, 2, 3}), kEnd});
  const int fd = wadrix_test::MemoryFile(text);
  // The size given is one byte more than the file holds, so the read comes up short.
  const wadrix::RecordFileResult result = wadrix::ReadIntelHex(fd, text.size() + 1);
  close(fd);
  EXPECT_EQ(result.fault.kind, RecordFaultKind::kReadFailed);
}

// ---------------------------------------------------------------------------
// Files written by the tests' own writer, across the reader's blocks

// Segments far larger than a read block, with edges inside words and 64 KiB
// boundaries inside records.
std::vector<Segment> LargeLayout() {
  // The 300000 bytes from 0xfff3 cross several 64 KiB boundaries up to 0x593d3. The segment at
  // 0x70000 with 200003 bytes ends at 0xa0d43, below the odd address 0xc0001, so the segments do
  // not overlap even though they are not in address order.
  return {{0x0000fff3, wadrix_test::RandomBytes(300000, 4)},
          {0x000c0001, wadrix_test::RandomBytes(77, 5)},
          {0x00070000, wadrix_test::RandomBytes(200003, 6)}};
}

TEST(IntelHexTest, ReadsEveryShapeOfWriterAcrossBlocks) {
  using wadrix_test::DigitCase;
  using wadrix_test::HexBase;
  using wadrix_test::LineEnd;
  using wadrix_test::RecordOrder;
  const std::vector<Segment> layout = LargeLayout();
  // The record lengths run from 1 to 255, across both line ends, both digit cases, ascending and
  // shuffled order, and both kinds of base record.
  const RecordStyle styles[] = {
      {16, LineEnd::kCrLf, DigitCase::kUpper, RecordOrder::kAscending, 0, 1, HexBase::kLinear},
      {32, LineEnd::kLf, DigitCase::kLower, RecordOrder::kAscending, 7, 1, HexBase::kSegment},
      {255, LineEnd::kCrLf, DigitCase::kLower, RecordOrder::kShuffled, 3, 2, HexBase::kLinear},
      {1, LineEnd::kLf, DigitCase::kUpper, RecordOrder::kShuffled, 0, 3, HexBase::kSegment},
  };
  for (const RecordStyle& style : styles) {
    SCOPED_TRACE("records of " + std::to_string(style.record_length) + " bytes");
    const std::string text = wadrix_test::WriteIntelHex(layout, style);
    // A text longer than two read blocks means records cross block edges.
    ASSERT_GT(text.size(), 2 * wadrix::internal::kRecordReadBlock);
    const wadrix::RecordFileResult result = ReadHexText(text);
    ASSERT_EQ(result.fault.kind, RecordFaultKind::kNone) << Describe(result.fault);
    EXPECT_TRUE(SameBytes(PlacedBytes(result.image), ByteMap(layout)));
    // When written in ascending order, each segment must read as one run, while shuffled records
    // may split into many runs.
    if (style.order == RecordOrder::kAscending) {
      EXPECT_EQ(result.image.runs.size, layout.size()) << RunList(result.image);
    }
  }
}

// A fault past the first blocks is named on its own line.
TEST(IntelHexTest, CountsLinesAcrossBlocks) {
  RecordStyle style;
  style.record_length = 32;
  style.blank_lines = 5;
  std::string text = wadrix_test::WriteIntelHex(LargeLayout(), style);
  // Dropping the end record lets the bad record and a new end record take its place at the end of
  // the file.
  text.resize(text.size() - kEnd.size() - 2);  // the end record and its CR LF
  // Every line so far ends in LF, so this count is the number of lines before the bad record,
  // which then lands on line lines + 1.
  const uint64_t lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // 01 + 40 sums to 0x41, so 3F is a wrong checksum, where BF would be right.
  text += ":01000000403F\r\n" + kEnd + "\r\n";
  const RecordFault fault = ReadHexText(text).fault;
  EXPECT_EQ(fault.kind, RecordFaultKind::kChecksumWrong) << Describe(fault);
  EXPECT_EQ(fault.line, lines + 1);
}

}  // namespace
