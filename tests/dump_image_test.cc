// Placing words into the output: the output block's writes, or its count
// while judging; a streamed reading that meets a word out of order; and
// writes that fail.
#include "convert/dump_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/readmemh.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"
#include "tests/test_files.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::BinaryResult;
using wadrix::ByteWindow;
using wadrix::DumpOrder;
using wadrix::internal::ImageUse;
using wadrix::internal::kImageWriteBlock;
using wadrix::internal::OutputBlock;
using wadrix_test::Bytes;
using wadrix_test::DumpOf;
using wadrix_test::Ending;
using wadrix_test::Hex;
using wadrix_test::kGap;
using wadrix_test::MemoryDump;
using wadrix_test::Mode;
using wadrix_test::RandomBytes;
using wadrix_test::Read;
using wadrix_test::Reading;
using wadrix_test::WriteReading;

// ---------------------------------------------------------------------------
// The output block

// The writes made, each as the bytes it took.
std::vector<std::string>* recorded_writes = nullptr;

ssize_t RecordWrite(int, const void* data, size_t size) {
  recorded_writes->emplace_back(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

// A block is as large as the window, between the smallest and the largest
// write, or the largest while the window is not known.
TEST(DumpImageTest, SizesTheOutputBlockForTheWindow) {
  const struct {
    std::optional<ByteWindow> window;
    size_t capacity;
  } cases[] = {
      {std::nullopt, kImageWriteBlock},
      {ByteWindow{0, 0}, wadrix::internal::kSmallestWriteBlock},
      {ByteWindow{8, 108}, 100},
      {ByteWindow{0, kImageWriteBlock + 1}, kImageWriteBlock},
      {ByteWindow{0, uint64_t{1} << 34}, kImageWriteBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.window));
    EXPECT_EQ(wadrix::internal::OutputBlockSize(c.window), c.capacity);
  }
}

// Writing, bytes leave in whole blocks, in order, the last one at the flush;
// judging, the same bytes are counted and nothing is written.
TEST(DumpImageTest, WritesWholeBlocksOrOnlyCounts) {
  for (const ImageUse use : {ImageUse::kWrite, ImageUse::kJudge}) {
    SCOPED_TRACE(use == ImageUse::kWrite ? "writing" : "judging");
    std::vector<std::string> writes;
    recorded_writes = &writes;
    char data[64];
    OutputBlock block;
    wadrix::internal::StartOutputBlock(use, {7, &RecordWrite}, data, sizeof data, block);
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_TRUE(wadrix::internal::PutBytes(block, bytes, 3));
    EXPECT_TRUE(wadrix::internal::PutFill(block, 0xee, 100));
    // Bytes 1 and 2 of the word 0x44332211 that starts at flash byte 8.
    EXPECT_TRUE(wadrix::internal::PutWordPart(block, 0x44332211, 8, 9, 11));
    EXPECT_TRUE(wadrix::internal::Flush(block));
    recorded_writes = nullptr;
    EXPECT_EQ(block.written, 105u);
    if (use == ImageUse::kJudge) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    const std::string all = std::string("\x01\x02\x03") + std::string(100, '\xee') + "\x22\x33";
    EXPECT_EQ(writes, (std::vector<std::string>{all.substr(0, 64), all.substr(64)}));
  }
}

// ---------------------------------------------------------------------------
// Streaming

TEST(DumpImageTest, StreamingStopsWhereAddressesDoNotAscendAndMemoryTakesAnyOrder) {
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

TEST(DumpImageTest, StopsAtTheFirstFailedWrite) {
  const std::string image = RandomBytes(3 * kImageWriteBlock, 5);
  const std::string dump = DumpOf(image, 0);
  const int in = MemoryDump(dump);
  for (const DumpOrder order : {DumpOrder::kAscending, DumpOrder::kAnyOrder}) {
    for (const ssize_t failure : {ssize_t{-1}, ssize_t{0}}) {
      for (const size_t allowed : {size_t{0}, kImageWriteBlock}) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(order) << ", " << allowed
                                        << " bytes taken, then " << failure);
        FailingWrites state;
        state.allowed = allowed;
        state.failure = failure;
        failing_writes = &state;
        const wadrix::OutputSink sink{99, &FailingWrite};
        const BinaryResult result = WriteReading(in, dump.size(), {}, order, sink);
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
    EXPECT_EQ(WriteReading(in, dump.size(), {}, order, sink).outcome, BinaryOutcome::kWriteFailed);
    BinaryRequest filled;
    filled.flash_size = 16;
    const int empty = MemoryDump("");
    EXPECT_EQ(WriteReading(empty, 0, filled, order, sink).outcome, BinaryOutcome::kWriteFailed);
    close(empty);
    close(full);
  }
  close(in);
}

}  // namespace
