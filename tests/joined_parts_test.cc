// Runs of --to-binary with --lanes: the dumps of flashes side by side read
// back into the one flash they share, checked against the flash the test
// built and split itself, in random shapes and layouts and windows; parts in
// any order with gaps; and the refusals, each naming the part at fault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"
#include "tests/shape_oracle.h"

namespace wadrix_test {
namespace {

constexpr char kOldContents[] = "old contents of the output\n";

class ToBinaryLanesTest : public CliTest {
 protected:
  ProgramRun Run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.working_folder = dir_.path();
    return RunProgram(args, options);
  }

  // Writes part p of `texts` to d-p.ik.
  void WriteParts(const std::vector<std::string>& texts) const {
    for (size_t p = 0; p < texts.size(); ++p) {
      WriteFile(dir_ / ("d-" + std::to_string(p) + ".ik"), texts[p]);
    }
  }
};

// The report of a read-back of parts: the counts over every part, the shape.
std::string Report(uint64_t words, uint64_t lowest, uint64_t highest, uint64_t written,
                   uint64_t filled, const Shape& shape) {
  return "Converting...\nWordsRead  = " + std::to_string(words) +
         "\nLowest     = " + std::to_string(lowest) + "\nHighest    = " + std::to_string(highest) +
         "\nWritten    = " + std::to_string(written) + "\nFilled     = " + std::to_string(filled) +
         "\n" + shape.ReportLine() + "Done.\n";
}

// One random case: a shape of lanes, a flash of whole rows, a file placed
// in it by whole rows (so that without a fill byte no part's word is
// covered only in part) or anywhere with one, and a window of whole rows.
struct JoinCase {
  Shape shape;
  uint64_t flash = 0;
  std::optional<uint8_t> fill;
  uint64_t at = 0;
  std::string file;
  bool flash_size_back = true;                          // --flash-size on the way back
  std::optional<std::pair<uint64_t, uint64_t>> window;  // --at, --image-size on the way back
  uint8_t fill_back = 0xff;
};

JoinCase RandomCase(std::mt19937& random) {
  const auto pick = [&](std::vector<uint32_t> values) { return values[random() % values.size()]; };
  JoinCase c;
  c.shape = {pick({1, 2, 4, 8, 16}), random() % 2 == 0, pick({2, 4, 8}), pick({1, 2, 4, 8})};
  const uint64_t step = uint64_t{c.shape.lanes} * std::max(c.shape.word_bytes, c.shape.lane_bytes);
  const uint64_t rows = 1 + random() % 24;
  c.flash = rows * step;
  if (random() % 2 == 0) c.fill = static_cast<uint8_t>(random());
  const uint64_t first_row = random() % rows;
  // A placement is a whole word, as in every shape.
  c.at =
      first_row * step + (c.fill ? random() % step / c.shape.word_bytes * c.shape.word_bytes : 0);
  uint64_t size = (1 + random() % (rows - first_row)) * step;
  if (c.fill) size -= std::min<uint64_t>(size - 1, random() % step + (c.at - first_row * step));
  c.file = RandomBytes(static_cast<size_t>(size), static_cast<unsigned>(random()));
  // Without a fill byte the parts may end apart: the flash size says where.
  c.flash_size_back = !c.fill || random() % 2 == 0;
  if (c.flash_size_back && random() % 2 == 0) {
    const uint64_t from = random() % rows;
    c.window = {from * step, (random() % (rows - from + 1)) * step};
  }
  c.fill_back = static_cast<uint8_t>(random());
  return c;
}

// The counts the read-back reports: every word of every part, and the words
// of each part's share of the window that its dump does not give.
struct Counts {
  uint64_t words = 0, lowest = UINT64_MAX, highest = 0, filled = 0;
};

Counts CountParts(const JoinCase& c, const std::vector<Flash>& parts, uint64_t start,
                  uint64_t end) {
  Counts counts;
  const uint64_t w = c.shape.word_bytes;
  const uint64_t row = uint64_t{c.shape.lanes} * c.shape.lane_bytes;
  for (uint32_t p = 0; p < c.shape.lanes; ++p) {
    // Whole rows: each part holds lane_bytes of each row.
    const uint64_t from = start / row * c.shape.lane_bytes;
    const uint64_t to = end / row * c.shape.lane_bytes;
    for (uint64_t word = 0; word * w < parts[p].bytes.size(); ++word) {
      bool whole = true;
      for (uint64_t i = 0; i < w; ++i) whole = whole && parts[p].covered[word * w + i];
      const bool given = c.fill || whole;
      const bool in_window = word * w >= from && word * w < to;
      if (given) {
        ++counts.words;
        counts.lowest = std::min(counts.lowest, word);
        counts.highest = std::max(counts.highest, word);
      } else if (in_window) {
        ++counts.filled;
      }
    }
  }
  return counts;
}

// Parts written by Wadrix in random shapes and layouts, read back with
// --to-binary and the same shape, give the flash again: the window asked for,
// the fill byte of the way back where no file gave a byte, and the counts
// of every part.
TEST_F(ToBinaryLanesTest, JoinsThePartsOfRandomShapesAndLayoutsBack) {
  std::mt19937 random(2222);
  for (int i = 0; i < 40; ++i) {
    const JoinCase c = RandomCase(random);
    WriteFile(dir_ / "in.bin", c.file);
    std::vector<std::string> forward = c.shape.Options();
    forward.insert(forward.end(), {"--flash-size=" + std::to_string(c.flash),
                                   "--at=" + std::to_string(c.at), "in.bin", "d-%d.ik"});
    if (c.fill) forward.insert(forward.begin(), "--fill=" + std::to_string(*c.fill));
    std::vector<std::string> back = c.shape.Options();
    back.insert(back.begin(), "--to-binary");
    back.push_back("--fill=" + std::to_string(c.fill_back));
    if (c.flash_size_back) back.push_back("--flash-size=" + std::to_string(c.flash));
    if (c.window) {
      back.push_back("--at=" + std::to_string(c.window->first));
      back.push_back("--image-size=" + std::to_string(c.window->second));
    }
    back.insert(back.end(), {"d-%d.ik", "out.bin"});
    SCOPED_TRACE(Command(forward) + "\n" + Command(back));
    const ProgramRun written = Run(forward);
    ASSERT_EQ(written.status, 0) << written.out;

    const Flash flash = BuildFlash(c.flash, c.fill, {{c.file, c.at}});
    const uint64_t start = c.window ? c.window->first : 0;
    const uint64_t end = c.window ? start + c.window->second : c.flash;
    std::string want;
    for (uint64_t b = start; b < end; ++b) {
      want += c.fill || flash.covered[b] ? flash.bytes[b] : static_cast<char>(c.fill_back);
    }
    const Counts counts = CountParts(c, SplitIntoParts(flash, c.shape), start, end);
    EXPECT_RUN(
        Run(back), 0,
        Report(counts.words, counts.lowest, counts.highest, end - start, counts.filled, c.shape));
    EXPECT_TRUE(FileHolds(dir_ / "out.bin", want));
  }
}

// Parts written by hand: words of 1 byte, one part out of order, a gap in
// each filled, each part ending at byte 3, so the flash is 6 bytes.
TEST_F(ToBinaryLanesTest, ReadsPartsInAnyOrderAndFillsTheirGaps) {
  WriteParts({"@2 cc @0 aa // last first\n", "@0 bb\n@2 ee\n"});
  const Shape shape{1, false, 2, 1};
  EXPECT_RUN(Run({"--to-binary", "--word-bytes=1", "--lanes=2", "--fill=0x5a", "d-%d.ik", "o"}), 0,
             Report(4, 0, 2, 6, 2, shape));
  EXPECT_TRUE(FileHolds(dir_ / "o", "\xaa\xbb\x5a\x5a\xcc\xee"));
  // Two x16 parts of one 32-bit bus: 2-byte groups, big-endian words.
  WriteParts({"@0 0011\n@1 4455\n", "@0 2233\n@1 6677\n"});
  const Shape x16{2, true, 2, 2};
  EXPECT_RUN(Run({"--to-binary", "--word-bytes=2", "--byte-order=big", "--lanes=2",
                  "--lane-bytes=2", "d-%d.ik", "o"}),
             0, Report(4, 0, 1, 8, 0, x16));
  EXPECT_TRUE(FileHolds(dir_ / "o", std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8)));
}

