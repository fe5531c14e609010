/*
 * Tests the writer of the "@address word" text dump and the line formatters inside it by comparing
 * their output with plain snprintf oracles. The whole-writer tests read from an in-memory stream
 * that can be made to fail after a set number of bytes, and write to an in-memory file or a pipe.
 * They cover each group formatter the build has, addresses chosen so that the number of hex digits
 * changes or wraps inside a block or at its edge, and input sizes around block edges. They also
 * check byte counts and how read and write failures are reported, including partial or refused
 * writes.
 */
#include "convert/ik_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/ik_dump_internal.h"
#include "tests/enum_names.h"
#include "tests/test_files.h"

namespace {

using wadrix::DumpResult;
using wadrix::WriteIkDump;
using wadrix::internal::FormatLines;
using wadrix::internal::GroupFormatter;
using wadrix::internal::kInputBlock;
using wadrix_test::FaultyStreamState;
using wadrix_test::OpenFaultyStream;
using wadrix_test::RandomBytes;
using wadrix_test::ReadDescriptor;
using wadrix_test::SameDump;

// The dump as one formatted line per word, the plain way.
std::string OracleDump(const std::string& input, uint32_t first_address) {
  // Trailing bytes that make no whole word are dropped by the i + 4 <= size bound. For example,
  // bytes 01 02 03 04 at address 0 give "@0 04030201\r\n". The address wraps because it is added
  // as uint32_t.
  std::string dump;
  // The longest line, "@ffffffff ffffffff\r\n", is 20 characters, so 32 leaves room for the NUL.
  char line[32];
  for (size_t i = 0; i + 4 <= input.size(); i += 4) {
    const auto byte = [&](size_t k) {
      // Casting to unsigned char first stops a byte such as 0xff from sign-extending into the
      // upper bits of the word.
      return static_cast<uint32_t>(static_cast<unsigned char>(input[i + k]));
    };
    // The first byte is the least significant, so this assembles a little-endian word. Shifts bind
    // tighter than |, so no parentheses are needed.
    const uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    const int length =
        std::snprintf(line, sizeof line, "@%x %08x\r\n",
                      static_cast<unsigned>(first_address + static_cast<uint32_t>(i / 4)),
                      static_cast<unsigned>(word));
    dump.append(line, static_cast<size_t>(length));
  }
  return dump;
}

struct DumpRun {
  DumpResult result;
  std::string dump;
  // Read through ftello after the writer returns, so that tests can check the writer consumed
  // exactly byte_count bytes, including any trailing partial word.
  off_t read = 0;  // input bytes the writer took
};

// Dumps `input` from memory into a file in memory; byte_count defaults to
// the input's size.
DumpRun Dump(const std::string& input, uint32_t first_address, uint64_t byte_count = UINT64_MAX,
             size_t read_fail_after = SIZE_MAX) {
  FaultyStreamState in_state{input};
  in_state.fail_after = read_fail_after;
  FILE* in = OpenFaultyStream(in_state, "r");
  // An anonymous in-memory file, so the dump is read back by descriptor without touching the disk.
  const int out = memfd_create("dump", MFD_CLOEXEC);
  EXPECT_GE(out, 0);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  DumpRun run;
  // UINT64_MAX is a sentinel for "the whole input", which lets tests pass a byte_count larger or
  // smaller than the input.
  run.result = WriteIkDump(in, {out}, first_address,
                           byte_count == UINT64_MAX ? input.size() : byte_count, buffers);
  // Taken before fclose, because the stream's position is lost once it is closed.
  run.read = ftello(in);
  std::fclose(in);
  run.dump = ReadDescriptor(out);
  close(out);
  return run;
}

// Every group formatter this build has; the program uses one of them.
std::vector<GroupFormatter> Formatters() {
  // The portable formatter always exists; the SSE2 one is added only when HasSse2Formatter reports
  // it, so both are exercised where available.
  std::vector<GroupFormatter> formatters = {GroupFormatter::kPortable};
  if (wadrix::internal::HasSse2Formatter()) formatters.push_back(GroupFormatter::kSse2);
  return formatters;
}

// First addresses that put a change in the number of address digits, or the
// wrap to 0, in a block's head, middle or at its edge.
std::vector<uint32_t> TellingAddresses() {
  // With a first address of 0x1000 - words_per_block, the first block's words end just as
  // addresses grow to four digits. With 0u - words_per_block, they end just as the address wraps
  // to 0.
  const uint32_t words_per_block = kInputBlock / 4;
  return {0,
          1,
          0xf - 2,
          0x10 - 16,
          0xfff - 5,
          0x1000 - words_per_block,
          0xfffffff - 20,
          0x10000000 - words_per_block,
          0x7fffffff - 10,
          0xffffffff - 40,
          0xffffffff,
          0u - words_per_block,
          0u - words_per_block - 3};
}

TEST(WriteIkDumpTest, WritesTheExactBytesOfTheFormat) {
  struct Case {
    const char* name;
    std::string input;
    uint32_t first_address;
    std::string want;
  };
  // These cases cover partial trailing words, empty input, lower-case zero-padded hex, addresses
  // shown without leading zeros, and the wrap from ffffffff to 0.
  const Case cases[] = {
      {"two words", "\x01\x02\x03\x04\x05\x06\x07\x08", 0, "@0 04030201\r\n@1 08070605\r\n"},
      {"partial last word dropped", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 0,
       "@0 04030201\r\n@1 08070605\r\n"},
      {"three bytes", "abc", 0, ""},
      {"empty", "", 0, ""},
      {"zero-filled lower case", std::string("\0\0\0\0\x0a\0\0\0\xff\xff\xff\xff", 12), 0,
       "@0 00000000\r\n@1 0000000a\r\n@2 ffffffff\r\n"},
      {"address 1f", "\x78\x56\x34\x12", 0x1f, "@1f 12345678\r\n"},
      {"first address 12", std::string(16, '\0'), 12,
       "@c 00000000\r\n@d 00000000\r\n@e 00000000\r\n@f 00000000\r\n"},
      {"wraps after ffffffff", std::string(16, '\x11'), 0xfffffffe,
       "@fffffffe 11111111\r\n@ffffffff 11111111\r\n@0 11111111\r\n@1 11111111\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DumpRun run = Dump(c.input, c.first_address);
    EXPECT_EQ(run.result, DumpResult::kFinished);
    EXPECT_EQ(run.dump, c.want);
  }
}

// Each formatter over whole buffers, so that neither goes untested whichever
// one the program is built with.
TEST(WriteIkDumpTest, BothGroupFormattersMatchTheOracle) {
  const std::string input = RandomBytes(4 * 300, 13);
  for (const GroupFormatter formatter : Formatters()) {
    for (const size_t words : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33},
                               size_t{64}, size_t{300}}) {
      for (const uint32_t address : TellingAddresses()) {
        SCOPED_TRACE(testing::Message() << "formatter " << static_cast<int>(formatter) << ", "
                                        << words << " words from " << address);
        // The buffer has room for the worst-case length of each line plus kStoreSlack spare bytes
        // past the last one.
        std::vector<char> out(words * wadrix::internal::kMaxLineLength +
                              wadrix::internal::kStoreSlack);
        // FormatLines returns one past the last byte it wrote, so only [data, end) is compared,
        // not any slack it may have stored into.
        char* end =
            FormatLines(out.data(), address, reinterpret_cast<const unsigned char*>(input.data()),
                        words, formatter);
        // ASSERT ends the test at the first mismatch rather than reporting every remaining
        // combination.
        ASSERT_TRUE(SameDump(std::string(out.data(), end),
                             OracleDump(input.substr(0, 4 * words), address)));
      }
    }
  }
}

