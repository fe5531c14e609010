// Runs of the built program in other dump shapes: each word width and byte
// order checked against a dump built here byte by byte, flashes split into
// lanes against a split done here, the refusals of shapes, option values and
// part names, parts that collide with each other or with the input, a write
// failure in one part, and the examples the README and the manual page show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"
#include "tests/shape_oracle.h"

namespace wadrix_test {
namespace {

constexpr char kOldContents[] = "old contents of the output\n";

std::string PartName(uint32_t part) { return "out-" + std::to_string(part) + ".ik"; }

class ShapesTest : public CliTest {
 protected:
  void SetUp() override {
    const std::pair<const char*, size_t> sizes[] = {
        {"w16.bin", 16}, {"w32.bin", 32}, {"p10.bin", 10}, {"b8.bin", 8}, {"f256.bin", 256}};
    unsigned seed = 2200;
    for (const auto& [name, size] : sizes) AddInput(name, RandomBytes(size, seed++));
  }

  void AddInput(const std::string& name, const std::string& bytes) {
    Input(name, bytes);
    files_[name] = bytes;
  }

  ProgramRun Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.working_folder = dir_.path();
    return RunProgram(args, options);
  }

  // A run of `input` (whole, at `at`) and `added` files in `shape`, checked
  // against the parts built and split here: the report and every part's dump.
  void ExpectDumps(const Shape& shape, uint64_t flash_size, std::optional<uint8_t> fill,
                   const std::string& input, uint64_t at,
                   const std::vector<std::pair<std::string, uint64_t>>& added) {
    std::vector<std::string> args = shape.Options();
    args.push_back("--flash-size=" + std::to_string(flash_size));
    args.push_back("--at=" + std::to_string(at));
    if (fill) args.push_back("--fill=" + std::to_string(*fill));
    for (const auto& [name, address] : added) {
      args.push_back("--add=" + name + "@" + std::to_string(address));
    }
    args.push_back(input);
    args.push_back(shape.lanes > 1 ? "out-%d.ik" : "out-0.ik");
    SCOPED_TRACE(Command(args));
    for (uint32_t part = 0; part < shape.lanes; ++part) {
      WriteFile(dir_ / PartName(part), kOldContents);
    }
    const auto size = static_cast<int64_t>(files_.at(input).size());
    std::string report =
        Report(static_cast<int64_t>(flash_size), size, size, static_cast<int64_t>(at / 4), 0);
    std::vector<std::pair<std::string, uint64_t>> placed = {{files_.at(input), at}};
    for (const auto& [name, address] : added) {
      report += "Added      = " + name + ", FileSize " + std::to_string(files_.at(name).size()) +
                ", Offset " + std::to_string(address / 4) + "\n";
      placed.emplace_back(files_.at(name), address);
    }
    if (fill) {
      char line[32];
      std::snprintf(line, sizeof line, "Fill       = 0x%02x\n", static_cast<unsigned>(*fill));
      report += line;
    }
    EXPECT_RUN(Run(args), 0, report + shape.ReportLine() + kConverted);
    const std::vector<Flash> parts = SplitIntoParts(BuildFlash(flash_size, fill, placed), shape);
    for (uint32_t part = 0; part < shape.lanes; ++part) {
      SCOPED_TRACE("part " + std::to_string(part));
      EXPECT_TRUE(
          SameDump(ReadFile(dir_ / PartName(part)), DumpOf(parts[part], shape, fill.has_value())));
    }
    EXPECT_FALSE(Exists(dir_ / PartName(shape.lanes)));
  }

