// The window rule of --to-binary: where the bytes asked for lie in the flash,
// judged before the dump is read and after, and the request's sizes; then the
// window as the reading writes it, with fill, and the words past the flash.
#include "convert/dump_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "convert/flash_limits.h"
#include "convert/readmemh.h"
#include "tests/dump_reading.h"
#include "tests/reader_printers.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::ByteWindow;
using wadrix::DumpFaultDetail;
using wadrix::JudgeBinaryRequest;
using wadrix::JudgeWindow;
using wadrix::kWordsEnd;
using wadrix::RequestFault;
using wadrix::RequestJudgement;
using wadrix::WindowFault;
using wadrix::WindowJudgement;
using wadrix_test::Ending;
using wadrix_test::Hex;
using wadrix_test::Mode;
using wadrix_test::ModeName;
using wadrix_test::PastFlash;
using wadrix_test::Read;
using wadrix_test::Reading;
using wadrix_test::RefusedAt;

// Stands for an absent size or address when building a request; passed as a words end, it means
// judging before the dump is read.
constexpr std::optional<uint64_t> kNone = std::nullopt;

// Sets only the three fields the window rule reads, in the order flash, image, address; the other
// fields are left as a default-constructed BinaryRequest has them.
BinaryRequest Request(std::optional<uint64_t> flash, std::optional<uint64_t> image,
                      std::optional<uint64_t> address) {
  BinaryRequest request;
  request.flash_size = flash;
  request.image_size = image;
  request.address = address;
  return request;
}

// The bytes asked for run from start up to but not including end. With flash 16 and image 6 that
// is Window(10, 16), and an empty window such as Window(16, 16) is still an accepted answer.
WindowJudgement Window(uint64_t start, uint64_t end) {
  return {WindowFault::kNone, ByteWindow{start, end}};
}
// No fault and no window: with no flash size, the window can be known only once the highest word
// has been read.
constexpr WindowJudgement kWaits = {WindowFault::kNone, std::nullopt};
// A refused window never carries bytes, so each fault is paired with an empty window.
constexpr WindowJudgement kOutside = {WindowFault::kOutsideFlash, std::nullopt};
constexpr WindowJudgement kPastLast = {WindowFault::kPastLastWord, std::nullopt};
constexpr WindowJudgement kPastHighest = {WindowFault::kPastHighestWord, std::nullopt};

struct JudgedCase {
  BinaryRequest request;
  // Without a flash size this is the flash's end. In the tables below, kWordsEnd is pinned to 2^34
  // bytes, the end of word ffffffff.
  std::optional<uint64_t> words_end;  // the end of the highest word; none before reading
  WindowJudgement want;
};

// With a flash size the dump changes nothing: the same answer before reading
// and after, whatever the highest word.
TEST(DumpWindowTest, WithAFlashSizeLiesInsideItOrNot) {
  // With no address, the image size takes the top of the flash: Request(16, 6, kNone) starts at 16
  // - 6 = 10. An address near UINT64_MAX, whose end would pass 2^64, is still judged outside
  // rather than accepted.
  const JudgedCase cases[] = {
      {Request(16, kNone, kNone), kNone, Window(0, 16)},
      {Request(16, 16, kNone), kNone, Window(0, 16)},
      {Request(16, 17, kNone), kNone, kOutside},
      {Request(16, 0, kNone), kNone, Window(16, 16)},
      {Request(16, 6, kNone), kNone, Window(10, 16)},
      {Request(16, kNone, 16), kNone, Window(16, 16)},
      {Request(16, kNone, 20), kNone, kOutside},
      {Request(16, 8, 8), kNone, Window(8, 16)},
      {Request(16, 9, 8), kNone, kOutside},
      {Request(16, 0, 16), kNone, Window(16, 16)},
      {Request(16, 0, 20), kNone, kOutside},
      {Request(16, 8, UINT64_MAX - 3), kNone, kOutside},
      {Request(16, UINT64_MAX, 4), kNone, kOutside},
      {Request(0, kNone, kNone), kNone, Window(0, 0)},
      {Request(0, 0, 0), kNone, Window(0, 0)},
      {Request(uint64_t{4} << 30, 4, (uint64_t{4} << 30) - 4), kNone,
       Window((uint64_t{4} << 30) - 4, uint64_t{4} << 30)},
  };
  for (const JudgedCase& c : cases) {
    // Each case is judged with no words end, with a small one and with the largest, to show that a
    // flash size makes the dump's words end irrelevant.
    for (const std::optional<uint64_t> words_end :
         {kNone, std::optional<uint64_t>{4}, std::optional<uint64_t>{kWordsEnd}}) {
      // Every case in this table must give a flash size, since the trace dereferences it.
      SCOPED_TRACE(testing::Message() << "flash " << *c.request.flash_size << ", image "
                                      << testing::PrintToString(c.request.image_size)
                                      << ", address " << testing::PrintToString(c.request.address)
                                      << ", words end " << testing::PrintToString(words_end));
      EXPECT_EQ(JudgeWindow(c.request, words_end), c.want);
    }
  }
}

