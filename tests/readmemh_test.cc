// JudgeDump and WriteDumpImage on what the dump writer writes: every byte
// read back, streaming and in memory, as placed and at the top of a flash.
#include "convert/readmemh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "convert/dump_image.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"
#include "tests/test_files.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::internal::kImageWriteBlock;
using wadrix_test::DumpOf;
using wadrix_test::Ending;
using wadrix_test::Mode;
using wadrix_test::ModeName;
using wadrix_test::RandomBytes;
using wadrix_test::Read;
using wadrix_test::Reading;
using wadrix_test::SameBytes;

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

}  // namespace
