// Runs of the built program with --to-binary: dumps it wrote and $readmemh
// files other tools write, read back to their exact bytes; and each failure
// with its status, its message and the output as it was before the run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli_fixture.h"

namespace wadrix_test {
namespace {

/// The report of a read-back, as the run prints it after the banner.
struct ReadBack {
  uint64_t words_read;
  std::optional<uint32_t> lowest;
  std::optional<uint32_t> highest;
  uint64_t written;
  uint64_t filled;
};

std::string Done(const ReadBack& r) {
  const auto address = [](std::optional<uint32_t> value) {
    return value ? std::to_string(*value) : std::string("none");
  };
  return "Converting...\nWordsRead  = " + std::to_string(r.words_read) +
         "\nLowest     = " + address(r.lowest) + "\nHighest    = " + address(r.highest) +
         "\nWritten    = " + std::to_string(r.written) +
         "\nFilled     = " + std::to_string(r.filled) + "\nDone.\n";
}

std::string BadDump(const std::string& dump, int line, const std::string& what) {
  return "Converting...\nError - " + dump + " line " + std::to_string(line) + ": " + what + "\n";
}

/// The dump lines Wadrix writes for `bytes` from word address `first`.
std::string IkLines(uint32_t first, const std::string& bytes) {
  std::string text;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
    char line[32];
    std::snprintf(line, sizeof line, "@%" PRIx32 " %08" PRIx32 "\r\n",
                  static_cast<uint32_t>(first + at / 4),
                  byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    text += line;
  }
  return text;
}

/// The command line of a read-back: --to-binary, `options`, then the files.
std::vector<std::string> ToBinary(const std::vector<std::string>& options,
                                  const std::vector<std::string>& files) {
  std::vector<std::string> args = {"--to-binary"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

/// Whether a forward conversion ended well; its report is checked elsewhere.
testing::AssertionResult Converted(const ProgramRun& run) {
  const std::string end = "Converting...\nDone.\n";
  if (run.status == 0 && run.err.empty() && run.out.size() >= end.size() &&
      run.out.compare(run.out.size() - end.size(), end.size(), end) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "status " << run.status << ", output:\n"
                                     << run.out << run.err;
}

/// Whether a failed run left none of its new files behind in `folder`.
testing::AssertionResult NoNewFileIn(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return testing::AssertionFailure() << "cannot list " << folder;
  testing::AssertionResult result = testing::AssertionSuccess();
  while (const dirent* entry = readdir(listing)) {
    if (std::string(entry->d_name).rfind(".wadrix-", 0) == 0) {
      result = testing::AssertionFailure() << "left behind: " << entry->d_name;
    }
  }
  closedir(listing);
  return result;
}

/// A dump that Wadrix makes of `input` and what reading it back gives.
struct RoundTrip {
  const char* name;
  std::string input;
  std::vector<std::string> forward;  // after the input and the dump
  std::vector<std::string> back;     // options of the read-back
  std::string want;
  ReadBack report;
};

// Converts each case's input and reads the dump back in `folder`; a case
// that converts as the one before reads that dump again.
void ExpectRoundTrips(const std::string& folder, const std::vector<RoundTrip>& cases) {
  const std::string dump = folder + "/d.ik";
  const std::string out = folder + "/b.bin";
  std::vector<std::string> converted;
  for (const RoundTrip& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> forward = {k.input, dump};
    forward.insert(forward.end(), k.forward.begin(), k.forward.end());
    if (forward != converted) {
      converted.clear();
      ASSERT_TRUE(Converted(RunProgram(forward)));
      converted = forward;
    }
    EXPECT_RUN(RunProgram(ToBinary(k.back, {dump, out})), 0, Done(k.report));
    EXPECT_TRUE(FileHolds(out, k.want));
  }
}

// Runs of --to-binary.
class ToBinaryTest : public CliTest {};

TEST_F(ToBinaryTest, ReadsItsDumpsOfTheTopOfAFileBack) {
  const std::string bytes = RandomBytes(1000, 31);
  const std::string a = Input("a.bin", bytes);
  const std::string tail = bytes.substr(1000 - 512);
  ExpectRoundTrips(dir_.path(), {
                                    {"whole file", a, {}, {}, bytes, {250, 0, 249, 1000, 0}},
                                    {"top 512 bytes of a 64 KiB flash, read as that image",
                                     a,
                                     {"65536", "512"},
                                     {"--flash-size=65536", "--image-size=512"},
                                     tail,
                                     {128, 16256, 16383, 512, 0}},
                                    {"the same, read as the whole flash",
                                     a,
                                     {"65536", "512"},
                                     {"--flash-size=65536"},
                                     std::string(65024, '\xff') + tail,
                                     {128, 16256, 16383, 65536, 16256}},
                                    {"the same, up to its highest word, filled with 0",
                                     a,
                                     {"65536", "512"},
                                     {"--fill=0"},
                                     std::string(65024, '\0') + tail,
                                     {128, 16256, 16383, 65536, 16256}},
                                });
}

TEST_F(ToBinaryTest, ReadsItsDumpsOfPlacedAndAddedFilesBack) {
  const std::string a_bytes = RandomBytes(1000, 31);
  const std::string c_bytes = RandomBytes(200, 32);
  const std::string e_bytes = RandomBytes(999, 33);
  const std::string a = Input("a.bin", a_bytes);
  const std::string c = Input("c.bin", c_bytes);
  const std::string e = Input("e.bin", e_bytes);
  const std::vector<std::string> filled = {"--flash-size=4096", "--at=0x100", "--fill=0x5a"};
  ExpectRoundTrips(
      dir_.path(),
      {
          {"placed with --at, read from there",
           a,
           {"--flash-size=8192", "--at=0x400"},
           {"--at=0x400", "--image-size=1000"},
           a_bytes,
           {250, 256, 505, 1000, 0}},
          {"with --add, the flash between filled with 0",
           a,
           {"--flash-size=8192", "--at=0", "--add=" + c + "@0x1000"},
           {"--flash-size=8192", "--fill=0x00"},
           a_bytes + std::string(4096 - 1000, '\0') + c_bytes + std::string(4096 - 200, '\0'),
           {300, 0, 1073, 8192, 1748}},
          {"a --fill dump of a whole flash",
           e,
           filled,
           {},
           std::string(256, '\x5a') + e_bytes + std::string(4096 - 256 - 999, '\x5a'),
           {1024, 0, 1023, 4096, 0}},
          {"the input out of that flash again",
           e,
           filled,
           {"--at=256", "--image-size=999"},
           e_bytes,
           {1024, 0, 1023, 999, 0}},
      });
}

TEST_F(ToBinaryTest, ReadsTheBundledSampleDumpBack) {
  const std::string dump = dir_ / "boot.ik";
  WriteFile(dump, ReadFile(WADRIX_SOURCE_DIR "/tests/data/boot.ik"));
  Remember(dump);
  const std::string image = ReadFile(WADRIX_SOURCE_DIR "/sample/boot.bin").substr(1024);
  const std::string out = dir_ / "boot.bin";
  const ReadBack report = {256, 1048320, 1048575, 1024, 0};
  EXPECT_RUN(RunProgram({"--to-binary", "--flash-size=4M", "--image-size=1K", dump, out}), 0,
             Done(report));
  EXPECT_TRUE(FileHolds(out, image));
  EXPECT_RUN(RunProgram({"--to-binary", "--at=0x3ffc00", dump, out}), 0, Done(report));
  EXPECT_TRUE(FileHolds(out, image));
}

TEST_F(ToBinaryTest, ReadsReadmemhFilesAsOtherToolsWriteThem) {
  const std::string ff4(4, '\xff');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::string want;
    ReadBack report;
  };
  const Case cases[] = {
      {"several words a line, LF, no address",
       "01020304 05060708\n090a0b0c\n",
       {},
       "\x04\x03\x02\x01\x08\x07\x06\x05\x0c\x0b\x0a\x09",
       {3, 0, 2, 12, 0}},
      {"comments of both kinds, upper case",
       "// made by hand\n@1 /* first */ DEADBEEF // one\n/* two\n   lines */ CAFEF00D\n",
       {},
       ff4 + "\xef\xbe\xad\xde\x0d\xf0\xfe\xca",
       {2, 1, 2, 12, 1}},
      {"short words, underscores, tabs and CR LF",
       "@0\t1 22\r\ndead_beef\r\n",
       {},
       std::string("\x01\0\0\0\x22\0\0\0\xef\xbe\xad\xde", 12),
       {3, 0, 2, 12, 0}},
      {"words before any @, then a gap of 0xFF",
       "11111111\n@3 33333333\n",
       {},
       std::string(4, '\x11') + ff4 + ff4 + std::string(4, '\x33'),
       {2, 0, 3, 16, 2}},
      {"the gap in the --fill byte",
       "11111111\n@3 33333333\n",
       {"--fill=0x00"},
       std::string(4, '\x11') + std::string(8, '\0') + std::string(4, '\x33'),
       {2, 0, 3, 16, 2}},
      {"addresses out of order",
       "@3 33333333\n@1 11111111 22222222\n@0 0\n",
       {},
       std::string(4, '\0') + std::string(4, '\x11') + std::string(4, '\x22') +
           std::string(4, '\x33'),
       {4, 0, 3, 16, 0}},
      {"out of order, a word given twice alike",
       "@2 aa\n@0 bb\n@2 AA\n",
       {},
       std::string("\xbb\0\0\0", 4) + ff4 + std::string("\xaa\0\0\0", 4),
       {3, 0, 2, 12, 1}},
      {"out of order, in a window that cuts words",
       "@3 44332211\n@0 0\n",
       {"--flash-size=16", "--image-size=6"},
       std::string("\xff\xff\x11\x22\x33\x44", 6),
       {2, 0, 3, 6, 1}},
      {"no words at all", "// nothing\n", {}, "", {0, std::nullopt, std::nullopt, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dump = dir_ / "in.hex";
    WriteFile(dump, k.text);
    const std::string out = dir_ / "out.bin";
    EXPECT_RUN(RunProgram(ToBinary(k.options, {dump, out})), 0, Done(k.report));
    EXPECT_TRUE(FileHolds(out, k.want));
  }
}

// Past the reader's and the writer's 256 KiB blocks: a dump in order is
// written as it is read; one that turns back at its end is read again in
// memory, into an output that must then hold nothing of the first pass.
TEST_F(ToBinaryTest, ReadsALargeDumpInOrderOrNot) {
  const std::string bytes = RandomBytes(320000, 34);
  const std::string lines = IkLines(0, bytes);
  const std::string in_order = Input("in-order.ik", lines);
  const std::string turned = Input("turned.ik", lines + IkLines(0, bytes.substr(0, 4)));
  const std::string out = dir_ / "out.bin";
  EXPECT_RUN(RunProgram({"--to-binary", in_order, out}), 0, Done({80000, 0, 79999, 320000, 0}));
  EXPECT_TRUE(FileHolds(out, bytes));
  WriteFile(out, "old contents");
  EXPECT_RUN(RunProgram({"--to-binary", turned, out}), 0, Done({80001, 0, 79999, 320000, 0}));
  EXPECT_TRUE(FileHolds(out, bytes));
}

/// A text that is no dump, or a dump that gives a word it may not.
struct NoDump {
  const char* name;
  std::string text;
  std::vector<std::string> options;
  int line;
  std::string what;
};

// Reads each case's text into an output that holds something and into a new
// one: both are refused, the first keeps what it held, the second is never
// made, and no file of the run is left behind.
void ExpectRefused(const std::string& folder, const std::vector<NoDump>& cases) {
  const std::string out = folder + "/out.bin";
  const std::string fresh = folder + "/fresh.bin";
  for (const NoDump& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dump = folder + "/in.hex";
    WriteFile(dump, k.text);
    WriteFile(out, "old contents");
    for (const std::string& output : {out, fresh}) {
      EXPECT_RUN(RunProgram(ToBinary(k.options, {dump, output})), 10,
                 BadDump(dump, k.line, k.what));
    }
    EXPECT_TRUE(FileHolds(out, "old contents"));
    EXPECT_FALSE(Exists(fresh));
    EXPECT_TRUE(NoNewFileIn(folder));
  }
}

TEST_F(ToBinaryTest, RefusesATextThatIsNoDump) {
  ExpectRefused(
      dir_.path(),
      {
          {"a bad word", "@0 12345678\n1234567g\n", {}, 2, "\"1234567g\" is not a hex word"},
          {"a bad address after comments over lines",
           "// one\n/* two\nthree */\n@0 1\n@0g 2\n",
           {},
           5,
           "\"@0g\" is not a hex address"},
          {"an x digit", "@0 1x\n", {}, 1, "\"1x\" holds an x or z digit"},
          {"nine digits", "@0 123456789\n", {}, 1, "\"123456789\" has more than 8 hex digits"},
          {"an unclosed comment",
           "@0 1\n\n/* open\n2\n",
           {},
           3,
           "the comment opened here is never closed"},
      });
}

TEST_F(ToBinaryTest, RefusesADumpThatGivesAWordItMayNot) {
  ExpectRefused(dir_.path(),
                {
                    {"a word past --flash-size",
                     "@0 1\n@4 2\n",
                     {"--flash-size=16"},
                     2,
                     "the word at address 4 lies past the flash of 16 bytes"},
                    {"a word given twice with different values",
                     "@0 1\n@1 2\n@0 3\n",
                     {},
                     3,
                     "the word at address 0 was 00000001 before, now 00000003"},
                    // (From the top 8 bytes of the 16 GiB that 32-bit word addresses reach.)
                    {"a word past the last address",
                     "@fffffffe 1 2 3\n",
                     {"--at=0x3fffffff8"},
                     1,
                     "a word past address ffffffff"},
                    // By then a whole block of the image has been written.
                    {"a bad word after 320000 good bytes",
                     IkLines(0, RandomBytes(320000, 35)) + "1234567g\r\n",
                     {},
                     80001,
                     "\"1234567g\" is not a hex word"},
                });
}

TEST_F(ToBinaryTest, RefusesCommandLinesAndSizesThatDoNotApply) {
  const std::string dump = Input("in.ik", "@0 1\n@1 2\n");
  const std::string out = dir_ / "out.bin";
  const std::string folder = dir_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(out, "old contents");
  Remember(out);
  const std::string added =
      "Error - --add does not apply to --to-binary, which takes --flash-size, --image-size, "
      "--at, --fill, --word-bytes, --byte-order, --lanes and --lane-bytes\n";
  const std::string image_alone =
      "Error - --image-size needs --flash-size or --at with --to-binary, to tell where its "
      "bytes are\n";
  const std::string usage = std::string(kUsage) + kUsageOptions;
  struct Case {
    std::vector<std::string> args;  // after --to-binary
    int status;
    std::string after_banner;
  };
  const Case cases[] = {
      {{"--add=" + dump + "@0", dump, out}, 1, added + kUsage + kUsageOptions},
      {{dump}, 1, "Error - <output_file> is missing; see Wadrix --help\n" + usage},
      {{dump, out, "64"}, 1, "Error - 64: unexpected argument; see Wadrix --help\n" + usage},
      {{dump, out, "64", "8"}, 1, "Error - 64: unexpected argument; see Wadrix --help\n" + usage},
      {{"--image-size=8", dump, out}, 1, image_alone + kUsage + kUsageOptions},
      {{"--flash-size=6", dump, out}, 5, "Error - FlashSize 6 is not a multiple of 4\n"},
      {{"--flash-size=8G", dump, out},
       5,
       "Error - FlashSize 8589934592 is larger than 4 GiB (4294967296 bytes)\n"},
      {{"--at=0x102", dump, out}, 5, "Error - address 0x102 is not a multiple of 4\n"},
      {{"--flash-size=16", "--image-size=20", dump, out},
       5,
       "Error - the top 20 bytes do not lie inside the flash of 16 bytes\n"},
      {{"--flash-size=16", "--at=8", "--image-size=12", dump, out},
       5,
       "Error - the 12 bytes from 0x8 do not lie inside the flash of 16 bytes\n"},
      {{"--flash-size=16", "--at=20", dump, out},
       5,
       "Error - the bytes from 0x14 do not lie inside the flash of 16 bytes\n"},
      // Without a flash size, the flash ends with the highest word: 8 bytes here.
      {{"--at=0x40", dump, out},
       5,
       "Converting...\nError - the bytes from 0x40 begin past the end of the highest word of "
       "the dump\n"},
      {{dir_ / "missing.ik", out},
       2,
       "Error - " + dir_ / "missing.ik: cannot be opened to be read\n"},
      {{folder, out}, 2, "Error - " + folder + ": cannot be opened to be read\n"},
  };
  for (const Case& k : cases) {
    const std::vector<std::string> args = ToBinary(k.args, {});
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_RUN(RunProgram(args), k.status, k.after_banner);
  }
  EXPECT_TRUE(NoNewFileIn(dir_.path()));
}

TEST_F(ToBinaryTest, RefusesToWriteOverTheDumpOrIntoStandardOutput) {
  const std::string dump = Input("in.ik", "@0 1\n@1 2\n");
  const std::string hard_link = dir_ / "hard.ik";
  const std::string symbolic_link = dir_ / "soft.ik";
  ASSERT_EQ(link(dump.c_str(), hard_link.c_str()), 0);
  ASSERT_EQ(symlink(dump.c_str(), symbolic_link.c_str()), 0);
  for (const std::string& out : {dump, dir_ / "./in.ik", hard_link, symbolic_link}) {
    SCOPED_TRACE(out);
    EXPECT_RUN(RunProgram({"--to-binary", dump, out}), 3, kSameFile);
    EXPECT_RUN(RunProgram({"--to-binary", "--flash-size=64", symbolic_link, out}), 3, kSameFile);
  }
  // Standard output is the output: only the messages land there.
  const std::string out = dir_ / "out.bin";
  RunOptions options;
  options.stdout_file = out;
  const ProgramRun run = RunProgram({"--to-binary", dump, out}, options);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(FileHolds(out, std::string(kBanner) + kSameAsStdout));
  EXPECT_TRUE(NoNewFileIn(dir_.path()));
}

// The output is emptied once the dump is judged; a write that fails then
// leaves it empty, as the conversion does.
TEST_F(ToBinaryTest, ReportsAFullDiskOrAFileSizeLimitAndLeavesTheOutputEmpty) {
  const std::string dump = Input("in.ik", IkLines(0, RandomBytes(64 * 1024, 36)));
  EXPECT_RUN(RunProgram({"--to-binary", dump, "/dev/full"}), 7,
             std::string("Converting...\n") + kWriteError);
  const std::string out = dir_ / "out.bin";
  WriteFile(out, "old contents");
  RunOptions options;
  options.file_size_limit = 10000;
  EXPECT_RUN(RunProgram({"--to-binary", dump, out}, options), 7,
             std::string("Converting...\n") + kWriteError);
  EXPECT_TRUE(FileHolds(out, ""));
  EXPECT_TRUE(NoNewFileIn(dir_.path()));
}

// A dump that fails, or ends early, while it is judged leaves the output
// untouched; once the output is emptied, it is left empty.
TEST_F(ToBinaryTest, FailsWhenTheDumpFailsOrEndsEarly) {
  if (!Exists("/usr/bin/strace"))
    WADRIX_SKIP_OR_FAIL("strace is not installed (.ci/run installs it)");
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace cannot run in a wrapper";
  // Several of the reader's 256 KiB blocks: its judging takes 7 reads, the
  // last one finding the end.
  const std::string dump = Input("in.ik", IkLines(0, RandomBytes(320000, 37)));
  const std::string changed = "Error - " + dump + " changed while it was read\n";
  const std::string out = dir_ / "out.bin";
  struct Case {
    const char* fault;
    std::string message;
    const char* left;
  };
  const Case cases[] = {
      {"inject=pread64:error=EIO:when=2", kReadError, "old contents"},
      {"inject=pread64:retval=0:when=2", changed, "old contents"},
      {"inject=pread64:error=EIO:when=9", kReadError, ""},
      {"inject=pread64:retval=0:when=9", changed, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    WriteFile(out, "old contents");
    EXPECT_RUN(RunProgram({"--to-binary", dump, out}, UnderStrace(dump, "pread64", k.fault)), 8,
               "Converting...\n" + k.message);
    EXPECT_TRUE(FileHolds(out, k.left));
    EXPECT_TRUE(NoNewFileIn(dir_.path()));
  }
}

// A FIFO cannot be taken back: it is written only once the whole dump has
// been judged. The dump shrinking after that still fails the run.
TEST_F(ToBinaryTest, WritesAFifoOnlyOnceTheWholeDumpIsJudged) {
  const std::string fifo = dir_ / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("out of order");
    const std::string dump = Input("turned.ik", "@1 11111111\n@0 0\n");
    FifoReader reader(fifo);
    EXPECT_RUN(RunProgram({"--to-binary", dump, fifo}), 0, Done({2, 0, 1, 8, 0}));
    EXPECT_TRUE(reader.ReadToEnd());
    EXPECT_EQ(reader.bytes(), std::string(4, '\0') + std::string(4, '\x11'));
  }
  {
    SCOPED_TRACE("a bad word after 320000 good bytes");
    const std::string dump = Input("bad.ik", IkLines(0, RandomBytes(320000, 38)) + "1234567g\r\n");
    FifoReader reader(fifo);
    EXPECT_RUN(RunProgram({"--to-binary", dump, fifo}), 10,
               BadDump(dump, 80001, "\"1234567g\" is not a hex word"));
    EXPECT_TRUE(reader.ReadToEnd());
    EXPECT_EQ(reader.bytes().size(), 0u);
  }
  {
    SCOPED_TRACE("the dump cut short while the FIFO is full");
    // Not a remembered input: it is cut short on purpose.
    const std::string dump = dir_ / "shrinking.ik";
    WriteFile(dump, IkLines(0, RandomBytes(640000, 39)));
    FifoReader reader(fifo);
    StartedProgram program = StartProgram({"--to-binary", dump, fifo});
    // Data means the judging pass is over and the program waits for room.
    ASSERT_TRUE(reader.AwaitData());
    ASSERT_EQ(truncate(dump.c_str(), 0), 0);
    EXPECT_TRUE(reader.ReadToEnd());
    EXPECT_RUN(FinishProgram(program), 8,
               "Converting...\nError - " + dump + " changed while it was read\n");
    EXPECT_LT(reader.bytes().size(), 640000u);
  }
}

TEST_F(ToBinaryTest, KeepsThePermissionsAndLinksOfTheOutputItReplaces) {
  const std::string dump = Input("in.ik", "@0 04030201\n");
  const std::string out = dir_ / "out.bin";
  WriteFile(out, "old contents");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  const std::string link_name = dir_ / "link.bin";
  ASSERT_EQ(symlink(out.c_str(), link_name.c_str()), 0);
  for (const std::string& name : {out, link_name}) {
    SCOPED_TRACE(name);
    EXPECT_RUN(RunProgram({"--to-binary", dump, name}), 0, Done({1, 0, 0, 4, 0}));
    EXPECT_TRUE(FileHolds(out, "\x01\x02\x03\x04"));
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat(link_name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
  // A new output gets the permissions any new file gets.
  const mode_t mask = umask(022);
  umask(mask);
  const std::string fresh = dir_ / "fresh.bin";
  EXPECT_RUN(RunProgram({"--to-binary", dump, fresh}), 0, Done({1, 0, 0, 4, 0}));
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

// An output that a new file under its name would not replace whole (another
// name for it, a link to nothing, another owner's file) is written in place,
// once the whole dump is judged; a bad dump leaves it as it was. An empty
// name is no output.
TEST_F(ToBinaryTest, WritesInPlaceAnOutputThatCannotBeReplacedWhole) {
  const std::string dump = Input("in.ik", "@0 04030201\n");
  const std::string bad = Input("bad.ik", "@0 04030201\nnot a word\n");
  const std::string out = dir_ / "out.bin";
  const std::string other_name = dir_ / "other.bin";
  const std::string dangling = dir_ / "dangling.bin";
  const std::string target = dir_ / "target.bin";
  WriteFile(out, "old contents");
  ASSERT_EQ(link(out.c_str(), other_name.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
  EXPECT_RUN(RunProgram({"--to-binary", bad, out}), 10,
             BadDump(bad, 2, "\"not\" is not a hex word"));
  EXPECT_TRUE(FileHolds(other_name, "old contents"));
  EXPECT_RUN(RunProgram({"--to-binary", dump, out}), 0, Done({1, 0, 0, 4, 0}));
  EXPECT_TRUE(FileHolds(other_name, "\x01\x02\x03\x04"));
  EXPECT_RUN(RunProgram({"--to-binary", bad, dangling}), 10,
             BadDump(bad, 2, "\"not\" is not a hex word"));
  EXPECT_FALSE(Exists(target));
  EXPECT_RUN(RunProgram({"--to-binary", dump, dangling}), 0, Done({1, 0, 0, 4, 0}));
  EXPECT_TRUE(FileHolds(target, "\x01\x02\x03\x04"));
  struct stat info {};
  ASSERT_EQ(lstat(dangling.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // Known only once the dump is judged: no output is opened before.
  const std::string no_output = std::string("Converting...\n") + kCreateOutput;
  EXPECT_RUN(RunProgram({"--to-binary", dump, ""}), 3, no_output);
  RunOptions in_dir;
  in_dir.working_folder = dir_.path();
  EXPECT_RUN(RunProgram({"--to-binary", dump, ""}, in_dir), 3, no_output);
  EXPECT_TRUE(NoNewFileIn(dir_.path()));
}

// Every look at the files that fails (an I/O error at each stat of the run
// in turn) refuses the run: the dump is never written over.
TEST_F(ToBinaryTest, NeverWritesOverItsDumpWhenALookAtItFails) {
  if (!Exists("/usr/bin/strace"))
    WADRIX_SKIP_OR_FAIL("strace is not installed (.ci/run installs it)");
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace cannot run in a wrapper";
  const std::string dump = Input("d.ik", "@0 11223344\r\n@1 55667788\r\n");
  const std::set<std::string> refusals = {"Error - " + dump + ": cannot be opened to be read\n",
                                          kSameFile, kCreateOutput};
  for (int when = 1; when <= 10; ++when) {
    SCOPED_TRACE(when);
    const std::string fault = "inject=newfstatat:error=EIO:when=" + std::to_string(when);
    const ProgramRun run =
        RunProgram({"--to-binary", dump, dump}, UnderStrace(dump, "newfstatat", fault));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "");
    const size_t banner = std::string(kBanner).size();
    EXPECT_EQ(refusals.count(run.out.substr(std::min(banner, run.out.size()))), 1u) << run.out;
    EXPECT_TRUE(FileHolds(dump, "@0 11223344\r\n@1 55667788\r\n"));
  }
}

TEST_F(ToBinaryTest, RefusesAWriteProtectedOutput) {
  const RunOptions options = WherePermissionsHold();
  const std::string dump = Input("d.ik", "@0 11223344\r\n");
  ASSERT_EQ(chmod(dump.c_str(), 0644), 0);
  const std::string read_only = dir_ / "ro.bin";
  WriteFile(read_only, "precious\n");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  Remember(read_only);
  EXPECT_RUN(RunProgram({"--to-binary", dump, read_only}, options), 3,
             std::string("Converting...\n") + kCreateOutput);
}

// A word past the last address is found while the dump is judged, before
// anything is written: at once, however far the flash would reach.
TEST_F(ToBinaryTest, RefusesAWordPastTheLastAddressBeforeWritingAnything) {
  const std::string dump = Input("t.ik", "@ffffffff 1 2\n");
  const std::string out = dir_ / "t.bin";
  RunOptions options;
  options.seconds = 5;
  EXPECT_RUN(RunProgram({"--to-binary", dump, out}, options), 10,
             BadDump(dump, 1, "a word past address ffffffff"));
  EXPECT_FALSE(Exists(out));
  // Out of order in a 4 GiB flash: judged in memory, refused with nothing written.
  const std::string turned = Input("turned.ik", "@1 1\n@0 2\n@0 3\n");
  EXPECT_RUN(RunProgram({"--to-binary", "--flash-size=4G", turned, out}, options), 10,
             BadDump(turned, 3, "the word at address 0 was 00000002 before, now 00000003"));
  EXPECT_FALSE(Exists(out));
}

// A bad item is refused once the bytes its message quotes are read, however
// far it runs: 8 GiB that hold nothing after the first bytes.
TEST_F(ToBinaryTest, RefusesABadItemWithoutReadingItToItsEnd) {
  struct Case {
    const char* head;
    const char* what;
  };
  const Case cases[] = {
      {"g", " is not a hex word"},
      {"@g", " is not a hex address"},
      {"123456789", " is not a hex word"},
      {"@123456789", " is not a hex address"},
  };
  RunOptions options;
  options.seconds = 5;
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.head);
    const std::string dump =
        SparseInput("sparse" + std::to_string(number++) + ".ik", off_t{8} << 30, k.head);
    // The quote holds the item's first 40 bytes: the head, then NULs.
    std::string quote = k.head;
    for (size_t i = quote.size(); i < 40; ++i) quote += "\\x00";
    EXPECT_RUN(RunProgram({"--to-binary", dump, dir_ / "out.bin"}, options), 10,
               BadDump(dump, 1, "\"" + quote + "...\"" + k.what));
  }
  EXPECT_FALSE(Exists(dir_ / "out.bin"));
}

// CR, LF and CR LF each end one line, for the line a message names.
TEST_F(ToBinaryTest, NamesTheLineOfAFaultWhateverTheLineEnds) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"@0 1\r@1 2\r\r12345g78\r", 4},
      {"@0 1\n@1 2\n\n12345g78\n", 4},
      {"@0 1\r\n@1 2\r\n\r\n12345g78\r\n", 4},
      {"@0 1\n\r@1 2\r\n12345g78", 4},
      {"// a comment\r/* one\rtwo\r\n */ @0 1\r12345g78", 5},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.text)));
    const std::string dump = Input("lines" + std::to_string(number++) + ".ik", k.text);
    EXPECT_RUN(RunProgram({"--to-binary", dump, dir_ / "out.bin"}), 10,
               BadDump(dump, k.line, "\"12345g78\" is not a hex word"));
  }
}

// A file that reports no size is read to its end all the same.
TEST_F(ToBinaryTest, ReadsADumpToItsEndWhateverSizeItReports) {
  const std::string out = dir_ / "out.bin";
  EXPECT_RUN(RunProgram({"--to-binary", "/proc/self/status", out}), 10,
             BadDump("/proc/self/status", 1, "\"Name:\" is not a hex word"));
  EXPECT_FALSE(Exists(out));
}

// Interrupted while it writes, the run leaves no file behind but its output.
TEST_F(ToBinaryTest, LeavesNothingButTheOutputWhenInterrupted) {
  // Out of order, so read in memory, then 1 GiB of fill written.
  const std::string dump = Input("in.ik", "@1 11111111\n@0 0\n");
  const std::string out = dir_ / "out.bin";
  StartedProgram program = StartProgram({"--to-binary", "--flash-size=1G", dump, out});
  // Interrupted while it writes: the output is there, and not whole yet.
  ASSERT_TRUE(PollUntil(10, [&] {
    struct stat info {};
    return stat(out.c_str(), &info) == 0 && info.st_size < (off_t{1} << 30);
  }));
  ASSERT_EQ(kill(program.pid, SIGINT), 0);
  const ProgramRun run = FinishProgram(program);
  EXPECT_EQ(run.status, -1) << "the run ended before it was interrupted";
  std::set<std::string> names;
  DIR* listing = opendir(dir_.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) names.insert(entry->d_name);
  closedir(listing);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "in.ik", "out.bin"}));
}

// A dump that changes after it was judged, while it is written (held up
// under strace at the writing reading's first read), fails with status 8
// and leaves the output empty: a word that now judges otherwise or differs,
// even with the file's time of change set back, or a file that grew.
TEST_F(ToBinaryTest, FailsWhenTheDumpChangesBetweenItsTwoReadings) {
  if (!Exists("/usr/bin/strace"))
    WADRIX_SKIP_OR_FAIL("strace is not installed (.ci/run installs it)");
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace cannot run in a wrapper";
  const std::string good = "@0 11223344\r\n@1 55667788\r\n";
  struct Case {
    const char* name;
    std::string now;
    bool keep_time;
  };
  const Case cases[] = {
      {"a word that now is bad, the time of change put back", "@0 11223344\r\n@1 5566778g\r\n",
       true},
      {"a word that now differs, the time of change put back", "@0 11223344\r\n@1 55667789\r\n",
       true},
      {"grown", good + "@2 99999999\r\n", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Not remembered as an input: it is changed on purpose.
    const std::string dump = dir_ / "changing.ik";
    WriteFile(dump, good);
    struct stat judged {};
    ASSERT_EQ(stat(dump.c_str(), &judged), 0);
    const std::string out = dir_ / "out.bin";
    WriteFile(out, "old contents");
    // The judging reading takes two reads (the bytes, then the end).
    StartedProgram program =
        StartProgram({"--to-binary", dump, out},
                     UnderStrace(dump, "pread64", "inject=pread64:delay_enter=500000:when=3"));
    // The output emptied means the dump was judged whole.
    ASSERT_TRUE(PollUntil(10, [&] { return ReadFile(out).empty(); }));
    WriteFile(dump, k.now);
    if (k.keep_time) {
      const struct timespec times[2] = {judged.st_atim, judged.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, dump.c_str(), times, 0), 0);
    }
    EXPECT_RUN(FinishProgram(program), 8,
               "Converting...\nError - " + dump + " changed while it was read\n");
    EXPECT_TRUE(FileHolds(out, ""));
  }
}

// Runs of --to-binary with --word-bytes and --byte-order.
class ToBinaryShapesTest : public CliTest {};

/// The report's line for a shape other than the IK dump's.
std::string ShapeLine(uint32_t word_bytes, const std::string& order) {
  return "Shape      = " + std::to_string(word_bytes) + "-byte words, " + order + "-endian\n";
}

/// The end of a read-back of a shaped dump: the report, the shape, Done.
std::string DoneShaped(const ReadBack& r, const std::string& shape_line) {
  std::string text = Done(r);
  return text.insert(text.size() - std::string("Done.\n").size(), shape_line);
}

// Every width --to-binary reads, in both byte orders: what Wadrix writes in
// that shape reads back to its bytes, the whole file and the top of a
// flash, with the report counted in the dump's own words. A shape spelled
// out as the IK dump's reports as a run without it.
TEST_F(ToBinaryShapesTest, ReadsItsDumpsOfEachWordWidthAndByteOrderBack) {
  const std::string bytes = RandomBytes(1024, 41);
  const std::string a = Input("a.bin", bytes);
  const std::string dump = dir_ / "d.ik";
  const std::string out = dir_ / "b.bin";
  for (const uint32_t w : {1u, 2u, 4u, 8u, 16u}) {
    for (const std::string order : {"little", "big"}) {
      SCOPED_TRACE(std::to_string(w) + "-byte words, " + order);
      const std::vector<std::string> shape = {"--word-bytes=" + std::to_string(w),
                                              "--byte-order=" + order};
      const std::string line = w == 4 && order == "little" ? "" : ShapeLine(w, order);
      std::vector<std::string> forward = shape;
      forward.insert(forward.end(), {a, dump});
      ASSERT_TRUE(Converted(RunProgram(forward)));
      std::vector<std::string> back = shape;
      EXPECT_RUN(RunProgram(ToBinary(back, {dump, out})), 0,
                 DoneShaped({1024 / w, 0, 1024 / w - 1, 1024, 0}, line));
      EXPECT_TRUE(FileHolds(out, bytes));
      forward.insert(forward.end(), {"65536", "512"});
      ASSERT_TRUE(Converted(RunProgram(forward)));
      back.insert(back.end(), {"--flash-size=65536", "--image-size=512"});
      EXPECT_RUN(RunProgram(ToBinary(back, {dump, out})), 0,
                 DoneShaped({512 / w, (65536 - 512) / w, 65536 / w - 1, 512, 0}, line));
      EXPECT_TRUE(FileHolds(out, bytes.substr(512)));
    }
  }
}

/// The bytes of `pieces`, one after the other.
std::string Joined(const std::vector<std::string>& pieces) {
  std::string bytes;
  for (const std::string& piece : pieces) bytes.append(piece);
  return bytes;
}

// Words with fewer digits than their width, the gaps filled, and the words
// of the writer's own line shape read in the byte order asked for.
TEST_F(ToBinaryShapesTest, ReadsShortWordsAndFillsTheGaps) {
  const std::string dump = Input("d.hex", "@0 12345678\r\n@2 abc\n");
  const std::string out = dir_ / "b.bin";
  struct Case {
    std::vector<std::string> options;
    std::string want;
    std::string report;
  };
  const Case cases[] = {
      {{"--byte-order=big", "--fill=0xee"},
       Joined({"\x12\x34\x56\x78", std::string(4, '\xee'), std::string(2, '\0'), "\x0a\xbc"}),
       DoneShaped({2, 0, 2, 12, 1}, ShapeLine(4, "big"))},
      {{"--word-bytes=8", "--fill=0"},
       Joined({"\x78\x56\x34\x12", std::string(12, '\0'), "\xbc\x0a", std::string(6, '\0')}),
       DoneShaped({2, 0, 2, 24, 1}, ShapeLine(8, "little"))},
      {{"--word-bytes=16", "--byte-order=big", "--flash-size=64"},
       Joined({std::string(12, '\0'), "\x12\x34\x56\x78", std::string(16, '\xff'),
               std::string(14, '\0'), "\x0a\xbc", std::string(16, '\xff')}),
       DoneShaped({2, 0, 2, 64, 2}, ShapeLine(16, "big"))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.options));
    EXPECT_RUN(RunProgram(ToBinary(k.options, {dump, out})), 0, k.report);
    EXPECT_TRUE(FileHolds(out, k.want));
  }
}