  // Runs a command line that must be refused with `status` and `after_banner`
  // before any output is touched: the parts named in `existing` keep their
  // contents, and no other output is made.
  void ExpectRefused(const std::vector<std::string>& args, int status,
                     const std::string& after_banner, const std::vector<std::string>& existing) {
    SCOPED_TRACE(Command(args));
    for (const std::string& name : existing) WriteFile(dir_ / name, kOldContents);
    EXPECT_RUN(Run(args), status, after_banner);
    for (const std::string& name : existing) EXPECT_TRUE(FileHolds(dir_ / name, kOldContents));
    for (uint32_t part = 0; part < 8; ++part) {
      const std::string name = PartName(part);
      struct stat info;
      const bool link = lstat((dir_ / name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      if (!link && std::find(existing.begin(), existing.end(), name) == existing.end()) {
        EXPECT_FALSE(Exists(dir_ / name)) << name << " was created";
      }
    }
    EXPECT_FALSE(Exists(dir_ / "out.ik"));
    for (const std::string& name : existing) unlink((dir_ / name).c_str());
  }

  std::map<std::string, std::string> files_;
};

TEST_F(ShapesTest, WritesEachWordWidthInEitherByteOrder) {
  for (const uint32_t w : {1u, 2u, 4u, 8u, 16u}) {
    for (const bool big : {false, true}) {
      const Shape shape{w, big};
      // With a fill byte: an input that ends inside a word, and a file added.
      ExpectDumps(shape, 64, 0xa5, "p10.bin", 16, {{"b8.bin", 48}});
      // Without: only the words the files cover, the flash around them skipped.
      ExpectDumps(shape, 128, std::nullopt, "w32.bin", 32, {{"w16.bin", 96}});
    }
  }
}

// Options that spell out the IK dump's shape change no byte of the run.
TEST_F(ShapesTest, KeepsTheIkDumpWhenTheOptionsSpellItOut) {
  WriteFile(dir_ / "plain.ik", kOldContents);
  const ProgramRun plain = Run({"--fill=7", "--at=4", "--flash-size=16", "p10.bin", "plain.ik"});
  ASSERT_EQ(plain.status, 0);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--word-bytes=4"},
        {"--byte-order=little"},
        {"--word-bytes", "4", "--byte-order", "little"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--fill=7", "--at=4", "--flash-size=16", "p10.bin", "out.ik"});
    SCOPED_TRACE(Command(args));
    EXPECT_RUN(Run(args), 0, plain.out.substr(std::string(kBanner).size()));
    EXPECT_TRUE(FileHolds(dir_ / "out.ik", ReadFile(dir_ / "plain.ik")));
  }
}

TEST_F(ShapesTest, SplitsTheFlashIntoLanes) {
  for (const uint32_t lanes : {2u, 4u, 8u}) {
    for (const uint32_t lane_bytes : {1u, 2u, 4u, 8u}) {
      for (const uint32_t w : {1u, 4u, 16u}) {
        const Shape shape{w, lane_bytes == 2, lanes, lane_bytes};
        const uint64_t flash =
            std::max<uint64_t>(64, uint64_t{lanes} * std::max(lane_bytes, w) * 8);
        // Files that end inside groups and words, the fill byte around them.
        ExpectDumps(shape, flash, 0xee, "p10.bin", 16, {{"w16.bin", flash - 16}});
      }
      // Without a fill byte, a flash its files cover wholly.
      const Shape shape{4, false, lanes, lane_bytes};
      ExpectDumps(shape, 256, std::nullopt, "f256.bin", 0, {});
    }
  }
}

// Without a size, the flash is the input's size rounded up to what the shape
// splits: 10 bytes into 2 lanes of 8-byte words make a flash of 16 bytes,
// into 4 lanes of 4-byte groups in 2-byte words one of 16 too, and 40 bytes
// into 4 lanes of 16-byte words one of 64. The input ends at the top of the
// flash, its last partial word rounded up.
TEST_F(ShapesTest, RoundsTheFlashUpToTheShape) {
  AddInput("p40.bin", RandomBytes(40, 2240));
  const struct {
    Shape shape;
    std::string input;
    uint64_t flash;
    uint64_t at;
  } cases[] = {{{8, false, 2, 1}, "p10.bin", 16, 0},
               {{2, true, 4, 4}, "p10.bin", 16, 6},
               {{16, false, 4, 1}, "p40.bin", 64, 16},
               {{1, false}, "p10.bin", 10, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.shape.Options();
    args.insert(args.end(), {"--fill=0", c.input, c.shape.lanes > 1 ? "out-%d.ik" : "out-0.ik"});
    SCOPED_TRACE(Command(args));
    const auto size = static_cast<int64_t>(files_.at(c.input).size());
    const auto flash = static_cast<int64_t>(c.flash);
    EXPECT_RUN(Run(args), 0,
               Report(flash, size, size, static_cast<int64_t>(c.at / 4), 0) +
                   "Fill       = 0x00\n" + c.shape.ReportLine() + kConverted);
    const std::vector<Flash> parts =
        SplitIntoParts(BuildFlash(c.flash, 0, {{files_.at(c.input), c.at}}), c.shape);
    for (uint32_t part = 0; part < c.shape.lanes; ++part) {
      EXPECT_TRUE(SameDump(ReadFile(dir_ / PartName(part)), DumpOf(parts[part], c.shape, true)));
    }
  }
}

TEST_F(ShapesTest, RefusesShapesThatDoNotFitTheFlash) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      // The whole flash in words of W.
      {{"--word-bytes=8", "--flash-size=20", "w16.bin", "out.ik"},
       "Error - FlashSize 20 is not a multiple of 8"},
      {{"--word-bytes=16", "--at=8", "--flash-size=64", "w16.bin", "out.ik"},
       "Error - w16.bin: address 0x8 is not a multiple of 16"},
      {{"--word-bytes=8", "--flash-size=64", "w16.bin", "out.ik", "--add=p10.bin@32"},
       "Error - p10.bin: 10 bytes are not whole 8-byte words; --fill completes the last one"},
      {{"--word-bytes=2", "--at=0", "--flash-size=64", "w16.bin", "out.ik", "--add=b8.bin@3"},
       "Error - b8.bin: address 0x3 is not a multiple of 2"},
      // The split into parts.
      {{"--lanes=2", "--lane-bytes=4", "--flash-size=20", "w16.bin", "out-%d.ik"},
       "Error - FlashSize 20 is not a multiple of 8 (2 lanes of 4 bytes)"},
      {{"--lanes=4", "--flash-size=36", "--fill=0", "w16.bin", "out-%d.ik"},
       "Error - FlashSize 36 gives 4 parts of 9 bytes, not a multiple of 4"},
      {{"--lanes=2", "--word-bytes=8", "--flash-size=40", "w16.bin", "out-%d.ik"},
       "Error - FlashSize 40 gives 2 parts of 20 bytes, not a multiple of 8"},
      {{"--lanes=2", "--flash-size=64", "--at=4", "w16.bin", "out-%d.ik"},
       "Error - w16.bin: its bytes cover only part of word @0 of part 0; --fill completes it"},
      {{"--lanes=4", "--lane-bytes=2", "--flash-size=64", "--at=0", "w32.bin", "out-%d.ik",
        "--add=b8.bin@0x30"},
       "Error - b8.bin: its bytes cover only part of word @3 of part 0; --fill completes it"},
  };
  for (const auto& c : cases) ExpectRefused(c.args, 5, c.line + "\n", {});
  for (const auto& c : cases) ExpectRefused(c.args, 5, c.line + "\n", {"out-0.ik", "out-1.ik"});
}

TEST_F(ShapesTest, RefusesBadValuesAndPartNamesOnTheCommandLine) {
  const std::string one_pattern =
      ": with --lanes, the output name must hold one %d, for the part's number, and no other %";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--word-bytes=3", "w16.bin", "out.ik"},
       "--word-bytes=3: the value must be 1, 2, 4, 8 or 16"},
      {{"--word-bytes=32", "w16.bin", "out.ik"},
       "--word-bytes=32: the value must be 1, 2, 4, 8 or 16"},
      {{"--word-bytes", "0", "w16.bin", "out.ik"},
       "--word-bytes 0: the value must be 1, 2, 4, 8 or 16"},
      {{"--byte-order=BIG", "w16.bin", "out.ik"},
       "--byte-order=BIG: the value must be little or big"},
      {{"--byte-order=", "w16.bin", "out.ik"}, "--byte-order=: the value must be little or big"},
      {{"--lanes=1", "w16.bin", "out-%d.ik"}, "--lanes=1: the value must be 2, 4 or 8"},
      {{"--lanes=3", "w16.bin", "out-%d.ik"}, "--lanes=3: the value must be 2, 4 or 8"},
      {{"--lanes=16", "w16.bin", "out-%d.ik"}, "--lanes=16: the value must be 2, 4 or 8"},
      {{"--lanes=2", "--lane-bytes=16", "w16.bin", "out-%d.ik"},
       "--lane-bytes=16: the value must be 1, 2, 4 or 8"},
      {{"--lane-bytes=2", "w16.bin", "out.ik"}, "--lane-bytes needs --lanes"},
      {{"--lanes=2", "--lanes=2", "w16.bin", "out-%d.ik"}, "--lanes is given twice"},
      {{"--byte-order=big", "w16.bin", "out.ik", "--byte-order=big"},
       "--byte-order is given twice"},
      {{"--lanes=2", "w16.bin", "out.ik"}, "out.ik" + one_pattern},
      {{"--lanes=2", "w16.bin", "out-%d-%d.ik"}, "out-%d-%d.ik" + one_pattern},
      {{"--lanes=2", "w16.bin", "out-%s.ik"}, "out-%s.ik" + one_pattern},
      {{"--lanes=2", "w16.bin", "out-%d%%.ik"}, "out-%d%%.ik" + one_pattern},
      {{"--lanes=2", "w16.bin", "out-%"}, "out-%" + one_pattern},
      {{"--lanes=2", "w16.bin", "out-%D.ik"}, "out-%D.ik" + one_pattern},
  };
  for (const auto& c : cases) {
    ExpectRefused(c.args, 1, "Error - " + c.line + "\n" + kUsage + kUsageOptions, {"out-0.ik"});
  }
  // Without --lanes, a name with %d is a name like any other.
  EXPECT_RUN(Run({"--word-bytes=8", "w16.bin", "out-%d.ik"}), 0,
             Report(16, 16, 16, 0, 0) + "Shape      = 8-byte words, little-endian\n" + kConverted);
  EXPECT_TRUE(Exists(dir_ / "out-%d.ik"));
}

