// Runs of the built program that are refused before the dump: each with its
// status and message, the input as it was and the output as documented.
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

// Runs refused before anything is written.
class RefusalTest : public CliTest {};

TEST_F(RefusalTest, RefusesWhatCannotBeOpenedOrCreated) {
  const std::string in = Input("in.bin", "12345678");
  const std::string folder = dir_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string out = dir_ / "out.ik";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"missing input, sizes not numbers",
       {dir_ / "missing.bin", out, "abc", "def"},
       2,
       kOpenInput},
      {"input is a folder", {folder, out}, 2, kOpenInput},
      {"input is empty text", {"", out}, 2, kOpenInput},
      {"output folder missing", {in, dir_ / "none/out.ik"}, 3, kCreateOutput},
      {"output is a folder", {in, folder}, 3, kCreateOutput},
      {"output is empty text", {in, ""}, 3, kCreateOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_RUN(RunProgram(c.args), c.status, c.message);
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(RefusalTest, RefusesBadSizeArgumentsAfterCreatingTheOutput) {
  const std::string in = Input("in.bin", "12345678");
  const std::string out = dir_ / "out.ik";
  struct Case {
    const char* flash;
    const char* image;
    std::string message;
  };
  const Case cases[] = {
      {"abc", "-", wadrix_test::kBadFlashSize},  {"", "8", wadrix_test::kBadFlashSize},
      {"- 5", "8", wadrix_test::kBadFlashSize},  {"64", "--5", wadrix_test::kBadImageSize},
      {"64", "   ", wadrix_test::kBadImageSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flash) + "|" + c.image);
    WriteFile(out, "old contents");
    EXPECT_RUN(RunProgram({in, out, c.flash, c.image}), 5, c.message);
    EXPECT_TRUE(Exists(out));
    EXPECT_TRUE(FileHolds(out, ""));
  }
}

TEST_F(RefusalTest, RefusesAnImageThatStartsBeforeTheFile) {
  const std::string in = Input("in.bin", "12345678");
  const std::string out = dir_ / "out.ik";
  struct Case {
    const char* image;
    std::string after_banner;
  };
  const Case cases[] = {
      {"12", Report(64, 12, 8, 13, -4) + "Can't seek in the input file, offset = 0xFFFFFFFC \n"},
      {"-2147483647", Report(64, -2147483647, 8, -536870896, -2147483641) +
                          "Can't seek in the input file, offset = 0x80000007 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_RUN(RunProgram({in, out, "64", c.image}), 6, c.after_banner);
    EXPECT_TRUE(FileHolds(out, ""));
  }
}

TEST_F(RefusalTest, RefusesToWriteTheDumpOverItsOwnInput) {
  const std::string in = Input("in.bin", "12345678");
  const std::string hard_link = dir_ / "hard.bin";
  const std::string symbolic_link = dir_ / "soft.bin";
  ASSERT_EQ(link(in.c_str(), hard_link.c_str()), 0);
  ASSERT_EQ(symlink(in.c_str(), symbolic_link.c_str()), 0);
  const std::string spellings[] = {in, dir_ / "./in.bin", dir_.path() + "//in.bin", hard_link,
                                   symbolic_link};
  for (const std::string& out : spellings) {
    SCOPED_TRACE(out);
    EXPECT_RUN(RunProgram({in, out}), 3, kSameFile);
    EXPECT_RUN(RunProgram({in, out, "64", "8"}), 3, kSameFile);
    EXPECT_RUN(RunProgram({symbolic_link, out}), 3, kSameFile);
  }
}

TEST_F(RefusalTest, RefusesANegativeFileOffsetOnADeviceThatAcceptsAnyPosition) {
  const std::string out = dir_ / "out.ik";
  EXPECT_RUN(RunProgram({"/dev/zero", out, "6", "59156971"}), 6,
             Report(6, 59156971, 0, -14789241, -59156971) +
                 "Can't seek in the input file, offset = 0xFC795615 \n");
  EXPECT_TRUE(FileHolds(out, ""));
}

TEST_F(RefusalTest, RefusesAnInputThatCannotBePositioned) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = dir_ / "out.ik";
  {
    SCOPED_TRACE("no writer");
    EXPECT_RUN(RunProgram({fifo, out}), 4, kSeekEnd);
  }
  {
    SCOPED_TRACE("a writer holds it open");
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "12345678", 8), 8);
    EXPECT_RUN(RunProgram({fifo, out}), 4, kSeekEnd);
    close(writer);
  }
  {
    SCOPED_TRACE("a pipe, inherited and named by /dev/fd");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "12345678", 8), 8);
    EXPECT_RUN(RunProgram({"/dev/fd/" + std::to_string(ends[0]), out}), 4, kSeekEnd);
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_TRUE(FileHolds(out, ""));
}

