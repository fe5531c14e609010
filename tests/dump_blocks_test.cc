// The dump read in blocks: their size, the bytes kept across a refill, a
// dump read to its end whatever size it reports, the descriptor's position
// left alone, and a read that fails.
#include "convert/dump_blocks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/readmemh.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"
#include "tests/test_files.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryResult;
using wadrix::DumpFault;
using wadrix::DumpOrder;
using wadrix::internal::DumpBlocks;
using wadrix::internal::kDumpReadBlock;
using wadrix::internal::kLookahead;
using wadrix::internal::kSmallestReadBlock;
using wadrix_test::DumpOf;
using wadrix_test::JudgeReading;
using wadrix_test::MemoryDump;
using wadrix_test::QuotedFault;
using wadrix_test::RandomBytes;
using wadrix_test::RefusedAt;

TEST(DumpBlocksTest, SizesTheBlockForTheSizeTheDumpReports) {
  const struct {
    uint64_t hint;
    size_t capacity;
  } cases[] = {
      {0, kSmallestReadBlock + kLookahead},
      {kSmallestReadBlock + 1, kSmallestReadBlock + 1 + kLookahead},
      {100000, 100000 + kLookahead},
      {kDumpReadBlock, kDumpReadBlock + kLookahead},
      {UINT64_MAX, kDumpReadBlock + kLookahead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    EXPECT_EQ(wadrix::internal::DumpBlockSize(c.hint), c.capacity);
  }
}

// A reader that takes `step` bytes at a time, refilling as the reading does,
// gets every byte of the file once and in order, from its first byte,
// whatever size the file reports; the descriptor's position stays where it
// was.
TEST(DumpBlocksTest, ReadsEveryByteOnceToTheEndWhateverTheSizeReported) {
  const std::string bytes = RandomBytes(3 * kDumpReadBlock + 12345, 9);
  const int fd = MemoryDump(bytes);
  ASSERT_EQ(lseek(fd, 77, SEEK_SET), 77);
  for (const uint64_t hint : {uint64_t{0}, uint64_t{1000}, uint64_t{bytes.size()}, UINT64_MAX}) {
    for (const size_t step : {size_t{1}, size_t{63}, size_t{64}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << "reported " << hint << ", taken " << step << " at a time");
      std::vector<char> block(wadrix::internal::DumpBlockSize(hint));
      DumpBlocks blocks;
      wadrix::internal::StartDumpBlocks(fd, block.data(), block.size(), blocks);
      std::string taken;
      for (;;) {
        if (wadrix::internal::NeedsRefill(blocks)) {
          ASSERT_TRUE(wadrix::internal::Refill(blocks));
        }
        // What the reading may look at: kLookahead bytes, unless the dump ends.
        ASSERT_TRUE(blocks.at_end || static_cast<size_t>(blocks.end - blocks.pos) >= kLookahead);
        if (blocks.pos == blocks.end) break;
        const size_t n = std::min(step, static_cast<size_t>(blocks.end - blocks.pos));
        taken.append(blocks.pos, n);
        blocks.pos += n;
      }
      EXPECT_TRUE(taken == bytes) << taken.size() << " bytes taken of " << bytes.size();
      EXPECT_EQ(blocks.offset, bytes.size());
    }
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 77);
  close(fd);
}

TEST(DumpBlocksTest, TellsAReadThatFails) {
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  for (const int fd : {folder, pipe_ends[0], -1}) {
    SCOPED_TRACE(fd);
    char block[kSmallestReadBlock];
    DumpBlocks blocks;
    wadrix::internal::StartDumpBlocks(fd, block, sizeof block, blocks);
    EXPECT_FALSE(wadrix::internal::Refill(blocks));
  }
  close(folder);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(DumpBlocksTest, ReportsAFailedReadAndReadsToTheEndWhateverTheSize) {
  const std::string dump = DumpOf(RandomBytes(kDumpReadBlock / 4, 3), 0);
  for (const DumpOrder order : {DumpOrder::kAscending, DumpOrder::kAnyOrder}) {
    SCOPED_TRACE(testing::PrintToString(order));
    // A descriptor that cannot be read from: a folder.
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(JudgeReading(folder, 100, {}, order).outcome, BinaryOutcome::kReadFailed);
    close(folder);
    // The size a file reports only chooses the blocks: a file in /proc
    // reports 0, and a file may have grown or shrunk since it was measured.
    const int in = MemoryDump(dump);
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, dump.size() - 1, dump.size() + 1,
                                dump.size() + kDumpReadBlock}) {
      SCOPED_TRACE(size);
      const BinaryResult result = JudgeReading(in, size, {}, order);
      EXPECT_EQ(result.outcome, BinaryOutcome::kDone);
      EXPECT_EQ(result.words_read, kDumpReadBlock / 16);
      EXPECT_EQ(result.bytes_read, dump.size());
    }
    // The descriptor's position is left where it was: the same descriptor
    // reads again, and reads what was added at the end.
    ASSERT_EQ(write(in, "qqq", 3), 3);
    for (int again = 0; again < 2; ++again) {
      EXPECT_TRUE(RefusedAt(JudgeReading(in, dump.size(), {}, order), kDumpReadBlock / 16 + 1,
                            QuotedFault(DumpFault::kNotHexWord, "qqq")));
    }
    close(in);
  }
}

}  // namespace
