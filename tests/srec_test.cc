// The S-record reader: what sound files place, each fault with its line and
// numbers, and files long enough to cross the reader's blocks.
#include <gtest/gtest.h>
#include <unistd.h>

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
using wadrix_test::Numbers;
using wadrix_test::PlacedBytes;
using wadrix_test::Quoting;
using wadrix_test::ReadSrecText;
using wadrix_test::RecordStyle;
using wadrix_test::RunList;
using wadrix_test::SameBytes;
using wadrix_test::Segment;
using wadrix_test::SrecRecord;

// Each record gets an LF after it, the last one too, so every text built here ends in a line end;
// the CR LF case and the case with no line end at the end are written out by hand instead.
std::string Lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

const std::string kHeader = "S00600004844521B";  // "HDR"

// A file the reader must accept. `runs` is compared as text with RunList's output, so the space
// after each run is part of the expectation, and an empty string means no run at all.
struct Sound {
  const char* name;
  std::string text;
  std::string runs;  // RunList of the reading: address+length@line, hex lengths
  // The bytes expected at each address. They are compared through ByteMap with what the image
  // places, so the check holds however the bytes are split into runs.
  std::vector<Segment> segments;
};

// Shared by the test that places these files and the test that reads them again in small blocks.
std::vector<Sound> SoundFiles() {
  // The same four bytes twice: once as record data for SrecRecord, once as the text a Segment
  // expects.
  const std::vector<uint8_t> four = {0xde, 0xad, 0xbe, 0xef};
  const std::string four_text = "\xde\xad\xbe\xef";
  return {
      {"S1, S2 and S3 mixed, following each other, make one run",
       Lines({kHeader, SrecRecord(1, 0x1000, four), SrecRecord(2, 0x1004, four),
              SrecRecord(3, 0x1008, four), SrecRecord(5, 3, {}), SrecRecord(9, 0, {})}),
       "1000+c@2 ",
       {{0x1000, four_text + four_text + four_text}}},
      {"a termination of another type than the data, and a header after the data",
       Lines({SrecRecord(1, 0x20, four), kHeader, SrecRecord(7, 0x12345678, {})}),
       "20+4@1 ",
       {{0x20, four_text}}},
      {"no termination, and no count",
       Lines({SrecRecord(3, 0x08000000, four), SrecRecord(3, 0x08000004, four)}),
       "8000000+8@1 ",
       {{0x08000000, four_text + four_text}}},
      {"an S6 count",
       Lines({SrecRecord(2, 0x123456, four), SrecRecord(6, 1, {})}),
       "123456+4@1 ",
       {{0x123456, four_text}}},
      {"records out of order make a run each, in the file's order",
       Lines({SrecRecord(1, 0x200, {1, 2}), SrecRecord(1, 0x100, {3}), SrecRecord(1, 0x101, {4}),
              SrecRecord(1, 0, {5})}),
       "200+2@1 100+2@2 0+1@4 ",
       {{0x200, "\x01\x02"}, {0x100, "\x03\x04"}, {0, "\x05"}}},
      {"an S1 record's bytes run on past 64 KiB",
       Lines({SrecRecord(1, 0xfffe, four)}),
       "fffe+4@1 ",
       {{0xfffe, four_text}}},
      {"the last byte of the address space",
       Lines({SrecRecord(3, 0xfffffffc, four)}),
       "fffffffc+4@1 ",
       {{0xfffffffc, four_text}}},
      {"CR LF, blank lines anywhere, lower case, no line end at the end",
       "\r\n" + kHeader + "\r\n \r\n" + "S1040000aa51" + "\r\n\t\n" +
           "S1040001Bb3F\r\nS9030000FC\r\n\r\n  ",
       "0+2@4 ",
       {{0, "\xaa\xbb"}}},
      {"a data record without bytes, and a header without any",
       Lines({"S0030000FC", SrecRecord(2, 0x400, {})}),
       "",
       {}},
  };
}

// The ASSERT ends a case whose reading failed before its runs are compared, and Describe puts the
// fault into the message.
TEST(SrecordTest, PlacesWhatSoundFilesGive) {
  for (const Sound& c : SoundFiles()) {
    SCOPED_TRACE(c.name);
    const wadrix::RecordFileResult result = ReadSrecText(c.text);
    ASSERT_EQ(result.fault.kind, RecordFaultKind::kNone) << Describe(result.fault);
    EXPECT_EQ(RunList(result.image), c.runs);
    EXPECT_TRUE(SameBytes(PlacedBytes(result.image), ByteMap(c.segments)));
  }
}