TEST_F(RefusalTest, RefusesPathsLongerThanTheSystemAllows) {
  const std::string in = Input("in.bin", "12345678");
  const std::string long_name = dir_ / std::string(NAME_MAX + 1, 'n');
  std::string long_path = dir_.path();
  while (long_path.size() <= PATH_MAX) long_path += "/.";
  const std::string out = dir_ / "out.ik";
  for (const std::string& path : {long_name, long_path + "/in.bin"}) {
    SCOPED_TRACE(path.size());
    EXPECT_RUN(RunProgram({path, out}), 2, kOpenInput);
    EXPECT_FALSE(Exists(out));
  }
  for (const std::string& path : {long_name, long_path + "/out.ik"}) {
    SCOPED_TRACE(path.size());
    EXPECT_RUN(RunProgram({in, path}), 3, kCreateOutput);
  }
}

// Permissions do not hold for root, so as root these run the program as the
// user nobody, from a copy that nobody may start wherever the build lies.
TEST_F(RefusalTest, RefusesFilesWithoutPermission) {
  const RunOptions options = WherePermissionsHold();
  const std::string in = Input("in.bin", "12345678");
  ASSERT_EQ(chmod(in.c_str(), 0644), 0);
  // Not remembered as an input: once unreadable, it cannot be read back.
  const std::string unreadable = dir_ / "unreadable.bin";
  WriteFile(unreadable, "12345678");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const std::string read_only = dir_ / "read-only.ik";
  WriteFile(read_only, "keep");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string closed_folder = dir_ / "closed";
  ASSERT_EQ(mkdir(closed_folder.c_str(), 0555), 0);
  Remember(read_only);

  // The program runs, and can read what everyone may read.
  EXPECT_RUN(RunProgram({in, "/dev/null"}, options), 0, Report(8, 8, 8, 0, 0) + kConverted);
  EXPECT_RUN(RunProgram({unreadable, dir_ / "out.ik"}, options), 2, kOpenInput);
  EXPECT_RUN(RunProgram({in, read_only}, options), 3, kCreateOutput);
  EXPECT_RUN(RunProgram({in, closed_folder + "/out.ik"}, options), 3, kCreateOutput);
  EXPECT_FALSE(Exists(dir_ / "out.ik"));
  EXPECT_TRUE(FileHolds(read_only, "keep"));
}

// The output's name is looked up once more when it is opened, so a name
// switched from a harmless file to the input in between must not let the
// input be emptied.
TEST_F(RefusalTest, NeverEmptiesTheInputWhenTheOutputNameIsSwitched) {
  const std::string original = RandomBytes(64, 12);
  const std::string in = Input("in.bin", original);
  const std::string decoy = dir_ / "decoy.ik";
  const std::string name = dir_ / "out.ik";
  const NameSwitcher switcher(name, in, decoy);
  const bool wrapped = std::getenv("WADRIX_TEST_WRAPPER") != nullptr;
  const int runs = wrapped ? 10 : 300;
  // Some runs under strace, which holds the output's second open for 20 ms,
  // so that the name has switched by then: a link to nothing when first
  // opened, the input when made.
  const bool traced = !wrapped && Exists("/usr/bin/strace");
  const RunOptions delayed = UnderStrace(name, "openat", "inject=openat:delay_enter=20000:when=2");
  int refused = 0;
  int converted = 0;
  for (int i = 0; i < runs && !HasFailure(); ++i) {
    // The decoy is made by the runs that write it: without it, the name is a
    // link to nothing half the time.
    unlink(decoy.c_str());
    const ProgramRun run = RunProgram({in, name}, traced && i % 10 == 0 ? delayed : RunOptions());
    if (run.status == 3) {
      ++refused;
      EXPECT_EQ(run.out, kBanner + std::string(kSameFile)) << "run " << i;
    } else {
      ++converted;
      EXPECT_EQ(run.status, 0) << "run " << i << ":\n" << run.out;
    }
    EXPECT_TRUE(FileHolds(in, original)) << "run " << i;
  }
  RecordProperty("refused", refused);
  // The race happened both ways: some runs found the input under the name.
  if (!wrapped) {
    EXPECT_GT(refused, 0);
    EXPECT_GT(converted, 0);
  }
}

