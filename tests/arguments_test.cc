// The command line read into its record: what each argument becomes, and the
// first fault, as kinds. The words of each fault are checked end to end.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "cli/output_set.h"
#include "tests/enum_names.h"

namespace {

using wadrix::ArgumentFault;
using wadrix::Arguments;
using wadrix::ReadArguments;

// The arguments point into the words, which are kept for the whole test
// program so that they outlive what was read from them.
Arguments Read(const std::vector<std::string>& words) {
  static std::list<std::vector<std::string>> kept;
  kept.push_back(words);
  std::vector<const char*> argv = {"Wadrix"};
  for (const std::string& word : kept.back()) argv.push_back(word.c_str());
  return ReadArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(ArgumentsTest, NamesTheFirstFaultOfACommandLine) {
  struct Case {
    std::vector<std::string> words;
    ArgumentFault fault;
    std::string given;
  };
  const Case cases[] = {
      {{"a", "b"}, ArgumentFault::kNone, ""},
      {{"--bogus=1", "a", "b"}, ArgumentFault::kUnknownOption, "--bogus"},
      {{"--help=yes"}, ArgumentFault::kTakesNoValue, "--help"},
      {{"--fill"}, ArgumentFault::kNeedsValue, "--fill"},
      {{"--at=0", "--at=4", "a", "b"}, ArgumentFault::kGivenTwice, "--at"},
      {{"--flash-size=32 MiB", "a", "b"}, ArgumentFault::kNotANumber, "--flash-size=32 MiB"},
      {{"--flash-size", "12x", "a", "b"}, ArgumentFault::kNotANumber, "--flash-size 12x"},
      {{"--flash-size=18446744073709551616", "a", "b"},
       ArgumentFault::kPast64Bits,
       "--flash-size=18446744073709551616"},
      {{"--add=", "a", "b"}, ArgumentFault::kNotFileAtAddress, "--add="},
      {{"--add=app.elf", "--at=0", "out"}, ArgumentFault::kNeedsInput, "--at"},
      {{"--add=app.elf", "--image-size=4", "out"}, ArgumentFault::kNeedsInput, "--image-size"},
      {{"--base=0x", "--add=app.elf", "out"}, ArgumentFault::kNotANumber, "--base=0x"},
      {{"--add=@4", "a", "b"}, ArgumentFault::kNotFileAtAddress, "--add=@4"},
      {{"--add=c@18446744073709551616", "a", "b"},
       ArgumentFault::kPast64Bits,
       "--add=c@18446744073709551616"},
      {{"--fill=256", "a", "b"}, ArgumentFault::kNotAByte, "--fill=256"},
      {{"--flash-size=64", "a", "b", "64", "16"}, ArgumentFault::kFlashSizeTwice, ""},
      {{"--image-size=16", "a", "b", "64", "16"}, ArgumentFault::kImageSizeTwice, ""},
      {{"--to-binary", "--add=c@0", "a", "b"}, ArgumentFault::kNotForToBinary, "--add"},
      {{"--to-binary", "--image-size=8", "a", "b"}, ArgumentFault::kImageSizeWithoutPlace, ""},
      // The first fault is the one named.
      {{"--bogus", "--fill=999", "a", "b"}, ArgumentFault::kUnknownOption, "--bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Arguments arguments = Read(c.words);
    EXPECT_EQ(arguments.error.fault, c.fault);
    EXPECT_EQ(arguments.error.given, c.given);
  }
}

TEST(ArgumentsTest, ReadsOptionsWhereverTheyStandAndPositionalsAsTheyAlwaysWere) {
  const Arguments plain = Read({"in.bin", "out.ik", "0x10", "abc"});
  EXPECT_FALSE(plain.any_option);
  EXPECT_TRUE(plain.count_ok);
  ASSERT_TRUE(plain.positional_sizes.has_value());
  EXPECT_EQ(plain.positional_sizes->flash_size, 0);  // read as "%d" reads it: up to the x
  EXPECT_EQ(plain.positional_sizes->image_size, std::nullopt);

  const Arguments options = Read({"in.bin", "--flash-size=32M", "out.ik", "--add=app.bin@1M",
                                  "--fill=0xff", "--add=a@b.bin@0x10", "--at=4"});
  EXPECT_TRUE(options.any_option);
  EXPECT_TRUE(options.count_ok);
  EXPECT_STREQ(options.input, "in.bin");
  EXPECT_STREQ(options.output, "out.ik");
  EXPECT_EQ(options.flash_size, uint64_t{32} << 20);
  EXPECT_EQ(options.at, 4u);
  EXPECT_EQ(options.fill, 0xff);
  ASSERT_EQ(options.added.size(), 2u);
  EXPECT_EQ(options.added[0].path, "app.bin");
  EXPECT_EQ(options.added[0].address, uint64_t{1} << 20);
  EXPECT_EQ(options.added[1].path, "a@b.bin");  // the last @ parts the address off
  EXPECT_EQ(options.added[1].address, 0x10u);
  EXPECT_EQ(options.added[1].kind, wadrix::AddedKind::kRaw);

  // Without @ADDRESS a file gives its own addresses; the output alone is
  // then a whole command line.
  const Arguments addressed = Read({"--add=app.elf", "--base=0x08000000", "flash.ik"});
  EXPECT_TRUE(addressed.count_ok);
  EXPECT_EQ(addressed.input, nullptr);
  EXPECT_STREQ(addressed.output, "flash.ik");
  ASSERT_EQ(addressed.added.size(), 1u);
  EXPECT_EQ(addressed.added[0].path, "app.elf");
  EXPECT_EQ(addressed.added[0].kind, wadrix::AddedKind::kAddressed);
  EXPECT_EQ(addressed.base, 0x08000000u);
  EXPECT_FALSE(Read({"--fill=0", "flash.ik"}).count_ok);

  // "--" ends the options, on a command line that has one; without any
  // option it is a file name like any other.
  const Arguments ended = Read({"--fill=0", "--", "--x", "out"});
  EXPECT_STREQ(ended.input, "--x");
  const Arguments dashes = Read({"--", "out"});
  EXPECT_FALSE(dashes.any_option);
  EXPECT_STREQ(dashes.input, "--");

  // The count: two or four, two with --to-binary; the first one too many named.
  EXPECT_FALSE(Read({"a"}).count_ok);
  EXPECT_FALSE(Read({"a", "b", "c"}).count_ok);
  const Arguments stray = Read({"--flash-size=32", "MiB", "a", "b"});
  EXPECT_FALSE(stray.count_ok);
  EXPECT_STREQ(stray.first_extra, "b");
  EXPECT_FALSE(Read({"--to-binary", "a", "b", "64", "16"}).count_ok);
}

// The dump's shape: each option's values, the IK dump's where none is given,
// and the faults that are the command line's, as kinds.
TEST(ArgumentsTest, ReadsTheDumpShape) {
  const wadrix::DumpShape plain = RequestedShape(Read({"--fill=0", "a", "b"}));
  EXPECT_EQ(plain.word_bytes, 4u);
  EXPECT_EQ(plain.byte_order, wadrix::ByteOrder::kLittle);
  EXPECT_EQ(plain.lanes, 1u);
  const wadrix::DumpShape shaped = RequestedShape(Read(
      {"--word-bytes=0x10", "--byte-order", "big", "--lanes=8", "--lane-bytes=2", "a", "b%d"}));
  EXPECT_EQ(shaped.word_bytes, 16u);
  EXPECT_EQ(shaped.byte_order, wadrix::ByteOrder::kBig);
  EXPECT_EQ(shaped.lanes, 8u);
  EXPECT_EQ(shaped.lane_bytes, 2u);

  struct Case {
    std::vector<std::string> words;
    ArgumentFault fault;
  };
  const Case cases[] = {
      {{"--word-bytes=1", "a", "b"}, ArgumentFault::kNone},
      {{"--word-bytes=12", "a", "b"}, ArgumentFault::kNotAWordSize},
      {{"--word-bytes=1K", "a", "b"}, ArgumentFault::kNotAWordSize},
      {{"--byte-order=Little", "a", "b"}, ArgumentFault::kNotAByteOrder},
      {{"--lanes=0", "a", "b%d"}, ArgumentFault::kNotALaneCount},
      {{"--lanes=2", "--lane-bytes=0", "a", "b%d"}, ArgumentFault::kNotALaneSize},
      {{"--lane-bytes=1", "a", "b"}, ArgumentFault::kLaneBytesWithoutLanes},
      {{"--lanes=4", "a", "b"}, ArgumentFault::kNotAPartPattern},
      {{"--lanes=4", "a", "b%d", "64", "16"}, ArgumentFault::kNone},
      // The count is told first when the output is missing.
      {{"--lanes=4", "a"}, ArgumentFault::kNone},
      {{"--to-binary", "--byte-order=big", "a", "b"}, ArgumentFault::kNone},
      {{"--to-binary", "--word-bytes=16", "a", "b"}, ArgumentFault::kNone},
      {{"--to-binary", "--word-bytes=2", "a", "b"}, ArgumentFault::kNone},
      {{"--to-binary", "--word-bytes=0x1", "a", "b"}, ArgumentFault::kNone},
      // With --to-binary the dumps are the parts, and their name holds the %d.
      {{"--to-binary", "--lanes=2", "a", "b%d"}, ArgumentFault::kNotADumpPattern},
      {{"--to-binary", "--lanes=2", "a%d", "b"}, ArgumentFault::kNone},
      {{"--to-binary", "--lane-bytes=2", "a%d", "b"}, ArgumentFault::kLaneBytesWithoutLanes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(Read(c.words).error.fault, c.fault);
  }
}

TEST(OutputSetTest, NamesEachPartByThePattern) {
  for (const char* name : {"%d", "flash-%d.ik", "a%db", "/tmp/x/%d/y"}) {
    EXPECT_TRUE(wadrix::IsPartNamePattern(name)) << name;
  }
  for (const char* name : {"", "flash.ik", "%", "flash-%", "%%d", "%d%d", "%d-%s", "%i", "%D"}) {
    EXPECT_FALSE(wadrix::IsPartNamePattern(name)) << name;
  }
  EXPECT_EQ(wadrix::PartNames("flash-%d.ik", 4),
            (std::vector<std::string>{"flash-0.ik", "flash-1.ik", "flash-2.ik", "flash-3.ik"}));
  EXPECT_EQ(wadrix::PartNames("%d", 2), (std::vector<std::string>{"0", "1"}));
  // One part: the name as it is, % and all.
  EXPECT_EQ(wadrix::PartNames("out-%d.ik", 1), (std::vector<std::string>{"out-%d.ik"}));
}

}  // namespace