// A text holding one fault. Comparing through Describe makes the kind, the line and every number
// of the fault count.
struct Malformed {
  const char* name;
  std::string text;
  RecordFault fault;
};

// A start code, a type and `count` zero digits (built so, not by adding
// strings, which GCC 12 misjudges as overlapping copies).
std::string ZeroDigits(char type, size_t count) {
  // Two characters for the start code and the type, then `count` zeros: ZeroDigits('1', 2000) is a
  // line of 2002 characters.
  std::string text(count + 2, '0');
  text[0] = 'S';
  text[1] = type;
  return text;
}

// The bad-character columns count from 1: in "S1040000AG51" the G is the 10th character, and in
// the long case the x follows 'S', '3' and 1500 zeros, so it is the 1503rd. 2000 zero digits make
// 1000 bytes, a count byte of 0 and 999 more.
std::vector<Malformed> MalformedFiles() {
  using K = RecordFaultKind;
  const std::string good = "S1040000AA51\n";
  return {
      {"a line without the start code", good + "1040000AA51\n",
       Quoting(At(K::kNoStartCode, 2), "1040000AA51")},
      {"a lower case start code", "s1040000AA51\n",
       Quoting(At(K::kNoStartCode, 1), "s1040000AA51")},
      {"S4, which is no record", good + "S4040000AA51\n", Quoting(At(K::kUnknownType, 2), "S4")},
      {"a letter for the type", "SX040000AA51\n", Quoting(At(K::kUnknownType, 1), "SX")},
      {"a start code alone", "S\n", Quoting(At(K::kUnknownType, 1), "S")},
      {"a byte that is no hex digit", "S1040000AG51\n", Quoting(At(K::kBadCharacter, 1), "G", 10)},
      {"a space after the record", "S1040000AA51 \n", Quoting(At(K::kBadCharacter, 1), " ", 13)},
      {"digits that make no whole bytes", "S1040000AA5\n", Numbers(At(K::kOddDigitCount, 1), 0, 9)},
      {"fewer bytes than the type's address needs", "S1030000\n",
       Numbers(At(K::kTooShort, 1), 0, 3, 4)},
      {"an S3 too short for its address", "S30500000000\n", Numbers(At(K::kTooShort, 1), 0, 5, 6)},
      {"a count above the bytes", "S1050000AA51\n", Numbers(At(K::kByteCountWrong, 1), 5, 4)},
      {"a count below the bytes", "S1030000AA5100\n", Numbers(At(K::kByteCountWrong, 1), 3, 5)},
      {"a checksum that does not match", good + "S1040000AA52\n",
       Numbers(At(K::kChecksumWrong, 2), 0x52, 0xae, 0x51)},
      {"an S5 with data", good + "S50500000102F7\n", Numbers(At(K::kTypeLengthWrong, 2), 2, 0, 0)},
      {"a count of other records than came", good + good + "S5030003F9\n",
       Numbers(At(K::kRecordCountWrong, 3), 3, 2)},
      {"a count of none where one came", good + "S5030000FC\n",
       Numbers(At(K::kRecordCountWrong, 2), 0, 1)},
      {"data after the count", good + "S5030001FB\n" + good, After(At(K::kDataAfterCount, 3), 2)},
      {"a record after the termination", good + "S9030000FC\n\n" + good,
       After(At(K::kAfterEnd, 4), 2)},
      {"a header after the termination", "S9030000FC\n" + kHeader + "\n",
       After(At(K::kAfterEnd, 2), 1)},
      {"bytes past 4 GiB", SrecRecord(3, 0xfffffffc, {1, 2, 3, 4, 5}) + "\n",
       Numbers(At(K::kPastAddressSpace, 1), 0xfffffffc, 5)},
      {"a line of digits longer than the look-ahead", ZeroDigits('1', 2000) + "\n",
       Numbers(At(K::kByteCountWrong, 1), 0, 999)},
      {"a long line of an unknown type", ZeroDigits('4', 2000) + "\n",
       Quoting(At(K::kUnknownType, 1), "S4")},
      {"a long line with a bad byte far into it", good + ZeroDigits('3', 1500) + "x\n",
       Quoting(At(K::kBadCharacter, 2), "x", 1503)},
  };
}

// Comparing Describe strings rather than fields shows both faults as text when they differ.
TEST(SrecordTest, NamesEachFaultWithItsLineAndNumbers) {
  for (const Malformed& c : MalformedFiles()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ReadSrecText(c.text).fault), Describe(c.fault));
  }
}