// Lines of words of every size and byte order, printed here a byte at a time.
std::string OracleLines(const std::string& input, uint32_t first_address,
                        const wadrix::internal::LineFormat& format) {
  std::string dump;
  // 16 bytes holds the longest address prefix, "@ffffffff ", plus its NUL.
  char text[16];
  const size_t word = format.word_bytes;
  for (size_t i = 0; i + word <= input.size(); i += word) {
    std::snprintf(text, sizeof text, "@%x ",
                  static_cast<unsigned>(first_address + static_cast<uint32_t>(i / word)));
    dump += text;
    for (size_t k = 0; k < word; ++k) {
      // Big order prints bytes from first to last, little from last to first. For example, the
      // 2-byte word 12 34 prints "1234" big and "3412" little.
      const size_t at = format.byte_order == wadrix::ByteOrder::kBig ? i + k : i + word - 1 - k;
      std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(input[at]));
      dump += text;
    }
    dump += "\r\n";
  }
  return dump;
}

TEST(WriteIkDumpTest, EveryWordSizeAndByteOrderMatchesTheOracle) {
  const std::string input = RandomBytes(16 * 300, 14);
  for (const GroupFormatter formatter : Formatters()) {
    for (const uint32_t word : {1u, 2u, 4u, 8u, 16u}) {
      for (const wadrix::ByteOrder order : {wadrix::ByteOrder::kLittle, wadrix::ByteOrder::kBig}) {
        // The fields are, in order: word size in bytes, byte order, and group formatter.
        const wadrix::internal::LineFormat format = {word, order, formatter};
        for (const size_t words :
             {size_t{0}, size_t{1}, size_t{15}, size_t{17}, size_t{64}, size_t{300}}) {
          for (const uint32_t address : TellingAddresses()) {
            SCOPED_TRACE(testing::Message()
                         << "formatter " << static_cast<int>(formatter) << ", " << words
                         << " words of " << word << (order == wadrix::ByteOrder::kBig ? " big" : "")
                         << " from " << address);
            // The room per line depends on the word size, so it comes from MaxLineLength(word)
            // rather than kMaxLineLength.
            std::vector<char> out(words * wadrix::internal::MaxLineLength(word) +
                                  wadrix::internal::kStoreSlack);
            char* end =
                FormatLines(out.data(), address,
                            reinterpret_cast<const unsigned char*>(input.data()), words, format);
            ASSERT_TRUE(SameDump(std::string(out.data(), end),
                                 OracleLines(input.substr(0, word * words), address, format)));
          }
        }
      }
    }
  }
}