// Words of 1 and 2 bytes: each address is a word of their own size, the
// gaps are filled, and a window that ends inside a word takes its first
// bytes.
TEST_F(ToBinaryShapesTest, ReadsWordsOfOneAndTwoBytes) {
  const std::string out = dir_ / "b.bin";
  struct Case {
    std::string text;
    std::vector<std::string> options;
    std::string want;
    std::string report;
  };
  const Case cases[] = {
      {"@0 1234\n@2 abc\n",
       {"--word-bytes=2", "--byte-order=big", "--fill=0"},
       Joined({"\x12\x34", std::string(2, '\0'), "\x0a\xbc"}),
       DoneShaped({2, 0, 2, 6, 1}, ShapeLine(2, "big"))},
      {"@0 1234\n@2 abc\n",
       {"--word-bytes=2", "--flash-size=8", "--at=2", "--image-size=3"},
       Joined({"\xff\xff", "\xbc"}),
       DoneShaped({2, 0, 2, 3, 1}, ShapeLine(2, "little"))},
      // In any order, and twice with the same value.
      {"@4 56 @1 12 34 @1 12\n",
       {"--word-bytes=1", "--flash-size=5"},
       "\xff\x12\x34\xff\x56",
       DoneShaped({4, 1, 4, 5, 2}, ShapeLine(1, "little"))},
      {"@ffffffff 5a\n",
       {"--word-bytes=1", "--at=0xfffffffe"},
       "\xff\x5a",
       DoneShaped({1, 0xffffffff, 0xffffffff, 2, 1}, ShapeLine(1, "little"))},
  };
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.options));
    const std::string dump =
        Input(std::string(1, static_cast<char>('a' + number++)) + ".hex", k.text);
    EXPECT_RUN(RunProgram(ToBinary(k.options, {dump, out})), 0, k.report);
    EXPECT_TRUE(FileHolds(out, k.want));
  }
}

