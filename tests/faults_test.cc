// Runs of the built program that fail while the dump is written: a full disk,
// a reader that goes away, an input that shrinks, injected system call faults,
// too little memory. Each ends with its status and leaves no partial dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

// Runs that meet a failing system call or a shortage of memory.
class FaultTest : public CliTest {};

TEST_F(FaultTest, ReportsAFullDisk) {
  const std::string in = Input("in.bin", RandomBytes(4096, 2));
  EXPECT_RUN(RunProgram({in, "/dev/full"}), 7,
             Report(4096, 4096, 4096, 0, 0) + "Converting...\n" + kWriteError);
  // With nothing to write, nothing fails.
  const std::string empty = Input("empty.bin", "");
  EXPECT_RUN(RunProgram({empty, "/dev/full"}), 0, Report(0, 0, 0, 0, 0) + kConverted);
}

// A failed dump leaves a regular output empty, never holding part of a
// flash that a flow might load without looking at the status.
TEST_F(FaultTest, LeavesNothingOfADumpCutOffByAFileSizeLimit) {
  const std::string in = Input("in.bin", RandomBytes(64 * 1024, 4));
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents");
  RunOptions options;
  options.file_size_limit = 10000;
  EXPECT_RUN(RunProgram({in, out}, options), 7,
             Report(65536, 65536, 65536, 0, 0) + "Converting...\n" + kWriteError);
  EXPECT_TRUE(Exists(out));
  EXPECT_TRUE(FileHolds(out, ""));
}

// A reader of the dump that goes away (a FIFO, a pipe) fails the dump like a
// full disk, rather than killing the program without a word.
TEST_F(FaultTest, ReportsAReaderThatGoesAway) {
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
  EXPECT_RUN(run, 7, Report(1 << 20, 1 << 20, 1 << 20, 0, 0) + "Converting...\n" + kWriteError);
  EXPECT_EQ(first_bytes.substr(0, 3), "@0 ");
}

// The dump delivers every byte that was measured, or the run fails: an input
// that yields less than its size ends with status 8 and no dump.
TEST_F(FaultTest, FailsWhenTheInputShrinksWhileItIsConverted) {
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
  EXPECT_RUN(wadrix_test::FinishProgram(program), 8,
             Report(1 << 20, 1 << 20, 1 << 20, 0, 0) + "Converting...\n" + kReadError);
  EXPECT_LT(reader.bytes().size(), size_t{2} * 64 * 1024 / 4 * 16);
}

// A kernel file whose size is a page but which holds a few bytes.
TEST_F(FaultTest, FailsOnAnInputThatHoldsLessThanItsSize) {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info {};
  if (stat(path, &info) != 0 || info.st_size <= static_cast<off_t>(ReadFile(path).size())) {
    GTEST_SKIP() << path << " is missing here, or holds its whole size";
  }
  const std::string out = dir_ / "out.ik";
  WriteFile(out, "old contents");
  const auto size = static_cast<int64_t>(info.st_size);
  EXPECT_RUN(RunProgram({path, out}), 8,
             Report(size, size, size, 0, 0) + "Converting...\n" + kReadError);
  EXPECT_TRUE(FileHolds(out, ""));
}

