/*
 * Helpers for the command-line tests. RunEnds and FileHolds build failure messages that say what
 * differs instead of printing whole outputs. CliTest records each input it makes, with its bytes
 * and its modification time, and TearDown checks that the run changed neither; only inputs made
 * through Input, SparseInput or Remember are checked. The rest set up harder cases: a loop device,
 * a symlink flipped by a background thread, a non-blocking FIFO reader, and an strace wrapper that
 * injects faults.
 */
#include "tests/cli_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace wadrix_test {
namespace {

// A failed stat records a test failure and returns the zeroed time.
struct timespec Modified(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

// Where two byte strings first differ, and what each holds there.
std::string FirstDifference(const std::string& got, const std::string& want) {
  // The scan stops at the shorter length. So for "abc" against "abd", at is 2 and the report shows
  // "c" instead of "d". When one string is a prefix of the other, the shorter side shows as empty.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "first difference at byte " + std::to_string(at) + ": " +
         testing::PrintToString(got.substr(at, 24)) + " instead of " +
         testing::PrintToString(want.substr(at, 24));
}

}  // namespace

std::string Report(int64_t flash, int64_t image, int64_t file, int64_t offset,
                   int64_t file_offset) {
  return "FlashSize  = " + std::to_string(flash) + "\nImageSize  = " + std::to_string(image) +
         "\nFileSize   = " + std::to_string(file) + "\nOffset     = " + std::to_string(offset) +
         "\nFileOffset = " + std::to_string(file_offset) + "\n";
}

testing::AssertionResult RunEnds(const ProgramRun& run, int status,
                                 const std::string& after_banner) {
  const std::string want = kBanner + after_banner;
  // A run passes only with nothing on standard error.
  if (run.status == status && run.out == want && run.err.empty()) {
    return testing::AssertionSuccess();
  }
  testing::AssertionResult failure = testing::AssertionFailure();
  if (run.status != status) failure << "status " << run.status << " instead of " << status << "\n";
  if (run.out != want) {
    failure << "standard output:\n" << run.out << "--- instead of:\n" << want << "---\n";
  }
  if (!run.err.empty()) failure << "standard error: " << run.err;
  return failure;
}

testing::AssertionResult FileHolds(const std::string& path, const std::string& want) {
  if (!Exists(path)) return testing::AssertionFailure() << path << " does not exist";
  const std::string got = ReadFile(path);
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not "
                                     << want.size() << "; " << FirstDifference(got, want);
}

std::string CliTest::Input(const std::string& name, const std::string& bytes) {
  const std::string path = dir_ / name;
  WriteFile(path, bytes);
  Remember(path);
  return path;
}

// truncate extends the file to size without writing the rest. The bytes are not kept (nullopt), so
// TearDown checks only the modification time and never reads the whole file back.
std::string CliTest::SparseInput(const std::string& name, off_t size, const std::string& head) {
  const std::string path = dir_ / name;
  WriteFile(path, head);
  if (truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
  inputs_.push_back({path, std::nullopt, Modified(path)});
  return path;
}

// The directory is opened to 0755. Under root the run is made as nobody, from a 0755 copy of the
// program placed inside that directory.
RunOptions CliTest::WherePermissionsHold() {
  RunOptions options;
  if (chmod(dir_.path().c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << dir_.path();
  if (geteuid() == 0) {
    options.as_nobody = true;
    options.program = dir_ / "Wadrix";
    WriteFile(options.program, ReadFile(WADRIX_PROGRAM));
    if (chmod(options.program.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << options.program;
  }
  return options;
}

void CliTest::Remember(const std::string& path) {
  inputs_.push_back({path, ReadFile(path), Modified(path)});
}

void CliTest::TearDown() {
  for (const FileState& input : inputs_) {
    SCOPED_TRACE("input " + input.path);
    // Not a diff of what may be megabytes: the sizes and first difference tell enough.
    if (input.bytes) {
      EXPECT_TRUE(FileHolds(input.path, *input.bytes)) << "the input changed";
    }
    // Times are compared to the nanosecond, so rewriting even the same bytes fails the test.
    const struct timespec now = Modified(input.path);
    EXPECT_EQ(now.tv_sec, input.modified.tv_sec);
    EXPECT_EQ(now.tv_nsec, input.modified.tv_nsec);
  }
}

ShellOnExit::~ShellOnExit() { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

std::string AttachLoop(const std::string& file) {
  // Every failure returns "": losetup failing or printing nothing, or a name that is not a block
  // device.
  FILE* attach = popen(("losetup --find --show '" + file + "' 2>/dev/null").c_str(), "r");
  if (attach == nullptr) return "";
  char device[64] = "";
  const bool named = std::fgets(device, sizeof device, attach) != nullptr;
  const int status = pclose(attach);
  std::string loop = named && status == 0 ? device : "";
  // fgets keeps the newline, which is dropped here.
  if (!loop.empty() && loop.back() == '\n') loop.pop_back();
  struct stat info {};
  if (loop.empty() || stat(loop.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return "";
  return loop;
}

NameSwitcher::NameSwitcher(std::string name, std::string first, std::string second) {
  const std::string staged = name + ".staged";
  // name first points at second; the thread then alternates first, second, and so on. Each new
  // link is made under the staged name and renamed over name, so name never goes missing. The
  // thread stops at stop_ or at its first failure.
  if (symlink(second.c_str(), name.c_str()) != 0) ADD_FAILURE() << "symlink " << name;
  thread_ = std::thread([this, name, first, second, staged] {
    for (bool to_first = true; !stop_; to_first = !to_first) {
      unlink(staged.c_str());
      if (symlink((to_first ? first : second).c_str(), staged.c_str()) != 0 ||
          rename(staged.c_str(), name.c_str()) != 0) {
        return;
      }
    }
  });
}

NameSwitcher::~NameSwitcher() {
  stop_ = true;
  thread_.join();
}

// O_NONBLOCK lets the open return at once with no writer, and lets reads return -1 instead of
// waiting.
FifoReader::FifoReader(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

FifoReader::~FifoReader() {
  if (fd_ >= 0) close(fd_);
}

bool FifoReader::AwaitData() {
  return PollUntil(10, [&] { return ReadSome() > 0; });
}

bool FifoReader::ReadToEnd() {
  // read returns 0 only at end of file, once no writer holds the FIFO. While a writer is idle it
  // returns -1, and polling goes on.
  return PollUntil(10, [&] {
    ssize_t n = 0;
    while ((n = ReadSome()) > 0) {
    }
    return n == 0;
  });
}

ssize_t FifoReader::ReadSome() {
  char buffer[65536];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) bytes_.append(buffer, static_cast<size_t>(n));
  return n;
}

RunOptions UnderStrace(const std::string& path, const std::string& calls,
                       const std::string& fault) {
  RunOptions options;
  // strace's own output is discarded. -P traces only calls on path, and fault is a second -e
  // expression.
  options.wrapper = {"strace", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls, "-e", fault};
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker cannot work in a traced process.
  options.wrapper.insert(options.wrapper.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
  return options;
}

}  // namespace wadrix_test