// Every part is judged and opened before any is emptied: a part that is
// another part, the input or standard output leaves every output as it was.
TEST_F(ShapesTest, RefusesPartsThatAreTheSameFile) {
  const std::vector<std::string> args = {"--lanes=4", "--fill=0", "--flash-size=64", "w16.bin",
                                         "out-%d.ik"};
  const std::vector<std::string> three = {"out-0.ik", "out-1.ik", "out-3.ik"};
  ASSERT_EQ(symlink("out-1.ik", (dir_ / "out-2.ik").c_str()), 0);
  ExpectRefused(args, 3, "Error - out-2.ik and out-1.ik are the same file\n", three);
  ASSERT_EQ(unlink((dir_ / "out-2.ik").c_str()), 0);
  ASSERT_EQ(symlink("out-1.ik", (dir_ / "out-2.ik").c_str()), 0);
  // The same, when neither is there yet: out-1.ik is made by the run itself.
  ExpectRefused(args, 3, "Error - out-2.ik and out-1.ik are the same file\n", {});
  ASSERT_EQ(unlink((dir_ / "out-2.ik").c_str()), 0);
  // A hard link is the same file by another name; the run made out-1.ik and
  // out-2.ik, and removes them again.
  WriteFile(dir_ / "out-0.ik", kOldContents);
  ASSERT_EQ(link((dir_ / "out-0.ik").c_str(), (dir_ / "out-3.ik").c_str()), 0);
  ExpectRefused(args, 3, "Error - out-3.ik and out-0.ik are the same file\n",
                {"out-0.ik", "out-3.ik"});
  // A part that is the input: parts 0 to 5 must not be made.
  ExpectRefused({"--lanes=8", "--fill=0", "--flash-size=64", "w16.bin", "w1%d.bin"}, 3, kSameFile,
                {});
  for (int part = 0; part < 8; ++part) {
    if (part != 6) {
      EXPECT_FALSE(Exists(dir_ / ("w1" + std::to_string(part) + ".bin"))) << part;
    }
  }
  ASSERT_EQ(symlink("b8.bin", (dir_ / "out-1.ik").c_str()), 0);
  ExpectRefused(
      {"--lanes=2", "--fill=0", "--flash-size=64", "w16.bin", "out-%d.ik", "--add=b8.bin@0"}, 3,
      "Error - b8.bin and the output are the same file\n", {"out-0.ik"});
  ASSERT_EQ(unlink((dir_ / "out-1.ik").c_str()), 0);
  // A part that standard output writes to.
  WriteFile(dir_ / "out-1.ik", kOldContents);
  RunOptions options;
  options.stdout_file = dir_ / "out-1.ik";
  options.stdout_append = true;
  const ProgramRun run = Run(args, options);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(ReadFile(dir_ / "out-1.ik"), kOldContents + std::string(kBanner) + kSameAsStdout);
  EXPECT_FALSE(Exists(dir_ / "out-0.ik"));
}