// Faults of single system calls, injected with strace into the real program:
// each fails the run with its status, and the regular output is left empty.
TEST_F(FaultTest, FailsOnEveryInjectedFaultAndLeavesTheOutputEmpty) {
  if (!Exists("/usr/bin/strace"))
    WADRIX_SKIP_OR_FAIL("strace is not installed (.ci/run installs it)");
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
    EXPECT_RUN(RunProgram({in, out}, UnderStrace(c.path, c.call, c.fault)), c.status,
               Report(1 << 18, 1 << 18, 1 << 18, 0, 0) + "Converting...\n" + c.message);
    EXPECT_TRUE(FileHolds(out, ""));
  }
  // An output that cannot be looked at once opened cannot be judged, and is
  // refused untouched.
  WriteFile(out, "old contents");
  // (The first such call on its name is the look before it is opened.)
  EXPECT_RUN(RunProgram({in, out}, UnderStrace(out, "%fstat", "inject=%fstat:error=EIO:when=2")), 3,
             kCreateOutput);
  EXPECT_TRUE(FileHolds(out, "old contents"));
  // A new output so refused is removed again: the run made it only to refuse it.
  ASSERT_EQ(unlink(out.c_str()), 0);
  EXPECT_RUN(RunProgram({in, out}, UnderStrace(out, "%fstat", "inject=%fstat:error=EIO:when=2")), 3,
             kCreateOutput);
  EXPECT_FALSE(Exists(out));
  // The input named as output, where opening it for writing fails, is still
  // told as the input: it is judged by its name before it is opened.
  EXPECT_RUN(RunProgram({in, in}, UnderStrace(in, "openat", "inject=openat:error=EACCES:when=2")),
             3, kSameFile);
}

// Short of memory, the run stops before it touches the output and says so.
// The program needs some address space just to start, so the test looks for
// the limits at which it starts and walks up from there until it converts.
TEST_F(FaultTest, ReportsAShortageOfMemoryWithoutTouchingTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any such limit";
#endif
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper would be limited";
  const std::string bytes = RandomBytes(64 * 1024, 16);
  const std::string in = Input("in.bin", bytes);
  const std::string whole = dir_ / "whole.ik";
  EXPECT_RUN(RunProgram({in, whole}), 0, Report(65536, 65536, 65536, 0, 0) + kConverted);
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
    EXPECT_TRUE(FileHolds(out, "old contents"));
    ++short_of_memory;
  }
  EXPECT_GT(short_of_memory, 0) << "no limit let the program start but not get its buffers";
}

// A run swept over limits on its address space: its arguments, where "OUT"
// stands for the output, and where its standard output goes, when that is
// into a file it reads.
struct LimitedRun {
  const char* name;
  std::vector<std::string> args;
  std::string stdout_into;
};

constexpr rlim_t kLimitStep = 64 * 1024;
constexpr rlim_t kMostLimit = 16 << 20;
constexpr char kOldOutput[] = "old contents";

// Starts `run` under the address space limit `limit`, writing to `out`.
StartedProgram StartLimited(const LimitedRun& run, const std::string& out, rlim_t limit) {
  WriteFile(out, kOldOutput);
  std::vector<std::string> args = run.args;
  for (std::string& arg : args) {
    if (arg == "OUT") arg = out;
  }
  RunOptions options;
  options.memory_limit = limit;
  options.stdout_file = run.stdout_into;
  options.stdout_append = true;
  return StartProgram(args, options);
}

// Below some limit the program cannot be loaded: the loader of a dynamic
// program refuses it with status 127, a static one's start-up fails with
// status 127 or a segmentation fault, before main runs and so before
// anything is printed. (An abort is never one of these.)
bool LoaderRefused(const ProgramRun& run) {
  return run.out.empty() && (run.status == 127 || run.signal == SIGSEGV);
}