// Without one the flash ends with the highest word: a window that waits on it
// is known only after reading, and one given by an address and a size may
// reach past it, up to the end of the last word address.
TEST(DumpWindowTest, WithoutAFlashSizeEndsWithTheHighestWord) {
  // Request(kNone, 4, kNone) with words end 12 waits, then gives 12 - 4 = 8 to 12. Request(kNone,
  // 100, 8) gives 8 to 108 both before and after reading, past the highest word. Request(kNone, 9,
  // kWordsEnd - 8) ends one byte past the last word address, so it is refused before any reading.
  const JudgedCase cases[] = {
      {Request(kNone, kNone, kNone), kNone, kWaits},
      {Request(kNone, kNone, kNone), 12, Window(0, 12)},
      {Request(kNone, kNone, kNone), 0, Window(0, 0)},
      {Request(kNone, kNone, 8), kNone, kWaits},
      {Request(kNone, kNone, 8), 12, Window(8, 12)},
      {Request(kNone, kNone, 12), 12, Window(12, 12)},
      {Request(kNone, kNone, 16), 12, kPastHighest},
      {Request(kNone, kNone, 0), 0, Window(0, 0)},
      {Request(kNone, kNone, 4), 0, kPastHighest},
      {Request(kNone, 4, kNone), kNone, kWaits},
      {Request(kNone, 4, kNone), 12, Window(8, 12)},
      {Request(kNone, 12, kNone), 12, Window(0, 12)},
      {Request(kNone, 13, kNone), 12, kPastHighest},
      {Request(kNone, 100, 8), kNone, Window(8, 108)},
      {Request(kNone, 100, 8), 12, Window(8, 108)},
      {Request(kNone, 8, kWordsEnd - 8), kNone, Window(kWordsEnd - 8, kWordsEnd)},
      {Request(kNone, 9, kWordsEnd - 8), kNone, kPastLast},
      {Request(kNone, 0, kWordsEnd), kNone, Window(kWordsEnd, kWordsEnd)},
      {Request(kNone, 0, kWordsEnd + 4), kNone, kPastLast},
      {Request(kNone, 8, UINT64_MAX - 3), kNone, kPastLast},
      {Request(kNone, 8, UINT64_MAX - 3), 12, kPastLast},
      {Request(kNone, kWordsEnd, 0), kNone, Window(0, kWordsEnd)},
  };
  for (const JudgedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "image " << testing::PrintToString(c.request.image_size)
                                    << ", address " << testing::PrintToString(c.request.address)
                                    << ", words end " << testing::PrintToString(c.words_end));
    EXPECT_EQ(JudgeWindow(c.request, c.words_end), c.want);
  }
}

// A word counts if the window covers any of its bytes. In units of 4, {2, 6} touches words 0 and
// 1, giving 2. In units of 2, {1, 5} touches units 0, 1 and 2, giving 3. An end below the start,
// as in {8, 4}, counts 0.
TEST(DumpWindowTest, WindowWordsCountsWordsWholeOrInPart) {
  const struct {
    ByteWindow window;
    // The byte size of one unit; 1 and 2 stand for dumps of 1- and 2-byte words.
    uint32_t unit;
    uint64_t words;
  } cases[] = {
      {{0, 0}, 4, 0},
      {{16, 16}, 4, 0},
      {{0, 4}, 4, 1},
      {{0, 5}, 4, 2},
      {{2, 6}, 4, 2},
      {{10, 16}, 4, 2},
      {{4, 12}, 4, 2},
      {{3, 4}, 4, 1},
      {{8, 4}, 4, 0},
      {{0, kWordsEnd}, 4, uint64_t{1} << 32},
      // Units of a dump of 1- and 2-byte words.
      {{3, 4}, 1, 1},
      {{0, 7}, 1, 7},
      {{3, 4}, 2, 1},
      {{1, 4}, 2, 2},
      {{1, 5}, 2, 3},
      {{0, kWordsEnd / 4}, 1, uint64_t{1} << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.window) + " in units of " + std::to_string(c.unit));
    EXPECT_EQ(wadrix::WindowWords(c.window, c.unit), c.words);
  }
}