// A part that cannot be written leaves every regular part empty, whichever
// part fails.
TEST_F(ShapesTest, EmptiesEveryPartWhenOneFailsToBeWritten) {
  for (const uint32_t failing : {0u, 1u}) {
    SCOPED_TRACE("part " + std::to_string(failing) + " is /dev/full");
    const std::string good = PartName(1 - failing);
    WriteFile(dir_ / good, kOldContents);
    ASSERT_EQ(symlink("/dev/full", (dir_ / PartName(failing)).c_str()), 0);
    EXPECT_RUN(Run({"--lanes=2", "--fill=0xff", "--flash-size=64K", "w16.bin", "out-%d.ik"}), 7,
               Report(65536, 16, 16, 16380, 0) + "Fill       = 0xff\n" +
                   "Shape      = 4-byte words, little-endian, 2 lanes of 1 byte\n" +
                   "Converting...\n" + kWriteError);
    EXPECT_TRUE(FileHolds(dir_ / good, ""));
    ASSERT_EQ(unlink((dir_ / PartName(failing)).c_str()), 0);
    ASSERT_EQ(unlink((dir_ / good).c_str()), 0);
  }
}

// The examples the README and the manual page show, run as they are written.
TEST_F(ShapesTest, ConvertsTheDocumentedExamples) {
  std::string flash;
  for (int i = 0; i < 16; ++i) flash += static_cast<char>(i * 0x11);
  AddInput("flash.bin", flash);
  const struct {
    std::string command;
    std::vector<std::string> args;
    std::string part_names[2];
    std::string parts[2];
  } examples[] = {
      {"Wadrix --lanes=2 --lane-bytes=1 flash.bin qspi-%d.ik",
       {"--lanes=2", "--lane-bytes=1", "flash.bin", "qspi-%d.ik"},
       {"qspi-0.ik", "qspi-1.ik"},
       {"@0 66442200\r\n@1 eeccaa88\r\n", "@0 77553311\r\n@1 ffddbb99\r\n"}},
      {"Wadrix --lanes=2 --lane-bytes=2 flash.bin x16-%d.ik",
       {"--lanes=2", "--lane-bytes=2", "flash.bin", "x16-%d.ik"},
       {"x16-0.ik", "x16-1.ik"},
       {"@0 55441100\r\n@1 ddcc9988\r\n", "@0 77663322\r\n@1 ffeebbaa\r\n"}},
  };
  const std::string readme = ReadFile(WADRIX_SOURCE_DIR "/README.md");
  std::string manual = ReadFile(WADRIX_SOURCE_DIR "/man/Wadrix.1");
  for (size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) {
    manual.erase(at, 1);
  }
  for (const auto& e : examples) {
    SCOPED_TRACE(e.command);
    EXPECT_NE(readme.find("$ " + e.command + "\n"), std::string::npos);
    EXPECT_NE(manual.find(e.command.substr(std::string("Wadrix ").size())), std::string::npos);
    const std::string lanes_line = e.args[1] == "--lane-bytes=1" ? "1 byte" : "2 bytes";
    EXPECT_RUN(Run(e.args), 0,
               Report(16, 16, 16, 0, 0) + "Shape      = 4-byte words, little-endian, 2 lanes of " +
                   lanes_line + "\n" + kConverted);
    // And back: the parts joined give the flash again.
    std::vector<std::string> back = {"--to-binary", e.args[0], e.args[1], e.args[3], "back.bin"};
    std::string shown_back = "Wadrix";
    for (const std::string& arg : back) shown_back += " " + arg;
    EXPECT_NE(readme.find("$ " + shown_back + "\n"), std::string::npos) << shown_back;
    EXPECT_NE(manual.find(shown_back.substr(std::string("Wadrix ").size())), std::string::npos);
    EXPECT_EQ(Run(back).status, 0);
    EXPECT_TRUE(FileHolds(dir_ / "back.bin", flash));
    for (int part = 0; part < 2; ++part) {
      EXPECT_TRUE(FileHolds(dir_ / e.part_names[part], e.parts[part]));
      // The README shows each part's lines as they are, without the CR.
      std::string shown = e.parts[part];
      for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r')) {
        shown.erase(at, 1);
      }
      EXPECT_NE(readme.find(e.part_names[part] + ":\n" + shown), std::string::npos)
          << e.part_names[part];
    }
  }
}

}  // namespace
}  // namespace wadrix_test