// Block edges fall anywhere in a line, and inside the long ones: the
// readings are the same in the smallest blocks.
TEST(SrecordTest, ReadsTheSameInSmallBlocks) {
  // Sound and malformed texts alike, so faults and the long lines are also read across block
  // edges.
  std::vector<std::string> texts;
  for (const Sound& c : SoundFiles()) texts.push_back(c.text);
  for (const Malformed& c : MalformedFiles()) texts.push_back(c.text);
  for (const std::string& text : texts) {
    // Block sizes from the smallest one the reader takes, in steps of 7 up to 35 above it, move
    // the block edges to different places in each line.
    for (size_t extra = 0; extra < 40; extra += 7) {
      const size_t block = wadrix::internal::kSmallestRecordBlock + extra;
      SCOPED_TRACE(text.substr(0, 40) + ", blocks of " + std::to_string(block));
      const int fd = wadrix_test::MemoryFile(text);
      // The memory file's whole size is given, so the reader takes every byte in blocks of exactly
      // `block` bytes.
      const wadrix::RecordFileResult small =
          wadrix::internal::ReadSrecordInBlocks(fd, text.size(), block);
      close(fd);
      // The ordinary reading is the reference both the fault and the runs must match.
      const wadrix::RecordFileResult whole = ReadSrecText(text);
      EXPECT_EQ(Describe(small.fault), Describe(whole.fault));
      EXPECT_EQ(RunList(small.image), RunList(whole.image));
    }
  }
}

TEST(SrecordTest, ReportsAFileThatEndsBeforeItsSize) {
  const std::string text = "S1040000AA51\n";
  const int fd = wadrix_test::MemoryFile(text);
  // The size given is 100 bytes more than the file holds. The reader must report kReadFailed
  // instead of accepting the 13 bytes it did get.
  const wadrix::RecordFileResult result = wadrix::ReadSrecord(fd, text.size() + 100);
  close(fd);
  EXPECT_EQ(result.fault.kind, RecordFaultKind::kReadFailed);
}

TEST(SrecordTest, ReadsEveryShapeOfWriterAcrossBlocks) {
  using wadrix_test::DigitCase;
  using wadrix_test::HexBase;
  using wadrix_test::LineEnd;
  using wadrix_test::RecordOrder;
  using wadrix_test::SrecAddress;
  // S1, S2 and S3 records, edges inside words, a record across 64 KiB and
  // one across 16 MiB.
  const std::vector<Segment> layout = {{0x0000fff3, wadrix_test::RandomBytes(300000, 4)},
                                       {0x00fffff1, wadrix_test::RandomBytes(77, 5)},
                                       {0x08000000, wadrix_test::RandomBytes(200003, 6)}};
  // Four writer styles, differing in record length (the first field), line end, digit case, record
  // order and the address type of the records.
  const RecordStyle styles[] = {
      {16, LineEnd::kCrLf, DigitCase::kUpper, RecordOrder::kAscending, 0, 1, HexBase::kLinear,
       SrecAddress::kSmallest},
      {32, LineEnd::kLf, DigitCase::kLower, RecordOrder::kShuffled, 7, 1, HexBase::kLinear,
       SrecAddress::kS3},
      {250, LineEnd::kCrLf, DigitCase::kUpper, RecordOrder::kShuffled, 3, 2, HexBase::kLinear,
       SrecAddress::kSmallest},
      {1, LineEnd::kLf, DigitCase::kUpper, RecordOrder::kAscending, 0, 3, HexBase::kLinear,
       SrecAddress::kSmallest},
  };
  for (const RecordStyle& style : styles) {
    SCOPED_TRACE("records of " + std::to_string(style.record_length) + " bytes");
    const std::string text = wadrix_test::WriteSrecord(layout, style);
    // The text must span more than two read blocks, so that records really cross block edges.
    ASSERT_GT(text.size(), 2 * wadrix::internal::kRecordReadBlock);
    const wadrix::RecordFileResult result = ReadSrecText(text);
    ASSERT_EQ(result.fault.kind, RecordFaultKind::kNone) << Describe(result.fault);
    EXPECT_TRUE(SameBytes(PlacedBytes(result.image), ByteMap(layout)));
    // Only records written in ascending order are expected to merge into one run for each segment;
    // shuffled records start a new run at each jump, as in the out-of-order sound file.
    if (style.order == RecordOrder::kAscending) {
      EXPECT_EQ(result.image.runs.size, layout.size()) << RunList(result.image);
    }
  }
}

}  // namespace