// Sweeps `run` from the lowest limit at which the loader starts it up to
// 16 MiB, a few runs at a time: each ends as `whole`, the run without a
// limit, with the same output, or with status 9, its line (nothing into a
// file it reads) and the output untouched. Returns how many ran short.
int SweepLimits(const LimitedRun& run, const ProgramRun& whole, const std::string& written,
                const TempDir& dir) {
  const std::string out = dir / "out";
  rlim_t low = 0;
  rlim_t high = kMostLimit;
  while (high - low > kLimitStep) {
    const rlim_t middle = (low + high) / 2 / kLimitStep * kLimitStep;
    StartedProgram started = StartLimited(run, out, middle);
    (LoaderRefused(FinishProgram(started)) ? low : high) = middle;
  }
  constexpr size_t kAtOnce = 4;
  const std::string said = run.stdout_into.empty() ? kBanner : "";
  const std::string ending = run.stdout_into.empty() ? kNoMemory : "";
  int short_of_memory = 0;
  for (rlim_t first = high; first <= kMostLimit; first += kAtOnce * kLimitStep) {
    std::vector<StartedProgram> started;
    started.reserve(kAtOnce);
    for (size_t k = 0; k < kAtOnce; ++k) {
      started.push_back(StartLimited(run, out + std::to_string(k), first + k * kLimitStep));
    }
    bool as_whole = false;
    for (size_t k = 0; k < kAtOnce; ++k) {
      SCOPED_TRACE("limit " + std::to_string((first + k * kLimitStep) / 1024) + " KiB");
      const ProgramRun got = FinishProgram(started[k]);
      if (LoaderRefused(got)) continue;
      const std::string output = out + std::to_string(k);
      EXPECT_EQ(got.err, "");
      if (got.status == whole.status) {
        as_whole = true;
        EXPECT_EQ(got.out, whole.out);
        EXPECT_TRUE(FileHolds(output, written));
        continue;
      }
      ++short_of_memory;
      EXPECT_EQ(got.status, 9) << got.out;
      EXPECT_EQ(got.out.substr(0, said.size()), said);
      EXPECT_TRUE(got.out.size() >= ending.size() &&
                  got.out.compare(got.out.size() - ending.size(), ending.size(), ending) == 0)
          << got.out;
      EXPECT_EQ(got.out.find(kDone), std::string::npos);
      EXPECT_TRUE(FileHolds(output, kOldOutput));
    }
    if (testing::Test::HasFailure()) break;
    // Into a file it reads, a run that got as far as telling so says nothing
    // more: the sweep of the start is what counts there.
    if (!run.stdout_into.empty() && as_whole) break;
  }
  return short_of_memory;
}

// Under every limit on the address space from the lowest at which the
// program can start up to 16 MiB, in steps of 64 KiB, a run ends with status
// 0 and all it does unlimited, or with status 9, its line and the output
// untouched: never an abort, never a word on standard error, wherever the
// allocation that fails lies (the argument reading of 1,000 --add's, the
// files' records, the buffers, the way back).
TEST_F(FaultTest, EndsEveryRunShortOfMemoryWithStatus9) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any such limit";
#endif
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper would be limited";
  const std::string in = Input("in.bin", RandomBytes(64 * 1024, 17));
  const std::string dump = dir_ / "in.ik";
  ASSERT_EQ(RunProgram({in, dump}).status, 0);
  Remember(dump);
  const std::string word = Input("word.bin", "\x01\x02\x03\x04");
  std::vector<std::string> added = {"--flash-size=4K", "--at=0", word, "OUT"};
  for (int i = 1; i <= 1000; ++i) added.push_back("--add=" + word + "@" + std::to_string(4 * i));
  const LimitedRun runs[] = {
      {"a run without options", {in, "OUT"}, ""},
      {"1,000 added files", added, ""},
      {"back to binary", {"--to-binary", dump, "OUT"}, ""},
      // Short of memory before it could tell, the run still prints nothing.
      {"1,000 added files, standard output into one", added, word},
  };
  for (const LimitedRun& run : runs) {
    SCOPED_TRACE(run.name);
    StartedProgram started = StartLimited(run, dir_ / "whole", RLIM_INFINITY);
    const ProgramRun whole = FinishProgram(started);
    ASSERT_EQ(whole.status, run.stdout_into.empty() ? 0 : 2) << whole.out;
    EXPECT_GT(SweepLimits(run, whole, ReadFile(dir_ / "whole"), dir_), 0)
        << "no limit let the program start but not finish";
    EXPECT_TRUE(FileHolds(word, "\x01\x02\x03\x04"));
  }
}

}  // namespace
}  // namespace wadrix_test
