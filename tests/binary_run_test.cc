// The lines a run of --to-binary prints for a request it refuses and for a
// dump it refuses, driven in-process: every kind of fault the reader tells,
// rendered word for word, and the edges of the window rule the run judges
// before it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/run.h"
#include "tests/messages.h"
#include "tests/test_files.h"

namespace {

using wadrix_test::FaultyStreamState;
using wadrix_test::OpenFaultyStream;
using wadrix_test::ReadFile;
using wadrix_test::TempDir;
using wadrix_test::WriteFile;

struct BinaryRun {
  int status;
  std::string messages;  // after the banner
};

class BinaryRunTest : public testing::Test {
 protected:
  // Runs --to-binary with `options` on a dump that holds `text`, into out.bin.
  BinaryRun Run(const std::vector<std::string>& options, const std::string& text) {
    WriteFile(dump_, text);
    std::vector<std::string> args = {"Wadrix", "--to-binary"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dump_);
    args.push_back(out_);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    FaultyStreamState messages;
    FILE* stream = OpenFaultyStream(messages, "w");
    BinaryRun run;
    run.status = wadrix::RunWadrix(static_cast<int>(argv.size()), argv.data(), stream);
    std::fclose(stream);
    const std::string banner = wadrix_test::kBanner;
    EXPECT_EQ(messages.data.substr(0, banner.size()), banner);
    run.messages = messages.data.substr(std::min(banner.size(), messages.data.size()));
    return run;
  }

  TempDir dir_;
  const std::string dump_ = dir_ / "in.hex";
  const std::string out_ = dir_ / "out.bin";
};

// Each fault the reader names, as the line that refuses the dump says it.
TEST_F(BinaryRunTest, NamesEachFaultOfADump) {
  struct Case {
    std::vector<std::string> options;
    std::string text;
    int line;
    std::string what;
  };
  const std::string g40(40, 'g');
  const Case cases[] = {
      {{}, "12345g78", 1, "\"12345g78\" is not a hex word"},
      {{}, "@12g4 0", 1, "\"@12g4\" is not a hex address"},
      {{}, "1\r\n@ 1", 2, "\"@\" has no address"},
      {{}, "1\n2 1x", 2, "\"1x\" holds an x or z digit"},
      {{}, "123456789", 1, "\"123456789\" has more than 8 hex digits"},
      {{}, "@ffffffff 1 2", 1, "a word past address ffffffff"},
      {{"--flash-size=16"},
       "@0 1\n@abcdef 2\n",
       2,
       "the word at address abcdef lies past the flash of 16 bytes"},
      {{"--flash-size=4G", "--image-size=4"},
       "@40000000 1",
       1,
       "the word at address 40000000 lies past the flash of 4294967296 bytes"},
      {{},
       "@1a bcdef012\n@0 1\n@1a 2c",
       3,
       "the word at address 1a was bcdef012 before, now 0000002c"},
      {{}, "1\n/* open\n\n", 2, "the comment opened here is never closed"},
      // Bytes that do not print, and an item cut after its first 40 bytes.
      {{}, std::string("12\x01", 3), 1, "\"12\\x01\" is not a hex word"},
      {{}, std::string("1 \xff\x7f\0g", 6), 1, "\"\\xff\\x7f\\x00g\" is not a hex word"},
      {{}, g40, 1, "\"" + g40 + "\" is not a hex word"},
      {{}, g40 + "g", 1, "\"" + g40 + "...\" is not a hex word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const BinaryRun run = Run(c.options, c.text);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.messages, "Converting...\nError - " + dump_ + " line " + std::to_string(c.line) +
                                ": " + c.what + "\n");
  }
}

// The sizes refused before the dump is read, and the window's edges, which
// are taken: a window that ends at the flash's end, or at the last word's.
TEST_F(BinaryRunTest, JudgesTheSizesAndTheWindowBeforeReading) {
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string messages;  // refused: all of them; taken: how they end
  };
  const std::string taken = "Done.\n";
  const Case cases[] = {
      {{"--flash-size=6"}, 5, "Error - FlashSize 6 is not a multiple of 4\n"},
      {{"--flash-size=4294967300"},
       5,
       "Error - FlashSize 4294967300 is larger than 4 GiB (4294967296 bytes)\n"},
      {{"--at=0x102"}, 5, "Error - address 0x102 is not a multiple of 4\n"},
      {{"--flash-size=16", "--image-size=20"},
       5,
       "Error - the top 20 bytes do not lie inside the flash of 16 bytes\n"},
      {{"--flash-size=16", "--at=8", "--image-size=12"},
       5,
       "Error - the 12 bytes from 0x8 do not lie inside the flash of 16 bytes\n"},
      {{"--flash-size=16", "--at=20"},
       5,
       "Error - the bytes from 0x14 do not lie inside the flash of 16 bytes\n"},
      {{"--at=8", "--image-size=0x3fffffffc"},
       5,
       "Error - the 17179869180 bytes from 0x8 lie past the last word address ffffffff\n"},
      {{"--at=0x40"},
       5,
       "Converting...\nError - the bytes from 0x40 begin past the end of the highest word of the "
       "dump\n"},
      {{"--flash-size=16", "--image-size=16"}, 0, taken},
      {{"--flash-size=16", "--at=16"}, 0, taken},
      {{"--flash-size=16", "--at=8", "--image-size=8"}, 0, taken},
      {{"--flash-size=16", "--at=16", "--image-size=0"}, 0, taken},
      {{"--flash-size=4G", "--image-size=4"}, 0, taken},
      {{"--at=0x3fffffff8", "--image-size=8"}, 0, taken},
      {{"--at=8"}, 0, taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    const BinaryRun run = Run(c.options, "@0 1\n@1 2\n");
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
      ASSERT_GE(run.messages.size(), taken.size());
      EXPECT_EQ(run.messages.substr(run.messages.size() - taken.size()), taken);
    } else {
      EXPECT_EQ(run.messages, c.messages);
    }
  }
}

}  // namespace