// Standard output appends to fw.bin while the input's name switches between
// fw.bin and a decoy: a run that reads fw.bin must print nothing into it,
// and a run that prints must have read the decoy. The check is made on the
// input as opened, so no switch between a look and the open can part them.
TEST_F(RefusalTest, NeverPrintsIntoTheInputWhenItsNameIsSwitched) {
  const std::string firmware = dir_ / "fw.bin";
  const std::string decoy = Input("decoy.bin", RandomBytes(64, 23));
  const std::string name = dir_ / "in.bin";
  const std::string out = dir_ / "out.ik";
  const std::string decoy_dump = dir_ / "decoy.ik";
  EXPECT_RUN(RunProgram({decoy, decoy_dump}), 0, Report(64, 64, 64, 0, 0) + kConverted);
  WriteFile(firmware, RandomBytes(64, 24));
  const NameSwitcher switcher(name, firmware, decoy);
  RunOptions options;
  // The third word names where standard output appends; the program gets two.
  options.wrapper = {"sh", "-c", "exec \"$0\" \"$1\" \"$2\" >> \"$3\""};
  const bool wrapped = std::getenv("WADRIX_TEST_WRAPPER") != nullptr;
  const int runs = wrapped ? 10 : 300;
  int silent = 0;
  for (int i = 0; i < runs && !HasFailure(); ++i) {
    const std::string before = ReadFile(firmware);
    unlink(out.c_str());
    const ProgramRun run = RunProgram({name, out, firmware}, options);
    const std::string after = ReadFile(firmware);
    if (run.status == 2) {
      ++silent;
      EXPECT_EQ(after, before) << "run " << i << ": a silent run printed into the input";
      EXPECT_FALSE(Exists(out)) << "run " << i;
    } else {
      // It printed (into fw.bin, as asked), so it must have read the decoy.
      EXPECT_EQ(run.status, 0) << "run " << i;
      EXPECT_TRUE(FileHolds(out, ReadFile(decoy_dump))) << "run " << i;
      EXPECT_EQ(after.substr(0, before.size()), before) << "run " << i;
    }
  }
  // The race happened both ways: some runs opened fw.bin, some the decoy.
  if (!wrapped) {
    EXPECT_GT(silent, 0);
    EXPECT_LT(silent, runs);
  }
}

// Messages and dump in one file or pipe would make both useless; the run is
// refused before anything reaches the output.
TEST_F(RefusalTest, RefusesAnOutputThatIsWhereTheMessagesGo) {
  const std::string in = Input("in.bin", "12345678");
  const std::string out = dir_ / "out.ik";
  const std::string log = dir_ / "log";
  struct Case {
    std::string output;
    std::string stdout_file;
  };
  const Case cases[] = {
      {out, out}, {"/dev/stdout", log}, {"/dev/fd/1", log}, {"/proc/self/fd/1", log}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Wadrix in " + c.output + " > " + c.stdout_file);
    RunOptions options;
    options.stdout_file = c.stdout_file;
    const ProgramRun run = RunProgram({in, c.output}, options);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(FileHolds(c.stdout_file, kBanner + std::string(kSameAsStdout)));
  }
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(std::string("Wadrix in ") + name + " | reader");
    RunOptions options;
    options.stdout_pipe = true;
    EXPECT_RUN(RunProgram({in, name}, options), 3, kSameAsStdout);
  }
  {
    SCOPED_TRACE("a character device does no harm: /dev/null for both");
    RunOptions options;
    options.stdout_file = "/dev/null";
    for (const char* name : {"/dev/null", "/dev/stdout"}) {
      const ProgramRun run = RunProgram({in, name}, options);
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_EQ(run.err, "") << name;
    }
  }
}

// Standard output sent into the input would write the messages into the
// image: such a run prints nothing and leaves the input as it was.
TEST_F(RefusalTest, PrintsNothingIntoAnInputThatIsStandardOutput) {
  const std::string in = Input("in.bin", RandomBytes(64, 18));
  const std::string out = dir_ / "out.ik";
  for (const char* redirection : {">>", "1<>"}) {
    SCOPED_TRACE(std::string("Wadrix in out ") + redirection + " in");
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirection + " \"$1\""};
    const ProgramRun run = RunProgram({in, out}, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Exists(out));
  }
}

// With its standard streams closed, the program's files would take their
// numbers, and messages meant for standard output would land in the dump.
TEST_F(RefusalTest, KeepsMessagesOutOfTheOutputWhenStandardStreamsAreClosed) {
  const std::string in = Input("in.bin", "\x01\x02\x03\x04\x05\x06\x07\x08");
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents, longer than any message the program prints");
  RunOptions options;
  options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
  const ProgramRun run = RunProgram({in, out}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(FileHolds(out, "@0 04030201\r\n@1 08070605\r\n"));
}

}  // namespace
}  // namespace wadrix_test