// The sizes judged before reading, in their order: the flash size, the
// address, then the window, as JudgeWindow judges it without the dump.
TEST(DumpWindowTest, JudgesTheRequestBeforeReading) {
  // The largest flash allowed is 4 GiB; one word more is too large. When both the flash size and
  // the address are faulty, as in Request(6, kNone, 2), only the flash fault is named.
  const uint64_t largest = uint64_t{4} << 30;
  const struct {
    BinaryRequest request;
    RequestJudgement want;
  } cases[] = {
      {Request(kNone, kNone, kNone), {}},
      {Request(16, 16, kNone), {}},
      {Request(16, kNone, 16), {}},
      {Request(16, 8, 8), {}},
      {Request(16, 0, 16), {}},
      {Request(largest, kNone, kNone), {}},
      {Request(kNone, kNone, 0x40), {}},
      {Request(kNone, kWordsEnd - 8, 8), {}},
      {Request(6, kNone, kNone), {RequestFault::kFlashNotWords}},
      {Request(6, kNone, 2), {RequestFault::kFlashNotWords}},
      {Request(largest + 4, kNone, kNone), {RequestFault::kFlashTooLarge}},
      {Request(largest + 4, kNone, 2), {RequestFault::kFlashTooLarge}},
      {Request(8589934592, kNone, kNone), {RequestFault::kFlashTooLarge}},
      {Request(kNone, kNone, 0x102), {RequestFault::kAddressNotWords}},
      {Request(16, kNone, 0x102), {RequestFault::kAddressNotWords}},
      {Request(16, 20, kNone), {RequestFault::kWindow, WindowFault::kOutsideFlash}},
      {Request(16, 12, 8), {RequestFault::kWindow, WindowFault::kOutsideFlash}},
      {Request(16, kNone, 20), {RequestFault::kWindow, WindowFault::kOutsideFlash}},
      {Request(kNone, kWordsEnd - 4, 8), {RequestFault::kWindow, WindowFault::kPastLastWord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flash " << testing::PrintToString(c.request.flash_size)
                                    << ", image " << testing::PrintToString(c.request.image_size)
                                    << ", address " << testing::PrintToString(c.request.address));
    EXPECT_EQ(JudgeBinaryRequest(c.request), c.want);
  }
}

// ---------------------------------------------------------------------------
// The window read and written

// Words 1 and 2 given: flash bytes 4 to 11.
const char kTwoWords[] = "@1 04030201\n@2 08070605\n";

// image is the exact bytes written for the window, and words_filled counts the words, whole or
// cut, that the window took from fill rather than from the dump.
struct WindowCase {
  const char* name;
  BinaryRequest request;
  std::string image;
  uint64_t words_filled;
};

TEST(DumpWindowTest, WritesTheWindowWithFill) {
  const std::string ff4(4, '\xff');
  // The dump writes each word least significant byte first, so "04030201" at word 1 puts bytes 01
  // 02 03 04 at flash bytes 4 to 7.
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
  // Flash 16 with image 6 covers bytes 10 to 15, which is the last two bytes of word 2 plus a word
  // of fill. Without a flash size, "far past the highest word" (image 4 at byte 64) is all fill.
  // "part of a word" fills only 2 bytes yet counts one filled word.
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
      // Judging writes nothing, so only the counts are compared in that mode.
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

TEST(DumpWindowTest, RefusesAWindowOutsideTheFlashWithoutWriting) {
  const auto request = [](std::optional<uint64_t> flash, std::optional<uint64_t> image,
                          std::optional<uint64_t> address) {
    BinaryRequest r;
    r.flash_size = flash;
    r.image_size = image;
    r.address = address;
    return r;
  };
  // The first four are refused against the flash size. The two with no address or no image are
  // known outside only after reading, since 16 passes the 12 bytes the words end at. The last is
  // refused before reading, because its end passes the last word.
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
      // An absent field prints as 0 here.
      SCOPED_TRACE(testing::Message()
                   << "flash " << c.flash_size.value_or(0) << ", image " << c.image_size.value_or(0)
                   << ", address " << c.address.value_or(0) << ", " << ModeName(mode));
      const Reading reading = Read(kTwoWords, c, mode);
      EXPECT_EQ(reading.result.outcome, BinaryOutcome::kWindowOutsideFlash);
      // No bytes come out even for the windows refused only after the dump is read.
      EXPECT_EQ(reading.bytes, "");
      EXPECT_EQ(reading.result.bytes_written, 0u);
    }
  }
}

TEST(DumpWindowTest, RefusesAWordPastTheFlash) {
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
      // An empty window, so only the flash size can refuse a word.
      request.image_size = 0;
      const Reading reading = Read(c.dump, request, mode);
      EXPECT_TRUE(RefusedAt(reading.result, c.line, c.fault));
    }
  }
}

}  // namespace