// A dump refused in the words of its width: too many digits, a word past
// the flash or the last address, a word given twice.
TEST_F(ToBinaryShapesTest, RefusesWordsTheWidthDoesNotAllow) {
  ExpectRefused(dir_.path(),
                {
                    {"17 digits in 8-byte words",
                     "@0 1\n0123456789abcdef0\n",
                     {"--word-bytes=8"},
                     2,
                     "\"0123456789abcdef0\" has more than 16 hex digits"},
                    {"33 digits in 16-byte words",
                     std::string(33, '7'),
                     {"--word-bytes=16", "--byte-order=big"},
                     1,
                     Joined({"\"", std::string(33, '7'), "\" has more than 32 hex digits"})},
                    {"9 digits in the address of 8-byte words",
                     "@800000000 0\n",
                     {"--word-bytes=8"},
                     1,
                     "\"@800000000\" has more than 8 hex digits"},
                    {"16 digits in 4-byte words, big-endian",
                     "0123456789abcdef",
                     {"--byte-order=big"},
                     1,
                     "\"0123456789abcdef\" has more than 8 hex digits"},
                    {"an 8-byte word past --flash-size",
                     "@0 1\n@2 2\n",
                     {"--word-bytes=8", "--flash-size=16"},
                     2,
                     "the word at address 2 lies past the flash of 16 bytes"},
                    {"an 8-byte word given twice",
                     "@0 1\n@1 2\n@0 0123456789abcdef\n",
                     {"--word-bytes=8", "--byte-order=big"},
                     3,
                     "the word at address 0 was given before with another value, now "
                     "0123456789abcdef"},
                    {"a 16-byte word past the last address",
                     "@3fffffff 1 2\n",
                     {"--word-bytes=16", "--at=0x3fffffff0"},
                     1,
                     "a word past address 3fffffff"},
                    {"3 digits in 1-byte words",
                     "@0 12\n123\n",
                     {"--word-bytes=1"},
                     2,
                     "\"123\" has more than 2 hex digits"},
                    {"5 digits in 2-byte words",
                     "12345\n",
                     {"--word-bytes=2", "--byte-order=big"},
                     1,
                     "\"12345\" has more than 4 hex digits"},
                    {"a 2-byte word past --flash-size",
                     "@1 1\n@3 2\n",
                     {"--word-bytes=2", "--flash-size=6"},
                     2,
                     "the word at address 3 lies past the flash of 6 bytes"},
                    {"a 1-byte word past the last address",
                     "@ffffffff 1 2\n",
                     {"--word-bytes=1", "--at=0xffffffff"},
                     1,
                     "a word past address ffffffff"},
                    // Told in the dump's digits, whatever the byte order.
                    {"a 2-byte word given twice, big-endian",
                     "@5 abcd\n@4 1\n@5 abce\n",
                     {"--word-bytes=2", "--byte-order=big"},
                     3,
                     "the word at address 5 was abcd before, now abce"},
                    {"a 1-byte word given twice",
                     "@5 ab 7 @6 8\n",
                     {"--word-bytes=1"},
                     1,
                     "the word at address 6 was 07 before, now 08"},
                    {"a 4-byte word given twice, big-endian",
                     "@3 1234abcd\n@2 0\n@3 abce\n",
                     {"--byte-order=big"},
                     3,
                     "the word at address 3 was 1234abcd before, now 0000abce"},
                });
}

