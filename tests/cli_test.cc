// The built program run as a process: its exit status, its exact standard
// output, an empty standard error and the exact bytes it leaves behind.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/messages.h"
#include "tests/test_files.h"

namespace {

using wadrix_test::Exists;
using wadrix_test::kBanner;
using wadrix_test::kCreateOutput;
using wadrix_test::kNoMemory;
using wadrix_test::kOpenInput;
using wadrix_test::kReadError;
using wadrix_test::kSameAsStdout;
using wadrix_test::kSameFile;
using wadrix_test::kSeekEnd;
using wadrix_test::kTell;
using wadrix_test::kUsage;
using wadrix_test::kWriteError;
using wadrix_test::ProgramRun;
using wadrix_test::RandomBytes;
using wadrix_test::ReadFile;
using wadrix_test::RunOptions;
using wadrix_test::RunProgram;
using wadrix_test::SameDump;
using wadrix_test::TempDir;
using wadrix_test::WriteFile;

const std::string kConverted = std::string("Converting...\n") + wadrix_test::kDone;

std::string Report(int64_t flash, int64_t image, int64_t file, int64_t offset,
                   int64_t file_offset) {
  return "FlashSize  = " + std::to_string(flash) + "\nImageSize  = " + std::to_string(image) +
         "\nFileSize   = " + std::to_string(file) + "\nOffset     = " + std::to_string(offset) +
         "\nFileOffset = " + std::to_string(file_offset) + "\n";
}

struct FileState {
  std::string path;
  std::optional<std::string> bytes;  // none for inputs too large to read back
  struct timespec modified;
};

// Every test owns a folder; every input it makes there is checked, after the
// test, to hold the same bytes and modification time as before the runs.
class CliTest : public testing::Test {
 protected:
  std::string Input(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    WriteFile(path, bytes);
    Remember(path);
    return path;
  }

