/*
 * Helpers shared by the address-reading tests. The fault kinds print by name from fixed tables.
 * Text is written into a memory file, then handed to the Intel HEX or S-record reader. A record
 * image's runs, or an ELF image's pieces read back from their file, are flattened into
 * address–byte pairs, sorted, and checked for duplicate addresses. Expected faults are built by
 * chaining At with Numbers, Quoting and After, and byte maps are compared with the first
 * difference reported.
 */
#include "tests/addressed_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <utility>

#include "tests/test_files.h"

namespace wadrix {

void PrintTo(RecordFaultKind kind, std::ostream* out) {
  // The kind's integer value indexes this table directly, so the names must follow
  // RecordFaultKind's values one for one, in order.
  static const char* const kNames[] = {
      "kNone",           "kReadFailed",       "kNoMemory",        "kNoStartCode",
      "kUnknownType",    "kBadCharacter",     "kOddDigitCount",   "kTooShort",
      "kByteCountWrong", "kChecksumWrong",    "kTypeLengthWrong", "kAfterEnd",
      "kNoEndRecord",    "kRecordCountWrong", "kDataAfterCount",  "kPastAddressSpace"};
  *out << kNames[static_cast<int>(kind)];
}

void PrintTo(ElfFaultKind kind, std::ostream* out) {
  // As above, indexed by the ElfFaultKind value, so the order must match the enum's.
  static const char* const kNames[] = {"kNone",
                                       "kReadFailed",
                                       "kNotElf",
                                       "kUnknownClass",
                                       "kUnknownByteOrder",
                                       "kUnknownVersion",
                                       "kHeaderPastEnd",
                                       "kProgramHeaderSize",
                                       "kProgramHeadersPastEnd",
                                       "kFileSizeAboveMemory",
                                       "kSegmentPastEnd",
                                       "kPastAddressSpace",
                                       "kNoLoadableBytes",
                                       "kLibraryFailed"};
  *out << kNames[static_cast<int>(kind)];
}

}  // namespace wadrix

namespace wadrix_test {

int MemoryFile(const std::string& bytes) {
  const int fd = memfd_create("addressed", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // pwrite leaves the file offset at 0, so the descriptor comes back with the file's start still
  // the current position.
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return fd;
}

wadrix::RecordFileResult ReadHexText(const std::string& text) {
  const int fd = MemoryFile(text);
  // The text's length is passed as the file's size, and the descriptor is closed once the reader
  // returns.
  wadrix::RecordFileResult result = wadrix::ReadIntelHex(fd, text.size());
  close(fd);
  return result;
}

wadrix::RecordFileResult ReadSrecText(const std::string& text) {
  const int fd = MemoryFile(text);
  wadrix::RecordFileResult result = wadrix::ReadSrecord(fd, text.size());
  close(fd);
  return result;
}

namespace {

// Sorts the bytes by address; an address given twice fails the test.
PlacedMap Distinct(PlacedMap bytes) {
  const size_t count = bytes.size();
  // The count is taken before sorting; if SortedBytes yields fewer entries when an address
  // repeats, the check below fails.
  PlacedMap sorted = SortedBytes(std::move(bytes));
  EXPECT_EQ(sorted.size(), count) << "bytes placed twice";
  return sorted;
}

}  // namespace

PlacedMap PlacedBytes(const wadrix::RecordImage& image) {
  PlacedMap placed;
  const auto bytes = wadrix::View(image.bytes);
  // Runs must take their bytes from image.bytes back to back, with no gaps. For example, runs of 3
  // and 5 bytes must start at offsets 0 and 3, leaving next_offset at 8, which must equal the
  // bytes held.
  uint64_t next_offset = 0;
  for (const wadrix::RecordRun& run : wadrix::View(image.runs)) {
    EXPECT_EQ(run.data_offset, next_offset) << "runs' bytes follow each other";
    EXPECT_GT(run.length, 0u);
    next_offset = run.data_offset + run.length;
    // The bound keeps reads inside the held bytes even when a run claims more, so such a run fails
    // the check after the loop instead.
    for (uint64_t i = 0; i < run.length && run.data_offset + i < bytes.size(); ++i) {
      placed.emplace_back(run.address + i, bytes[run.data_offset + i]);
    }
  }
  EXPECT_EQ(next_offset, bytes.size()) << "runs cover the bytes held";
  return Distinct(std::move(placed));
}

PlacedMap PlacedBytes(const wadrix::ElfImage& image, const std::string& path) {
  const std::string file = ReadFile(path);
  PlacedMap placed;
  for (const wadrix::ElfPiece& piece : image.pieces) {
    for (uint64_t i = 0; i < piece.length; ++i) {
      // string::at throws if a piece reaches past the file's end.
      placed.emplace_back(piece.address + i, static_cast<uint8_t>(file.at(piece.file_offset + i)));
    }
  }
  return Distinct(std::move(placed));
}

std::string RunList(const wadrix::RecordImage& image) {
  std::ostringstream out;
  for (const wadrix::RecordRun& run : wadrix::View(image.runs)) {
    out << std::hex << run.address << "+" << run.length << std::dec << "@" << run.line << " ";
  }
  return out.str();
}

std::string Describe(const wadrix::RecordFault& fault) {
  std::ostringstream out;
  wadrix::PrintTo(fault.kind, &out);
  out << " line " << fault.line << " column " << fault.column << std::hex << " given "
      << fault.given << " found " << fault.found << " expected " << fault.expected << std::dec
      << " other_line " << fault.other_line << " text \"" << fault.text << "\""
      << (fault.text_cut ? " cut" : "");
  return out.str();
}

wadrix::RecordFault At(wadrix::RecordFaultKind kind, uint64_t line) {
  // These return modified copies, so they chain, e.g. After(Quoting(At(kind, 3), "x"), 1).
  wadrix::RecordFault fault;
  fault.kind = kind;
  fault.line = line;
  return fault;
}

wadrix::RecordFault Numbers(wadrix::RecordFault fault, uint64_t given, uint64_t found,
                            uint64_t expected) {
  fault.given = given;
  fault.found = found;
  fault.expected = expected;
  return fault;
}

wadrix::RecordFault Quoting(wadrix::RecordFault fault, std::string text, uint64_t column,
                            bool cut) {
  fault.text = std::move(text);
  fault.column = column;
  fault.text_cut = cut;
  return fault;
}

wadrix::RecordFault After(wadrix::RecordFault fault, uint64_t other_line) {
  fault.other_line = other_line;
  return fault;
}

testing::AssertionResult SameBytes(const PlacedMap& got, const PlacedMap& want) {
  if (got == want) return testing::AssertionSuccess();
  auto g = got.begin();
  auto w = want.begin();
  // The loop stops at the first pair that differs. If one map is a prefix of the other, only the
  // longer map's next entry is printed.
  while (g != got.end() && w != want.end() && *g == *w) {
    ++g;
    ++w;
  }
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << got.size() << " bytes placed, " << want.size() << " wanted; first difference: ";
  // int{} prints the byte as a number, not a character. std::hex stays set for the "want" entry
  // too.
  if (g != got.end()) failure << "got " << std::hex << g->first << "=" << int{g->second} << " ";
  if (w != want.end()) failure << "want " << std::hex << w->first << "=" << int{w->second};
  return failure;
}

}  // namespace wadrix_test