// Sizes around the block edges, through the whole writer.
TEST(WriteIkDumpTest, MatchesTheOracleAroundBlockEdges) {
  std::vector<size_t> sizes = {1, 4, 63, 64, 65, 127, 128, 4096};
  // For one and two blocks, this adds the edge itself and the seven sizes on each side of it.
  for (const size_t edge : {kInputBlock, 2 * kInputBlock}) {
    for (size_t delta = 1; delta <= 7; ++delta) {
      sizes.push_back(edge - delta);
      sizes.push_back(edge + delta);
    }
    sizes.push_back(edge);
  }
  // The seven extra bytes cover the largest size listed, 2 * kInputBlock + 7.
  const std::string input = RandomBytes(2 * kInputBlock + 7, 11);
  for (const size_t size : sizes) {
    const std::string part = input.substr(0, size);
    for (const uint32_t address : TellingAddresses()) {
      SCOPED_TRACE("size " + std::to_string(size) + ", first address " + std::to_string(address));
      const DumpRun run = Dump(part, address);
      ASSERT_EQ(run.result, DumpResult::kFinished);
      ASSERT_TRUE(SameDump(run.dump, OracleDump(part, address)));
    }
  }
}

TEST(WriteIkDumpTest, ReadsExactlyTheByteCount) {
  const std::string input = RandomBytes(3 * kInputBlock, 5);
  struct Case {
    uint64_t byte_count;
    size_t converted;
  };
  // Only whole words are converted. A byte_count of 3 gives no line, 10 gives two words (8 bytes),
  // and kInputBlock + 5 drops its last byte.
  const Case cases[] = {{0, 0},
                        {3, 0},
                        {10, 8},
                        {kInputBlock + 5, kInputBlock + 4},
                        {3 * kInputBlock, 3 * kInputBlock}};
  for (const Case& c : cases) {
    SCOPED_TRACE("byte_count " + std::to_string(c.byte_count));
    const DumpRun run = Dump(input, 7, c.byte_count);
    EXPECT_EQ(run.result, DumpResult::kFinished);
    EXPECT_TRUE(SameDump(run.dump, OracleDump(input.substr(0, c.converted), 7)));
    // The writer reads all byte_count bytes even when the trailing ones form no word.
    EXPECT_EQ(run.read, static_cast<off_t>(c.byte_count));
  }
}

TEST(WriteIkDumpTest, FailsOnAnInputThatEndsBeforeTheByteCount) {
  const std::string input = RandomBytes(2 * kInputBlock + 8, 7);
  for (const uint64_t byte_count : {uint64_t{1}, uint64_t{9}, uint64_t{kInputBlock + 1},
                                    uint64_t{input.size() + 1}, uint64_t{input.size() + 4000}}) {
    SCOPED_TRACE("byte_count " + std::to_string(byte_count));
    // The input is one byte short of byte_count; for a byte_count of 1 it is empty.
    const DumpRun run = Dump(input.substr(0, byte_count - 1), 0, byte_count);
    EXPECT_EQ(run.result, DumpResult::kReadFailed);
  }
}

TEST(WriteIkDumpTest, StopsAtTheByteCountOnADeviceWithoutEnd) {
  // /dev/zero never reaches end of file, so only byte_count can stop the writer.
  FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  const int out = memfd_create("dump", MFD_CLOEXEC);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  // The 2 extra bytes make no whole word, so the expected dump is exactly 4 * kInputBlock zero
  // bytes.
  EXPECT_EQ(WriteIkDump(zero, {out}, 0, 4 * kInputBlock + 2, buffers), DumpResult::kFinished);
  std::fclose(zero);
  EXPECT_TRUE(SameDump(ReadDescriptor(out), OracleDump(std::string(4 * kInputBlock, '\0'), 0)));
  close(out);
}

