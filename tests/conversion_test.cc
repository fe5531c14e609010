// Runs of the built program that convert: the exact report on standard output,
// nothing on standard error, and the exact dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli_fixture.h"

namespace wadrix_test {
namespace {

// Plain runs: the conversion as it always was.
class PlainRunTest : public CliTest {};

TEST_F(PlainRunTest, PrintsTheUsageForAWrongArgumentCount) {
  const std::string in = Input("in.bin", "12345678");
  const std::string out = dir_ / "out.ik";
  // Counts 0, 1, 3, 5 and 6 surround the two shapes the other tests use, two and four arguments;
  // each must exit 1 with the usage.
  const std::vector<std::vector<std::string>> cases = {
      {}, {in}, {in, out, "64"}, {in, out, "64", "16", "x"}, {in, out, "64", "16", "x", "y"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    EXPECT_RUN(RunProgram(args), 1, kUsage);
    // The usage is judged before any output is made, so no file appears at the output path.
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(PlainRunTest, ConvertsTheWholeFileFromWordAddressZero) {
  struct Case {
    const char* name;
    std::string input;
    std::string dump;
  };
  // Only whole 4-byte words are dumped, each low byte first, as "@address word" with CRLF: ten
  // bytes give words 04030201 and 08070605, and the last two bytes are dropped.
  const Case cases[] = {
      {"10 bytes", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", "@0 04030201\r\n@1 08070605\r\n"},
      {"empty", "", ""},
      {"3 bytes", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Input(std::string(c.name) + ".bin", c.input);
    const std::string out = dir_ / (std::string(c.name) + ".ik");
    // With no sizes given, the flash and image sizes both take the input's length, so the window
    // starts at input byte 0 and word address 0.
    const auto n = static_cast<int64_t>(c.input.size());
    EXPECT_RUN(RunProgram({in, out}), 0, Report(n, n, n, 0, 0) + kConverted);
    EXPECT_TRUE(Exists(out));
    EXPECT_TRUE(FileHolds(out, c.dump));
  }
}

TEST_F(PlainRunTest, ReplacesAnExistingOutput) {
  const std::string in = Input("in.bin", "\xff\xff\xff\xff");
  const std::string out = dir_ / "out.ik";
  // The old 1000 bytes are far longer than the 13-byte dump, so the output must be truncated and
  // not written over in place.
  WriteFile(out, std::string(1000, 'x'));
  EXPECT_RUN(RunProgram({in, out}), 0, Report(4, 4, 4, 0, 0) + kConverted);
  EXPECT_TRUE(FileHolds(out, "@0 ffffffff\r\n"));
}

TEST_F(PlainRunTest, PlacesTheTopOfTheFileAtTheTopOfTheFlash) {
  std::string bytes(40, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const std::string in = Input("in.bin", bytes);
  struct Case {
    const char* flash;
    const char* image;
    std::string report;
    std::string dump;
  };
  // Take 64 and 16: the image is the input's last 16 bytes, from offset 40-16=24, placed at word
  // (64-16)/4=12, hence @c holding bytes 0x18..0x1b. With 0 and 8 the address wraps to -2,
  // @fffffffe. With 48 and 6, (48-6)/4 floors to 10, and only one whole word fits in six bytes. A
  // negative image size pushes the offset to 44, past the end, so nothing is dumped.
  const Case cases[] = {
      {"64", "16", Report(64, 16, 40, 12, 24),
       "@c 1b1a1918\r\n@d 1f1e1d1c\r\n@e 23222120\r\n@f 27262524\r\n"},
      {"0", "8", Report(0, 8, 40, -2, 32), "@fffffffe 23222120\r\n@ffffffff 27262524\r\n"},
      {"48", "6", Report(48, 6, 40, 10, 34), "@a 25242322\r\n"},
      {" +64", "0", Report(64, 0, 40, 16, 40), ""},
      {"64", "-4", Report(64, -4, 40, 17, 44), ""},
      {"4294967360", "4294967312", Report(64, 16, 40, 12, 24),
       "@c 1b1a1918\r\n@d 1f1e1d1c\r\n@e 23222120\r\n@f 27262524\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flash) + " " + c.image);
    const std::string out = dir_ / "out.ik";
    EXPECT_RUN(RunProgram({in, out, c.flash, c.image}), 0, c.report + kConverted);
    EXPECT_TRUE(FileHolds(out, c.dump));
  }
}

TEST_F(PlainRunTest, ConvertsTheBundledSample) {
  const std::string in = dir_ / "boot.bin";
  WriteFile(in, ReadFile(WADRIX_SOURCE_DIR "/sample/boot.bin"));
  Remember(in);
  const std::string out = dir_ / "boot.ik";
  // (4194304-1024)/4 gives word 1048320, @fff00, and the image starts at input offset
  // 2048-1024=1024.
  EXPECT_RUN(RunProgram({in, out, "4194304", "1024"}), 0,
             Report(4194304, 1024, 2048, 1048320, 1024) + kConverted);
  // Made once and checked by hand against od: @fff00 holds input bytes
  // 1024..1027, @fffff the last four.
  EXPECT_TRUE(SameDump(ReadFile(out), ReadFile(WADRIX_SOURCE_DIR "/tests/data/boot.ik")));
}

// Sizes measured with 64-bit positions are judged as 32-bit byte counts.
TEST_F(PlainRunTest, JudgesTheSizeOfLargeInputs) {
  const std::string out = dir_ / "out.ik";
  {
    SCOPED_TRACE("2^31 - 1 bytes, the largest input");
    const std::string in = SparseInput("largest.bin", 0x7fffffff);
    EXPECT_RUN(RunProgram({in, out, "4194304", "16"}), 0,
               Report(4194304, 16, 2147483647, 1048572, 2147483631) + kConverted);
    EXPECT_EQ(ReadFile(out),
              "@ffffc 00000000\r\n@ffffd 00000000\r\n@ffffe 00000000\r\n@fffff 00000000\r\n");
  }
  struct Case {
    off_t size;
    int status;
    const char* message;
  };
  // Sizes from 2^31 to 2^32-2 end with status 5, and sizes from 2^32-1 up end with status 4,
  // whether or not sizes are given.
  const Case cases[] = {
      {off_t{1} << 31, 5, kTell},           {(off_t{1} << 32) - 2, 5, kTell},
      {(off_t{1} << 32) - 1, 4, kSeekEnd},  {off_t{1} << 32, 4, kSeekEnd},
      {(off_t{1} << 32) + 16, 4, kSeekEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    const std::string in = SparseInput(std::to_string(c.size) + ".bin", c.size);
    EXPECT_RUN(RunProgram({in, out}), c.status, c.message);
    EXPECT_RUN(RunProgram({in, out, "64", "8"}), c.status, c.message);
    // The output written by the largest input's run is left empty by these refused runs.
    EXPECT_TRUE(FileHolds(out, ""));
    ASSERT_EQ(unlink(in.c_str()), 0);
    // The sparse file is unlinked at once, and its entry is dropped from inputs_ with it.
    inputs_.pop_back();
  }
}

TEST_F(PlainRunTest, ConvertsNothingFromADeviceThatMeasuresZeroBytes) {
  const std::string out = dir_ / "out.ik";
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    SCOPED_TRACE(device);
    // These devices measure zero bytes, so nothing is read even from /dev/zero's endless stream.
    EXPECT_RUN(RunProgram({device, out}), 0, Report(0, 0, 0, 0, 0) + kConverted);
    EXPECT_TRUE(FileHolds(out, ""));
  }
}

TEST_F(PlainRunTest, HandlesAnyFileName) {
  const std::string bytes = "\x01\x02\x03\x04";
  // Bytes that are not UTF-8, a leading dash, "--" and "-" must all be taken as plain paths, not
  // as options or standard streams.
  const char* names[] = {"with space.bin", "\xff\xfe latin1 \xe9.bin", "-leading-dash", "--", "-"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string in = Input(name, bytes);
    const std::string out = dir_ / (std::string(name) + ".ik");
    EXPECT_RUN(RunProgram({in, out}), 0, Report(4, 4, 4, 0, 0) + kConverted);
    EXPECT_TRUE(FileHolds(out, "@0 04030201\r\n"));
  }
  // A relative name that starts with a dash is a file name like any other.
  Input("-in", bytes);
  RunOptions in_dir;
  // Running inside dir_ makes the bare names "-in" and "-out" resolve there.
  in_dir.working_folder = dir_.path();
  EXPECT_RUN(RunProgram({"-in", "-out"}, in_dir), 0, Report(4, 4, 4, 0, 0) + kConverted);
  EXPECT_TRUE(FileHolds(dir_ / "-out", "@0 04030201\r\n"));
}

// Each message leaves as it is printed: the banner while the output waits for
// its reader, the report and "Converting..." while the dump is written.
TEST_F(PlainRunTest, PrintsEachMessageAsItGoes) {
  const std::string in = Input("in.bin", RandomBytes(1 << 20, 17));
  const std::string fifo = dir_ / "dump.fifo";
  // Opening a FIFO for writing blocks until a reader opens it, which holds the program at the
  // output.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  options.stdout_pipe = true;
  wadrix_test::StartedProgram program = wadrix_test::StartProgram({in, fifo}, options);
  // The banner must reach the pipe while the program is blocked, so it is flushed before the
  // output is opened.
  ASSERT_TRUE(AwaitOutput(program, kBanner))
      << "no banner while the output waits for its reader; got "
      << testing::PrintToString(program.out);
  EXPECT_EQ(program.out, kBanner);
  FifoReader reader(fifo);
  // Once dump bytes arrive, the report and "Converting..." must already have left.
  ASSERT_TRUE(reader.AwaitData());
  const std::string report = Report(1 << 20, 1 << 20, 1 << 20, 0, 0);
  ASSERT_TRUE(AwaitOutput(program, "Converting...\n"))
      << "no report while the dump is written; got " << testing::PrintToString(program.out);
  EXPECT_EQ(program.out, kBanner + report + "Converting...\n");
  // Draining the FIFO lets the program finish writing and exit.
  EXPECT_TRUE(reader.ReadToEnd());
  EXPECT_RUN(wadrix_test::FinishProgram(program), 0, report + kConverted);
  const std::string whole = dir_ / "whole.ik";
  EXPECT_RUN(RunProgram({in, whole}), 0, report + kConverted);
  // The dump read through the FIFO must match one written to a regular file.
  EXPECT_TRUE(SameDump(reader.bytes(), ReadFile(whole)));
}

}  // namespace
}  // namespace wadrix_test