// Each refusal names the part at fault, leaves an output that holds
// something as it was, and makes no new one.
TEST_F(ToBinaryLanesTest, RefusesPartsThatDoNotMakeAFlash) {
  const std::vector<std::string> shape = {"--to-binary", "--lanes=2"};
  const struct {
    std::string name;
    std::vector<std::string> parts;
    std::vector<std::string> options;
    int status;
    std::string after_banner;
  } cases[] = {
      {"a missing part", {"@0 1\n"}, {}, 2, "Error - d-1.ik: cannot be opened to be read\n"},
      {"a malformed part",
       {"@0 1\n", "@0 1\n@1 gg\n"},
       {},
       10,
       "Converting...\nError - d-1.ik line 2: \"gg\" is not a hex word\n"},
      {"a word past its part's end",
       {"@0 1\n", "@0 1\n@1 2\n"},
       {"--flash-size=8"},
       10,
       "Converting...\nError - d-1.ik line 2: the word at address 1 lies past its part of 4 "
       "bytes\n"},
      {"parts that end apart",
       {"@0 1\n@1 2\n", "@0 1\n"},
       {},
       10,
       "Converting...\nError - d-1.ik ends at byte 4, but d-0.ik at byte 8: the parts of a "
       "flash end together\n"},
      {"a word given twice in a part",
       {"@0 1\n@0 2\n", "@0 1\n"},
       {},
       10,
       "Converting...\nError - d-0.ik line 2: the word at address 0 was 00000001 before, now "
       "00000002\n"},
      {"a flash that is no whole groups",
       {"@0 1\n", "@0 1\n"},
       {"--lane-bytes=4", "--flash-size=12"},
       5,
       "Error - FlashSize 12 is not a multiple of 8 (2 lanes of 4 bytes)\n"},
      {"parts of no whole words",
       {"@0 1\n", "@0 1\n"},
       {"--flash-size=12"},
       5,
       "Error - FlashSize 12 gives 2 parts of 6 bytes, not a multiple of 4\n"},
      {"an address inside a row of words",
       {"@0 1\n", "@0 1\n"},
       {"--flash-size=16", "--at=4"},
       5,
       "Error - address 0x4 is not a multiple of 8\n"},
      {"bytes past the flash",
       {"@0 1\n", "@0 1\n"},
       {"--at=16"},
       5,
       "Converting...\nError - the bytes from 0x10 begin past the end of the highest word of the "
       "parts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string part : {"d-0.ik", "d-1.ik"}) unlink((dir_ / part).c_str());
    WriteParts(c.parts);
    WriteFile(dir_ / "old.bin", kOldContents);
    for (const std::string output : {"old.bin", "new.bin"}) {
      std::vector<std::string> args = shape;
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"d-%d.ik", output});
      EXPECT_RUN(Run(args), c.status, c.after_banner);
    }
    EXPECT_TRUE(FileHolds(dir_ / "old.bin", kOldContents));
    EXPECT_FALSE(Exists(dir_ / "new.bin"));
  }
}

