// Telling the formats apart by content, and the hex decoding that the record
// readers share, both ways (SSE2 and the portable one) in every build.
#include "convert/file_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/record_text.h"
#include "tests/addressed_files.h"
#include "tests/test_files.h"

namespace {

using wadrix::FileFormat;

const char* Name(FileFormat format) {
  switch (format) {
    case FileFormat::kElf:
      return "kElf";
    case FileFormat::kIntelHex:
      return "kIntelHex";
    case FileFormat::kSrecord:
      return "kSrecord";
    case FileFormat::kUnknown:
      return "kUnknown";
  }
  return "?";
}

struct Detected {
  std::string first_bytes;
  FileFormat format;
};

TEST(FileFormatTest, TellsTheFormatsApartByTheirFirstBytes) {
  const Detected cases[] = {
      {"\x7f"
       "ELF\x02\x01\x01",
       FileFormat::kElf},
      {"\x7f"
       "ELF",
       FileFormat::kElf},
      {"\x7f"
       "ELF\x09",
       FileFormat::kElf},  // an unknown class is the reader's to judge
      {" \x7f"
       "ELF",
       FileFormat::kUnknown},
      {"\x7f"
       "EL",
       FileFormat::kUnknown},
      {":00000001FF", FileFormat::kIntelHex},
      {"\r\n \t\n:", FileFormat::kIntelHex},
      {":", FileFormat::kIntelHex},
      {"S00600004844521B", FileFormat::kSrecord},
      {"\n\nS9", FileFormat::kSrecord},
      {"S4", FileFormat::kSrecord},  // the reader names the type
      {"S", FileFormat::kUnknown},
      {"SX", FileFormat::kUnknown},
      {"s1", FileFormat::kUnknown},
      {"\v:00000001FF", FileFormat::kUnknown},  // only space, tab, CR and LF are blank
      {"x:", FileFormat::kUnknown},
      {"", FileFormat::kUnknown},
      {" \r\n", FileFormat::kUnknown},
      {std::string("\0:", 2), FileFormat::kUnknown},
  };
  for (const Detected& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first_bytes));
    EXPECT_STREQ(Name(wadrix::DetectFormat(c.first_bytes)), Name(c.format));
    const int fd = wadrix_test::MemoryFile(c.first_bytes);
    const wadrix::FormatDetection detection = wadrix::DetectFileFormat(fd, c.first_bytes.size());
    close(fd);
    EXPECT_FALSE(detection.read_failed);
    EXPECT_STREQ(Name(detection.format), Name(c.format));
  }
}

// Blank bytes ahead of the first record are read past in blocks, whatever
// their number, also where the 'S' and its digit lie in two blocks.
TEST(FileFormatTest, ReadsPastAnyNumberOfBlankBytes) {
  for (const size_t blanks : {size_t{65535}, size_t{65536}, size_t{65534}, size_t{300000}}) {
    for (const std::string record : {"S1", ":0", "S", "Sx",
                                     "\x7f"
                                     "ELF"}) {
      SCOPED_TRACE(std::to_string(blanks) + " blanks, then " + record);
      const std::string text = std::string(blanks, '\n') + record;
      const int fd = wadrix_test::MemoryFile(text);
      const wadrix::FormatDetection detection = wadrix::DetectFileFormat(fd, text.size());
      close(fd);
      EXPECT_FALSE(detection.read_failed);
      EXPECT_STREQ(Name(detection.format), Name(wadrix::DetectFormat(text)));
    }
  }
}

TEST(FileFormatTest, ReportsAFileThatEndsBeforeItsSize) {
  const int fd = wadrix_test::MemoryFile("   ");
  EXPECT_TRUE(wadrix::DetectFileFormat(fd, 10).read_failed);
  close(fd);
}

// Both decoders give every byte of records of every length, in either case,
// and their sum, and refuse a byte that is no hex digit wherever it stands;
// bytes past the digits (which the decoders read) change nothing.
TEST(HexDecoderTest, DecodesEveryLengthAndRefusesEveryOtherByte) {
  using wadrix::internal::DecodeHex;
  using wadrix::internal::HexDecoder;
  for (size_t count = 0; count <= 260; count += count < 40 ? 1 : 55) {
    const std::string bytes = wadrix_test::RandomBytes(count, static_cast<unsigned>(count));
    std::string digits;
    for (size_t i = 0; i < count; ++i) {
      static const char kMixed[] = "0123456789abcdefABCDEF";
      const auto byte = static_cast<uint8_t>(bytes[i]);
      digits += kMixed[byte >> 4 >= 10 && i % 2 == 0 ? (byte >> 4) + 6 : byte >> 4];
      digits += kMixed[(byte & 15) >= 10 && i % 3 == 0 ? (byte & 15) + 6 : byte & 15];
    }
    for (const HexDecoder decoder : {HexDecoder::kSse2, HexDecoder::kPortable}) {
      SCOPED_TRACE(std::to_string(count) + " bytes, " +
                   (decoder == HexDecoder::kSse2 ? "SSE2" : "portable"));
      std::string padded = digits + std::string(16, 'g');  // no digits past the end
      std::vector<uint8_t> out(wadrix::internal::kRecordBytesRoom);
      const wadrix::internal::DecodedHex decoded =
          DecodeHex(padded.data(), count, out.data(), decoder);
      ASSERT_TRUE(decoded.sound);
      EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(count)), bytes);
      unsigned sum = 0;
      for (const char byte : bytes) sum += static_cast<uint8_t>(byte);
      EXPECT_EQ(decoded.sum, static_cast<uint8_t>(sum));
      for (size_t at = 0; at < digits.size(); at += 1 + at / 16) {
        for (int bad = 0; bad < 256; ++bad) {
          if (wadrix::internal::HexDigit(static_cast<char>(bad)) >= 0) continue;
          padded = digits + std::string(16, '0');
          padded[at] = static_cast<char>(bad);
          ASSERT_FALSE(DecodeHex(padded.data(), count, out.data(), decoder).sound)
              << "byte " << bad << " at " << at;
        }
      }
    }
  }
}

}  // namespace
