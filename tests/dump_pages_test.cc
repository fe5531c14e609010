// The words of a dump held in memory: pages taken as words come, a word given
// again, the words of a window counted and written out with fill; and the
// memory a reading in memory takes.
#include "convert/dump_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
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
using wadrix::internal::kPageWords;
using wadrix::internal::WordHeld;
using wadrix::internal::WordImage;
using wadrix_test::Bytes;
using wadrix_test::GivenTwice;
using wadrix_test::Hex;
using wadrix_test::kGap;
using wadrix_test::MemoryDump;
using wadrix_test::Mode;
using wadrix_test::Read;
using wadrix_test::Reading;
using wadrix_test::RefusedAt;

// Each word is held where it is given, its page taken with the first word in
// it; given again, it keeps the value it was first given.
TEST(DumpPagesTest, HoldsEachWordAndTellsOneGivenAgain) {
  const std::unique_ptr<WordImage> image = wadrix::internal::NewWordImage();
  ASSERT_NE(image, nullptr);
  const uint64_t empty = image->held;
  const struct {
    uint32_t address;
    uint32_t value;
    WordHeld held;
    uint32_t before;
    uint64_t pages;  // pages held after it
  } steps[] = {
      {5, 0x55, WordHeld::kNew, 0, 1},
      {5, 0x55, WordHeld::kSameAgain, 0x55, 1},
      {5, 0x56, WordHeld::kOtherValue, 0x55, 1},
      {static_cast<uint32_t>(kPageWords - 1), 1, WordHeld::kNew, 0, 1},
      {static_cast<uint32_t>(kPageWords), 2, WordHeld::kNew, 0, 2},
      {0xffffffff, 3, WordHeld::kNew, 0, 3},
      {0xffffffff, 4, WordHeld::kOtherValue, 3, 3},
      {5, 0x57, WordHeld::kOtherValue, 0x55, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << step.address << " " << step.value);
    uint32_t before = 0;
    const WordHeld held = wadrix::internal::HoldWord(*image, step.address, step.value, before);
    EXPECT_EQ(held, step.held);
    if (held != WordHeld::kNew) {
      EXPECT_EQ(before, step.before);
    }
    EXPECT_GE(image->held, empty + step.pages * sizeof(wadrix::internal::Page));
    EXPECT_LT(image->held, empty + (step.pages + 1) * sizeof(wadrix::internal::Page));
  }
}

// The words a window holds, counted and written: whole words, words the
// window cuts, pages never taken, and the ends of the address space.
TEST(DumpPagesTest, CountsAndWritesTheWordsOfAWindow) {
  const std::unique_ptr<WordImage> image = wadrix::internal::NewWordImage();
  ASSERT_NE(image, nullptr);
  const uint32_t w1 = 0x11111111, w2 = 0x22222222, wp = 0x33333333, wl = 0x44444444;
  uint32_t before = 0;
  for (const auto& [address, value] : {std::pair<uint32_t, uint32_t>{1, w1},
                                       {2, w2},
                                       {static_cast<uint32_t>(kPageWords), wp},
                                       {0xffffffff, wl}}) {
    ASSERT_EQ(wadrix::internal::HoldWord(*image, address, value, before), WordHeld::kNew);
  }
  const std::string ff(4, '\xff');
  const uint64_t page = kPageWords * 4;
  const struct {
    ByteWindow window;
    uint64_t held;
    std::string bytes;  // empty: not written, too large
  } cases[] = {
      {{0, 12}, 2, Bytes({kGap, w1, w2})},
      {{6, 9}, 2, Bytes({w1}).substr(2) + Bytes({w2}).substr(0, 1)},
      {{12, 16}, 0, ff},
      {{page - 4, page + 8}, 1, ff + Bytes({wp}) + ff},
      {{8, page + 4}, 2, Bytes({w2}) + std::string(page - 12, '\xff') + Bytes({wp})},
      {{2 * page, 3 * page}, 0, std::string(page, '\xff')},
      {{(uint64_t{1} << 34) - 8, uint64_t{1} << 34}, 1, ff + Bytes({wl})},
      {{0, uint64_t{1} << 34}, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.window));
    EXPECT_EQ(wadrix::internal::CountHeld(*image, c.window, 4), c.held);
    if (c.bytes.empty()) continue;
    const int out = memfd_create("image", MFD_CLOEXEC);
    std::vector<char> data(wadrix::internal::OutputBlockSize(c.window));
    wadrix::internal::OutputBlock block;
    wadrix::internal::StartOutputBlock(wadrix::internal::ImageUse::kWrite, {out}, data.data(),
                                       data.size(), block);
    EXPECT_TRUE(wadrix::internal::WriteImage(*image, c.window, 4, 0xff, block));
    EXPECT_EQ(Hex(wadrix_test::ReadDescriptor(out)), Hex(c.bytes));
    close(out);
  }
}

// ---------------------------------------------------------------------------
// Reading in memory

TEST(DumpPagesTest, InMemoryRefusesAWordGivenTwiceWithTwoValues) {
  const Reading reading = Read("@10 1\n@f 7 1\n\n@10 2a", {}, Mode::kMemory);
  EXPECT_TRUE(RefusedAt(reading.result, 4, GivenTwice(0x10, 1, 0x2a)));
}

// Words at both ends of the address space take two pages, not the 16 GiB
// between them.
TEST(DumpPagesTest, InMemoryHoldsOnlyThePagesThatHoldWords) {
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

  const int in = MemoryDump(dump);
  const BinaryResult judged = wadrix_test::JudgeReading(in, dump.size(), {}, DumpOrder::kAnyOrder);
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

}  // namespace