// The output may be no part, by its name or through a link, and a dump's
// name must say where the part's number goes.
TEST_F(ToBinaryLanesTest, RefusesAnOutputThatIsAPartAndNamesWithoutOnePlace) {
  WriteParts({"@0 1\n", "@0 2\n"});
  ASSERT_EQ(link((dir_ / "d-1.ik").c_str(), (dir_ / "hard.bin").c_str()), 0);
  ASSERT_EQ(symlink("d-0.ik", (dir_ / "soft.bin").c_str()), 0);
  const std::pair<std::string, std::string> outputs[] = {
      {"d-1.ik", "d-1.ik"}, {"hard.bin", "d-1.ik"}, {"soft.bin", "d-0.ik"}};
  for (const auto& [output, part] : outputs) {
    SCOPED_TRACE(output);
    EXPECT_RUN(Run({"--to-binary", "--lanes=2", "d-%d.ik", output}), 3,
               "Error - " + part + " and the output are the same file\n");
  }
  EXPECT_TRUE(FileHolds(dir_ / "d-0.ik", "@0 1\n"));
  EXPECT_TRUE(FileHolds(dir_ / "d-1.ik", "@0 2\n"));
  for (const std::string name : {"d.ik", "d-%d-%d.ik", "d-%s.ik"}) {
    EXPECT_RUN(Run({"--to-binary", "--lanes=2", name, "o.bin"}), 1,
               "Error - " + name +
                   ": with --lanes, the dump's name must hold one %d, for the part's number, and "
                   "no other %\n" +
                   kUsage + kUsageOptions);
  }
  EXPECT_RUN(Run({"--to-binary", "--lane-bytes=2", "d-%d.ik", "o.bin"}), 1,
             "Error - --lane-bytes needs --lanes\n" + std::string(kUsage) + kUsageOptions);
  EXPECT_FALSE(Exists(dir_ / "o.bin"));
}