  // An input of `size` bytes that holds no data on disk.
  std::string SparseInput(const std::string& name, off_t size) {
    const std::string path = dir_ / name;
    WriteFile(path, "");
    if (truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
    inputs_.push_back({path, std::nullopt, Modified(path)});
    return path;
  }

  void Remember(const std::string& path) {
    inputs_.push_back({path, ReadFile(path), Modified(path)});
  }

  static struct timespec Modified(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
  }

  void TearDown() override {
    for (const FileState& input : inputs_) {
      SCOPED_TRACE("input " + input.path);
      if (input.bytes) {
        // Not a diff of what may be megabytes: the sizes tell enough.
        const std::string now = ReadFile(input.path);
        EXPECT_TRUE(now == *input.bytes) << "the input changed: " << now.size() << " bytes now, "
                                         << input.bytes->size() << " before";
      }
      const struct timespec now = Modified(input.path);
      EXPECT_EQ(now.tv_sec, input.modified.tv_sec);
      EXPECT_EQ(now.tv_nsec, input.modified.tv_nsec);
    }
  }

  TempDir dir_;
  std::vector<FileState> inputs_;
};

void ExpectRun(const ProgramRun& run, int status, const std::string& after_banner) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, kBanner + after_banner);
  EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, PrintsTheUsageForAWrongArgumentCount) {
  const std::string in = Input("in.bin", "12345678");
  const std::string out = dir_ / "out.ik";
  const std::vector<std::vector<std::string>> cases = {
      {}, {in}, {in, out, "64"}, {in, out, "64", "16", "x"}, {in, out, "64", "16", "x", "y"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    ExpectRun(RunProgram(args), 1, kUsage);
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(CliTest, ConvertsTheWholeFileFromWordAddressZero) {
  struct Case {
    const char* name;
    std::string input;
    std::string dump;
  };
  const Case cases[] = {
      {"10 bytes", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", "@0 04030201\r\n@1 08070605\r\n"},
      {"empty", "", ""},
      {"3 bytes", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Input(std::string(c.name) + ".bin", c.input);
    const std::string out = dir_ / (std::string(c.name) + ".ik");
    const auto n = static_cast<int64_t>(c.input.size());
    ExpectRun(RunProgram({in, out}), 0, Report(n, n, n, 0, 0) + kConverted);
    EXPECT_TRUE(Exists(out));
    EXPECT_EQ(ReadFile(out), c.dump);
  }
}

TEST_F(CliTest, ReplacesAnExistingOutput) {
  const std::string in = Input("in.bin", "\xff\xff\xff\xff");
  const std::string out = dir_ / "out.ik";
  WriteFile(out, std::string(1000, 'x'));
  ExpectRun(RunProgram({in, out}), 0, Report(4, 4, 4, 0, 0) + kConverted);
  EXPECT_EQ(ReadFile(out), "@0 ffffffff\r\n");
}

TEST_F(CliTest, PlacesTheTopOfTheFileAtTheTopOfTheFlash) {
  std::string bytes(40, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const std::string in = Input("in.bin", bytes);
  struct Case {
    const char* flash;
    const char* image;
    std::string report;
    std::string dump;
  };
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
    ExpectRun(RunProgram({in, out, c.flash, c.image}), 0, c.report + kConverted);
    EXPECT_EQ(ReadFile(out), c.dump);
  }
}

TEST_F(CliTest, ConvertsTheBundledSample) {
  const std::string in = dir_ / "boot.bin";
  WriteFile(in, ReadFile(WADRIX_SOURCE_DIR "/sample/boot.bin"));
  Remember(in);
  const std::string out = dir_ / "boot.ik";
  ExpectRun(RunProgram({in, out, "4194304", "1024"}), 0,
            Report(4194304, 1024, 2048, 1048320, 1024) + kConverted);
  // Made once and checked by hand against od: @fff00 holds input bytes
  // 1024..1027, @fffff the last four.
  EXPECT_TRUE(SameDump(ReadFile(out), ReadFile(WADRIX_SOURCE_DIR "/tests/data/boot.ik")));
}

TEST_F(CliTest, RefusesWhatCannotBeOpenedOrCreated) {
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
    ExpectRun(RunProgram(c.args), c.status, c.message);
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(CliTest, RefusesBadSizeArgumentsAfterCreatingTheOutput) {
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
    ExpectRun(RunProgram({in, out, c.flash, c.image}), 5, c.message);
    EXPECT_TRUE(Exists(out));
    EXPECT_EQ(ReadFile(out), "");
  }
}

TEST_F(CliTest, RefusesAnImageThatStartsBeforeTheFile) {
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
    ExpectRun(RunProgram({in, out, "64", c.image}), 6, c.after_banner);
    EXPECT_EQ(ReadFile(out), "");
  }
}

TEST_F(CliTest, RefusesToWriteTheDumpOverItsOwnInput) {
  const std::string in = Input("in.bin", "12345678");
  const std::string hard_link = dir_ / "hard.bin";
  const std::string symbolic_link = dir_ / "soft.bin";
  ASSERT_EQ(link(in.c_str(), hard_link.c_str()), 0);
  ASSERT_EQ(symlink(in.c_str(), symbolic_link.c_str()), 0);
  const std::string spellings[] = {in, dir_ / "./in.bin", dir_.path() + "//in.bin", hard_link,
                                   symbolic_link};
  for (const std::string& out : spellings) {
    SCOPED_TRACE(out);
    ExpectRun(RunProgram({in, out}), 3, kSameFile);
    ExpectRun(RunProgram({in, out, "64", "8"}), 3, kSameFile);
    ExpectRun(RunProgram({symbolic_link, out}), 3, kSameFile);
  }
}

TEST_F(CliTest, ReportsAFullDisk) {
  const std::string in = Input("in.bin", RandomBytes(4096, 2));
  ExpectRun(RunProgram({in, "/dev/full"}), 7,
            Report(4096, 4096, 4096, 0, 0) + "Converting...\n" + kWriteError);
  // With nothing to write, nothing fails.
  const std::string empty = Input("empty.bin", "");
  ExpectRun(RunProgram({empty, "/dev/full"}), 0, Report(0, 0, 0, 0, 0) + kConverted);
}

// A failed dump leaves a regular output empty, never holding part of a
// flash that a flow might load without looking at the status.
TEST_F(CliTest, LeavesNothingOfADumpCutOffByAFileSizeLimit) {
  const std::string in = Input("in.bin", RandomBytes(64 * 1024, 4));
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents");
  RunOptions options;
  options.file_size_limit = 10000;
  ExpectRun(RunProgram({in, out}, options), 7,
            Report(65536, 65536, 65536, 0, 0) + "Converting...\n" + kWriteError);
  EXPECT_TRUE(Exists(out));
  EXPECT_EQ(ReadFile(out), "");
}

// A reader of the dump that goes away (a FIFO, a pipe) fails the dump like a
// full disk, rather than killing the program without a word.
TEST_F(CliTest, ReportsAReaderThatGoesAway) {
  const std::string in = Input("in.bin", RandomBytes(1 << 20, 6));
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string first_bytes(100, '\0');
  std::thread read_a_little([&] {
    // Opening waits for the program to open its end.
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    while (reader >= 0 && got < first_bytes.size()) {
      const ssize_t n = read(reader, first_bytes.data() + got, first_bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (reader >= 0) close(reader);
  });
  const ProgramRun run = RunProgram({in, fifo});
  // Should the program not have opened the FIFO, the reader is still waiting.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) close(release);
  read_a_little.join();
  ExpectRun(run, 7, Report(1 << 20, 1 << 20, 1 << 20, 0, 0) + "Converting...\n" + kWriteError);
  EXPECT_EQ(first_bytes.substr(0, 3), "@0 ");
}

// Sizes measured with 64-bit positions are judged as 32-bit byte counts.
TEST_F(CliTest, JudgesTheSizeOfLargeInputs) {
  const std::string out = dir_ / "out.ik";
  {
    SCOPED_TRACE("2^31 - 1 bytes, the largest input");
    const std::string in = SparseInput("largest.bin", 0x7fffffff);
    ExpectRun(RunProgram({in, out, "4194304", "16"}), 0,
              Report(4194304, 16, 2147483647, 1048572, 2147483631) + kConverted);
    EXPECT_EQ(ReadFile(out),
              "@ffffc 00000000\r\n@ffffd 00000000\r\n@ffffe 00000000\r\n@fffff 00000000\r\n");
  }
  struct Case {
    off_t size;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {off_t{1} << 31, 5, kTell},           {(off_t{1} << 32) - 2, 5, kTell},
      {(off_t{1} << 32) - 1, 4, kSeekEnd},  {off_t{1} << 32, 4, kSeekEnd},
      {(off_t{1} << 32) + 16, 4, kSeekEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    const std::string in = SparseInput(std::to_string(c.size) + ".bin", c.size);
    ExpectRun(RunProgram({in, out}), c.status, c.message);
    ExpectRun(RunProgram({in, out, "64", "8"}), c.status, c.message);
    EXPECT_EQ(ReadFile(out), "");
    ASSERT_EQ(unlink(in.c_str()), 0);
    inputs_.pop_back();
  }
}

TEST_F(CliTest, ConvertsNothingFromADeviceThatMeasuresZeroBytes) {
  const std::string out = dir_ / "out.ik";
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    SCOPED_TRACE(device);
    ExpectRun(RunProgram({device, out}), 0, Report(0, 0, 0, 0, 0) + kConverted);
    EXPECT_EQ(ReadFile(out), "");
  }
}

TEST_F(CliTest, RefusesANegativeFileOffsetOnADeviceThatAcceptsAnyPosition) {
  const std::string out = dir_ / "out.ik";
  ExpectRun(RunProgram({"/dev/zero", out, "6", "59156971"}), 6,
            Report(6, 59156971, 0, -14789241, -59156971) +
                "Can't seek in the input file, offset = 0xFC795615 \n");
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(CliTest, RefusesAnInputThatCannotBePositioned) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = dir_ / "out.ik";
  {
    SCOPED_TRACE("no writer");
    ExpectRun(RunProgram({fifo, out}), 4, kSeekEnd);
  }
  {
    SCOPED_TRACE("a writer holds it open");
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "12345678", 8), 8);
    ExpectRun(RunProgram({fifo, out}), 4, kSeekEnd);
    close(writer);
  }
  {
    SCOPED_TRACE("a pipe, inherited and named by /dev/fd");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "12345678", 8), 8);
    ExpectRun(RunProgram({"/dev/fd/" + std::to_string(ends[0]), out}), 4, kSeekEnd);
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(CliTest, HandlesAnyFileName) {
  const std::string bytes = "\x01\x02\x03\x04";
  const char* names[] = {"with space.bin", "\xff\xfe latin1 \xe9.bin", "-leading-dash", "--", "-"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string in = Input(name, bytes);
    const std::string out = dir_ / (std::string(name) + ".ik");
    ExpectRun(RunProgram({in, out}), 0, Report(4, 4, 4, 0, 0) + kConverted);
    EXPECT_EQ(ReadFile(out), "@0 04030201\r\n");
  }
  // A relative name that starts with a dash is a file name like any other.
  Input("-in", bytes);
  RunOptions in_dir;
  in_dir.working_folder = dir_.path();
  ExpectRun(RunProgram({"-in", "-out"}, in_dir), 0, Report(4, 4, 4, 0, 0) + kConverted);
  EXPECT_EQ(ReadFile(dir_ / "-out"), "@0 04030201\r\n");
}

TEST_F(CliTest, RefusesPathsLongerThanTheSystemAllows) {
  const std::string in = Input("in.bin", "12345678");
  const std::string long_name = dir_ / std::string(NAME_MAX + 1, 'n');
  std::string long_path = dir_.path();
  while (long_path.size() <= PATH_MAX) long_path += "/.";
  const std::string out = dir_ / "out.ik";
  for (const std::string& path : {long_name, long_path + "/in.bin"}) {
    SCOPED_TRACE(path.size());
    ExpectRun(RunProgram({path, out}), 2, kOpenInput);
    EXPECT_FALSE(Exists(out));
  }
  for (const std::string& path : {long_name, long_path + "/out.ik"}) {
    SCOPED_TRACE(path.size());
    ExpectRun(RunProgram({in, path}), 3, kCreateOutput);
  }
}

// Permissions do not hold for root, so as root these run the program as the
// user nobody, from a copy that nobody may start wherever the build lies.
TEST_F(CliTest, RefusesFilesWithoutPermission) {
  RunOptions options;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  if (geteuid() == 0) {
    options.as_nobody = true;
    options.program = dir_ / "Wadrix";
    WriteFile(options.program, ReadFile(WADRIX_PROGRAM));
    ASSERT_EQ(chmod(options.program.c_str(), 0755), 0);
  }
  const std::string in = Input("in.bin", "12345678");
  ASSERT_EQ(chmod(in.c_str(), 0644), 0);
  const std::string unreadable = Input("unreadable.bin", "12345678");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const std::string read_only = dir_ / "read-only.ik";
  WriteFile(read_only, "keep");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string closed_folder = dir_ / "closed";
  ASSERT_EQ(mkdir(closed_folder.c_str(), 0555), 0);
  Remember(read_only);

  // The program runs, and can read what everyone may read.
  ExpectRun(RunProgram({in, "/dev/null"}, options), 0, Report(8, 8, 8, 0, 0) + kConverted);
  ExpectRun(RunProgram({unreadable, dir_ / "out.ik"}, options), 2, kOpenInput);
  ExpectRun(RunProgram({in, read_only}, options), 3, kCreateOutput);
  ExpectRun(RunProgram({in, closed_folder + "/out.ik"}, options), 3, kCreateOutput);
  EXPECT_FALSE(Exists(dir_ / "out.ik"));
  EXPECT_EQ(ReadFile(read_only), "keep");
}

// A reader of the dump through a FIFO: opened without waiting for a writer,
// it waits for the first data, then takes everything up to the end.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() {
    if (fd_ >= 0) close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Waits until the writer has put something in; false after 10 s.
  bool AwaitData() {
    return wadrix_test::PollUntil(10, [&] { return ReadSome() > 0; });
  }
  // Reads until the writer closes its end; false after 10 s.
  bool ReadToEnd() {
    return wadrix_test::PollUntil(10, [&] {
      ssize_t n = 0;
      while ((n = ReadSome()) > 0) {
      }
      return n == 0;
    });
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // What a read gives: bytes, 0 at the end (or before any writer came), -1
  // when nothing is there yet.
  ssize_t ReadSome() {
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) bytes_.append(buffer, static_cast<size_t>(n));
    return n;
  }
  int fd_;
  std::string bytes_;
};

// The dump delivers every byte that was measured, or the run fails: an input
// that yields less than its size ends with status 8 and no dump.
TEST_F(CliTest, FailsWhenTheInputShrinksWhileItIsConverted) {
  // Not one of the remembered inputs: it is cut short on purpose.
  const std::string in = dir_ / "shrinking.bin";
  WriteFile(in, RandomBytes(1 << 20, 14));
  const std::string fifo = dir_ / "dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo);
  wadrix_test::StartedProgram program = wadrix_test::StartProgram({in, fifo});
  // Data in the FIFO means the first block has been read; the program now
  // waits for room, which only comes once the input is cut short.
  ASSERT_TRUE(reader.AwaitData());
  ASSERT_EQ(truncate(in.c_str(), 0), 0);
  EXPECT_TRUE(reader.ReadToEnd());
  ExpectRun(wadrix_test::FinishProgram(program), 8,
            Report(1 << 20, 1 << 20, 1 << 20, 0, 0) + "Converting...\n" + kReadError);
  EXPECT_LT(reader.bytes().size(), size_t{2} * 64 * 1024 / 4 * 16);
}

// A kernel file whose size is a page but which holds a few bytes.
TEST_F(CliTest, FailsOnAnInputThatHoldsLessThanItsSize) {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info {};
  if (stat(path, &info) != 0 || info.st_size <= static_cast<off_t>(ReadFile(path).size())) {
    GTEST_SKIP() << path << " is missing here, or holds its whole size";
  }
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents");
  const auto size = static_cast<int64_t>(info.st_size);
  ExpectRun(RunProgram({path, out}), 8,
            Report(size, size, size, 0, 0) + "Converting...\n" + kReadError);
  EXPECT_EQ(ReadFile(out), "");
}

// Runs the program under strace, with `fault` injected into the system calls
// `calls` on the file `path`.
RunOptions UnderStrace(const std::string& path, const std::string& calls,
                       const std::string& fault) {
  RunOptions options;
  options.wrapper = {"strace", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls, "-e", fault};
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker cannot work in a traced process.
  options.wrapper.insert(options.wrapper.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
  return options;
}

// Faults of single system calls, injected with strace into the real program:
// each fails the run with its status, and the regular output is left empty.
TEST_F(CliTest, FailsOnEveryInjectedFaultAndLeavesTheOutputEmpty) {
  if (!Exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (.ci/run installs it)";
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace cannot run in a wrapper";
  const std::string in = Input("in.bin", RandomBytes(4 * 64 * 1024, 8));  // four blocks
  const std::string out = dir_ / "out.ik";
  struct Case {
    const char* name;
    std::string path;  // the file whose calls are faulted
    const char* call;
    const char* fault;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"second read fails", in, "read", "inject=read:error=EIO:when=2", 8, kReadError},
      {"second read gives nothing", in, "read", "inject=read:retval=0:when=2", 8, kReadError},
      {"second write fails", out, "write", "inject=write:error=ENOSPC:when=2", 7, kWriteError},
      // Retrying a write that takes nothing would hang; it fails instead.
      {"writes take nothing", out, "write", "inject=write:retval=0:when=2+", 7, kWriteError},
      {"close fails", out, "close", "inject=close:error=EIO:when=1", 7, kWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(out, "old contents");
    ExpectRun(RunProgram({in, out}, UnderStrace(c.path, c.call, c.fault)), c.status,
              Report(1 << 18, 1 << 18, 1 << 18, 0, 0) + "Converting...\n" + c.message);
    EXPECT_EQ(ReadFile(out), "");
  }
  // An output that cannot be looked at once opened cannot be judged, and is
  // refused untouched.
  WriteFile(out, "old contents");
  // (The first such call on its name is the look before it is opened.)
  ExpectRun(RunProgram({in, out}, UnderStrace(out, "%fstat", "inject=%fstat:error=EIO:when=2")), 3,
            kCreateOutput);
  EXPECT_EQ(ReadFile(out), "old contents");
}

// The output's name is looked up once more when it is opened, so a name
// switched from a harmless file to the input in between must not let the
// input be emptied.
TEST_F(CliTest, NeverEmptiesTheInputWhenTheOutputNameIsSwitched) {
  const std::string original = RandomBytes(64, 12);
  const std::string in = Input("in.bin", original);
  const std::string decoy = dir_ / "decoy.ik";
  const std::string name = dir_ / "out.ik";
  const std::string staged = dir_ / "staged";
  ASSERT_EQ(symlink(decoy.c_str(), name.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (bool to_input = true; !stop; to_input = !to_input) {
      unlink(staged.c_str());
      if (symlink((to_input ? in : decoy).c_str(), staged.c_str()) != 0 ||
          rename(staged.c_str(), name.c_str()) != 0) {
        return;
      }
    }
  });
  const int runs = std::getenv("WADRIX_TEST_WRAPPER") != nullptr ? 10 : 300;
  int refused = 0;
  for (int i = 0; i < runs && !HasFailure(); ++i) {
    const ProgramRun run = RunProgram({in, name});
    if (run.status == 3) {
      ++refused;
      EXPECT_EQ(run.out, kBanner + std::string(kSameFile)) << "run " << i;
    } else {
      EXPECT_EQ(run.status, 0) << "run " << i << ":\n" << run.out;
    }
    EXPECT_EQ(ReadFile(in), original) << "run " << i;
  }
  stop = true;
  switcher.join();
  RecordProperty("refused", refused);
}

// A second device node for the input's device reaches the same data.
TEST_F(CliTest, RefusesASecondNodeForTheInputsCharacterDevice) {
  struct stat zero {};
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::string zero_alias = dir_ / "zero";
  const std::string null_alias = dir_ / "null";
  if (mknod(zero_alias.c_str(), S_IFCHR | 0666, zero.st_rdev) != 0 ||
      mknod(null_alias.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  ExpectRun(RunProgram({"/dev/zero", zero_alias}), 3, kSameFile);
  ExpectRun(RunProgram({zero_alias, "/dev/zero"}), 3, kSameFile);
  // Another device is another file.
  ExpectRun(RunProgram({"/dev/zero", null_alias}), 0, Report(0, 0, 0, 0, 0) + kConverted);
}

// Runs a shell command when it goes, so that what a test attached or mounted
// is undone however the test ends.
struct ShellOnExit {
  explicit ShellOnExit(std::string shell_command) : command(std::move(shell_command)) {}
  ~ShellOnExit() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }
  ShellOnExit(const ShellOnExit&) = delete;
  ShellOnExit& operator=(const ShellOnExit&) = delete;
  std::string command;
};

// A loop device over a file, the file itself, and a second block node for
// the device.
TEST_F(CliTest, RefusesASecondNodeForTheInputsBlockDevice) {
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper such as valgrind warns about the loop device's ioctl";
  }
  const std::string backing = Input("backing.bin", RandomBytes(64 * 1024, 15));
  FILE* attach = popen(("losetup --find --show " + backing + " 2>/dev/null").c_str(), "r");
  char device[64] = "";
  const bool attached = attach != nullptr && std::fgets(device, sizeof device, attach) != nullptr;
  if (attach != nullptr) pclose(attach);
  std::string loop(device);
  if (!loop.empty() && loop.back() == '\n') loop.pop_back();
  struct stat info {};
  if (!attached || stat(loop.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup)";
  }
  ShellOnExit detach("losetup -d " + loop);
  // The loop device stands for the file behind it, either way round.
  ExpectRun(RunProgram({loop, backing}), 3, kSameFile);
  ExpectRun(RunProgram({backing, loop}), 3, kSameFile);
  const std::string alias = dir_ / "loop-alias";
  if (mknod(alias.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  ExpectRun(RunProgram({loop, alias}), 3, kSameFile);
}

// A block device and a file on the filesystem it holds: writing either
// changes the other.
TEST_F(CliTest, RefusesTheBlockDeviceThatHoldsTheInputOrTheOutput) {
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper such as valgrind warns about the loop device's ioctl";
  }
  const std::string image = dir_ / "fs.img";
  const std::string mounted = dir_ / "mnt";
  ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
  WriteFile(image, "");
  ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
  FILE* attach = popen(
      ("mkfs.ext4 -q " + image + " 2>/dev/null && losetup --find --show " + image + " 2>/dev/null")
          .c_str(),
      "r");
  char device[64] = "";
  const bool attached = attach != nullptr && std::fgets(device, sizeof device, attach) != nullptr;
  if (attach != nullptr) pclose(attach);
  std::string loop(device);
  if (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (!attached) GTEST_SKIP() << "cannot make a filesystem on a loop device here";
  ShellOnExit detach("losetup -d " + loop);
  if (std::system(("mount " + loop + " " + mounted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a filesystem here";
  }
  ShellOnExit unmount("umount " + mounted);
  const std::string in = dir_ / "mnt/in.bin";
  const std::string bytes = RandomBytes(4096, 19);
  WriteFile(in, bytes);
  ExpectRun(RunProgram({in, loop}), 3, kSameFile);
  ExpectRun(RunProgram({loop, dir_ / "mnt/out.ik"}), 3, kSameFile);
  // The new output was created before it could be judged; nothing is in it.
  EXPECT_EQ(ReadFile(dir_ / "mnt/out.ik"), "");
  EXPECT_EQ(ReadFile(in), bytes);
}

// Messages and dump in one file or pipe would make both useless; the run is
// refused before anything reaches the output.
TEST_F(CliTest, RefusesAnOutputThatIsWhereTheMessagesGo) {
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
    EXPECT_EQ(ReadFile(c.stdout_file), kBanner + std::string(kSameAsStdout));
  }
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(std::string("Wadrix in ") + name + " | reader");
    RunOptions options;
    options.stdout_pipe = true;
    ExpectRun(RunProgram({in, name}, options), 3, kSameAsStdout);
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
TEST_F(CliTest, PrintsNothingIntoAnInputThatIsStandardOutput) {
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
TEST_F(CliTest, KeepsMessagesOutOfTheOutputWhenStandardStreamsAreClosed) {
  const std::string in = Input("in.bin", "\x01\x02\x03\x04\x05\x06\x07\x08");
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents, longer than any message the program prints");
  RunOptions options;
  options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
  const ProgramRun run = RunProgram({in, out}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(out), "@0 04030201\r\n@1 08070605\r\n");
}

// Short of memory, the run stops before it touches the output and says so.
// The program needs some address space just to start, so the test looks for
// the limits at which it starts and walks up from there until it converts.
TEST_F(CliTest, ReportsAShortageOfMemoryWithoutTouchingTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any such limit";
#endif
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper would be limited";
  const std::string bytes = RandomBytes(64 * 1024, 16);
  const std::string in = Input("in.bin", bytes);
  const std::string whole = dir_ / "whole.ik";
  ExpectRun(RunProgram({in, whole}), 0, Report(65536, 65536, 65536, 0, 0) + kConverted);
  const std::string out = dir_ / "out.ik";
  const auto run_with = [&](rlim_t limit) {
    WriteFile(out, "old contents");
    RunOptions options;
    options.memory_limit = limit;
    return RunProgram({in, out}, options);
  };
  const auto started = [&](const ProgramRun& run) { return run.out.rfind(kBanner, 0) == 0; };
  constexpr rlim_t kStep = 16 * 1024;
  rlim_t low = kStep;             // too little to start
  rlim_t high = rlim_t{1} << 30;  // enough to start
  ASSERT_TRUE(started(run_with(high)));
  while (high - low > kStep) {
    const rlim_t middle = (low + high) / 2 / kStep * kStep;
    (started(run_with(middle)) ? high : low) = middle;
  }
  int short_of_memory = 0;
  for (rlim_t limit = high; limit < high + 64 * kStep; limit += kStep) {
    SCOPED_TRACE("address space limit " + std::to_string(limit));
    const ProgramRun run = run_with(limit);
    ASSERT_TRUE(started(run));
    EXPECT_EQ(run.err, "");
    if (run.status == 0) {
      EXPECT_EQ(run.out, kBanner + Report(65536, 65536, 65536, 0, 0) + kConverted);
      EXPECT_TRUE(SameDump(ReadFile(out), ReadFile(whole)));
      break;
    }
    // Just above the start, even the input's stream cannot be had: that too
    // is a shortage of memory, not an input that cannot be opened.
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.out, kBanner + std::string(kNoMemory));
    EXPECT_EQ(ReadFile(out), "old contents");
    ++short_of_memory;
  }
  EXPECT_GT(short_of_memory, 0) << "no limit let the program start but not get its buffers";
}

// Each message leaves as it is printed: the banner while the output waits for
// its reader, the report and "Converting..." while the dump is written.
TEST_F(CliTest, PrintsEachMessageAsItGoes) {
  const std::string in = Input("in.bin", RandomBytes(1 << 20, 17));
  const std::string fifo = dir_ / "dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  options.stdout_pipe = true;
  wadrix_test::StartedProgram program = wadrix_test::StartProgram({in, fifo}, options);
  ASSERT_TRUE(AwaitOutput(program, kBanner))
      << "no banner while the output waits for its reader; got "
      << testing::PrintToString(program.out);
  EXPECT_EQ(program.out, kBanner);
  FifoReader reader(fifo);
  ASSERT_TRUE(reader.AwaitData());
  const std::string report = Report(1 << 20, 1 << 20, 1 << 20, 0, 0);
  ASSERT_TRUE(AwaitOutput(program, "Converting...\n"))
      << "no report while the dump is written; got " << testing::PrintToString(program.out);
  EXPECT_EQ(program.out, kBanner + report + "Converting...\n");
  EXPECT_TRUE(reader.ReadToEnd());
  ExpectRun(wadrix_test::FinishProgram(program), 0, report + kConverted);
  const std::string whole = dir_ / "whole.ik";
  ExpectRun(RunProgram({in, whole}), 0, report + kConverted);
  EXPECT_TRUE(SameDump(reader.bytes(), ReadFile(whole)));
}

}  // namespace