// Sizes that do not place whole words of the width.
TEST_F(ToBinaryShapesTest, RefusesSizesThatDoNotPlaceWholeWords) {
  const std::string dump = Input("in.ik", "@0 1\n@1 2\n");
  const std::string out = dir_ / "out.bin";
  struct Case {
    std::vector<std::string> args;  // after --to-binary
    int status;
    std::string after_banner;
  };
  const Case cases[] = {
      {{"--word-bytes=8", "--flash-size=20", dump, out},
       5,
       "Error - FlashSize 20 is not a multiple of 8\n"},
      {{"--word-bytes=16", "--at=0x8", dump, out},
       5,
       "Error - address 0x8 is not a multiple of 16\n"},
      {{"--word-bytes=16", "--flash-size=64", "--image-size=24", dump, out},
       5,
       "Error - ImageSize 24 is not a multiple of 16\n"},
      {{"--word-bytes=2", "--flash-size=7", dump, out},
       5,
       "Error - FlashSize 7 is not a multiple of 2\n"},
      {{"--word-bytes=2", "--at=0x3", dump, out},
       5,
       "Error - address 0x3 is not a multiple of 2\n"},
  };
  for (const Case& k : cases) {
    const std::vector<std::string> args = ToBinary(k.args, {});
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_RUN(RunProgram(args), k.status, k.after_banner);
  }
  EXPECT_FALSE(Exists(out));
}

}  // namespace
}  // namespace wadrix_test