// A part that cannot be measured or read is named, as a malformed one is:
// a pipe, and a read that fails in the judging reading (the output left as
// it was) or in the writing one (the output left empty).
TEST_F(ToBinaryLanesTest, NamesAPartThatCannotBeMeasuredOrRead) {
  const std::vector<std::string> args = {"--to-binary", "--lanes=2", "d-%d.ik", "old.bin"};
  WriteFile(dir_ / "d-0.ik", "@0 1\n");
  ASSERT_EQ(mkfifo((dir_ / "d-1.ik").c_str(), 0600), 0);
  WriteFile(dir_ / "old.bin", kOldContents);
  EXPECT_RUN(Run(args), 4, "Error - d-1.ik: can't seek to the end of file\n");
  EXPECT_TRUE(FileHolds(dir_ / "old.bin", kOldContents));
  ASSERT_EQ(unlink((dir_ / "d-1.ik").c_str()), 0);

  if (!Exists("/usr/bin/strace"))
    WADRIX_SKIP_OR_FAIL("strace is not installed (.ci/run installs it)");
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace cannot run in a wrapper";
  WriteParts({"@0 1\n", "@0 2\n"});
  // The judging reading takes two reads (the bytes, then the end).
  const std::pair<const char*, std::string> faults[] = {{"when=1", kOldContents}, {"when=3", ""}};
  for (const auto& [when, left] : faults) {
    SCOPED_TRACE(when);
    WriteFile(dir_ / "old.bin", kOldContents);
    RunOptions options =
        UnderStrace(dir_ / "d-1.ik", "pread64", std::string("inject=pread64:error=EIO:") + when);
    options.working_folder = dir_.path();
    EXPECT_RUN(RunProgram(args, options), 8,
               "Converting...\nError - d-1.ik: reading failed, or it ended early\n");
    EXPECT_TRUE(FileHolds(dir_ / "old.bin", left));
  }
}

// A write that fails leaves the output empty.
TEST_F(ToBinaryLanesTest, FailsWhenTheOutputCannotBeWritten) {
  WriteParts({"@0 1\n", "@0 2\n"});
  EXPECT_RUN(Run({"--to-binary", "--lanes=2", "d-%d.ik", "/dev/full"}), 7,
             "Converting...\nError writing output file \n");
}

}  // namespace
}  // namespace wadrix_test