// A pipe that refuses more than it holds: the writer stops at the first
// refused write and reads no further.
TEST(WriteIkDumpTest, StopsAtTheFirstFailedWrite) {
  const std::string input = RandomBytes(8 * kInputBlock, 3);
  int ends[2];
  // Non-blocking, so a full pipe refuses a write with an error instead of stalling the test.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  // F_SETPIPE_SZ returns the capacity actually set, which may be larger than requested, so the
  // test uses the returned value.
  const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);
  FaultyStreamState in_state{input};
  FILE* in = OpenFaultyStream(in_state, "r");
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  EXPECT_EQ(WriteIkDump(in, {ends[1]}, 0, input.size(), buffers), DumpResult::kWriteFailed);
  std::fclose(in);
  close(ends[1]);
  const std::string passed = ReadDescriptor(ends[0]);
  close(ends[0]);
  // Exactly what fit in the pipe arrived, and it is a prefix of the true dump.
  EXPECT_EQ(passed.size(), static_cast<size_t>(capacity));
  EXPECT_TRUE(SameDump(passed, OracleDump(input, 0).substr(0, passed.size())));
  // The input stream's position shows the writer stopped reading soon after the refusal instead of
  // going on through all 8 blocks.
  EXPECT_LT(in_state.position, 2 * kInputBlock);
}

TEST(WriteIkDumpTest, ReportsAReadErrorAndWritesNothingPastIt) {
  const std::string input = RandomBytes(3 * kInputBlock, 9);
  for (const size_t fail_after : {size_t{0}, size_t{1002}, kInputBlock + 4}) {
    SCOPED_TRACE("fail_after " + std::to_string(fail_after));
    const DumpRun run = Dump(input, 0x100, input.size(), fail_after);
    EXPECT_EQ(run.result, DumpResult::kReadFailed);
    // Only whole blocks read before the error may have left.
    EXPECT_TRUE(SameDump(
        run.dump, OracleDump(input.substr(0, fail_after / kInputBlock * kInputBlock), 0x100)));
  }
}

// Stand-ins for write(2) on a file in memory, as a disk or a pipe may behave:
// a few bytes taken per call; nothing taken; a failure once the file would
// pass byte kFailAt (what is written up to there is kept).
constexpr off_t kFailAt = 100000;
ssize_t WriteThreeBytes(int fd, const void* data, size_t size) {
  // Caps each call at 3 bytes, so the writer must loop over partial writes to deliver the whole
  // dump.
  return write(fd, data, std::min<size_t>(size, 3));
}
// Reports no progress and no error; the expected result, kWriteFailed with nothing written, shows
// the writer treats this as a failure.
ssize_t WriteNothing(int, const void*, size_t) { return 0; }
ssize_t WriteUntilFull(int fd, const void* data, size_t size) {
  // The file's current offset tells how many bytes are already kept. For example, at 99998 a
  // 10-byte write is cut to 2, and the next call fails with ENOSPC.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= kFailAt) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, std::min<size_t>(size, static_cast<size_t>(kFailAt - at)));
}

TEST(WriteIkDumpTest, WritesThroughPartialWritesAndStopsAtTheFirstRefusal) {
  const std::string input = RandomBytes(2 * kInputBlock + 12, 21);
  const std::string whole = OracleDump(input, 0x7ff0);
  struct Case {
    const char* name;
    wadrix::WriteCall write;
    DumpResult result;
    // Compared as a prefix of the full dump.
    size_t written;  // bytes of the dump that must have arrived
  };
  const Case cases[] = {
      {"three bytes a call", WriteThreeBytes, DumpResult::kFinished, whole.size()},
      {"nothing taken", WriteNothing, DumpResult::kWriteFailed, 0},
      {"full at a byte", WriteUntilFull, DumpResult::kWriteFailed, static_cast<size_t>(kFailAt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyStreamState in_state{input};
    FILE* in = OpenFaultyStream(in_state, "r");
    const int out = memfd_create("dump", MFD_CLOEXEC);
    const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
    // The output goes to the same memfd, but through the case's write call in place of plain
    // write.
    EXPECT_EQ(WriteIkDump(in, {out, c.write}, 0x7ff0, input.size(), buffers), c.result);
    std::fclose(in);
    const std::string dump = ReadDescriptor(out);
    close(out);
    EXPECT_TRUE(SameDump(dump, whole.substr(0, c.written)));
  }
}

}  // namespace
