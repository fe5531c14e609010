// What the end-to-end tests share: a fixture that checks, after each test,
// that every input it made is as it was; the expected report; the check of a
// whole run; and helpers for FIFOs, strace and loop devices.
#ifndef WADRIX_TESTS_CLI_FIXTURE_H_
#define WADRIX_TESTS_CLI_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/messages.h"
#include "tests/test_files.h"

namespace wadrix_test {

inline const std::string kConverted = std::string("Converting...\n") + kDone;

/// The five report lines with these values.
std::string Report(int64_t flash, int64_t image, int64_t file, int64_t offset, int64_t file_offset);

/// Whether a run ended with `status`, printed the banner and then exactly
/// `after_banner`, and printed nothing to standard error.
testing::AssertionResult RunEnds(const ProgramRun& run, int status,
                                 const std::string& after_banner);

/// Checks a run where it is written, so that a failure names the case.
#define EXPECT_RUN(run, status, after_banner) \
  EXPECT_TRUE(::wadrix_test::RunEnds((run), (status), (after_banner)))

/// Whether the file at `path` holds exactly `want`; when not, the failure
/// gives both sizes and the first byte that differs, never whole files.
testing::AssertionResult FileHolds(const std::string& path, const std::string& want);

struct FileState {
  std::string path;
  std::optional<std::string> bytes;  // none for inputs too large to read back
  struct timespec modified;
};

// Every test owns a folder; every input it makes there is checked, after the
// test, to hold the same bytes and modification time as before the runs.
class CliTest : public testing::Test {
 protected:
  std::string Input(const std::string& name, const std::string& bytes);
  // An input of `size` bytes that holds no data on disk but `head` at its start.
  std::string SparseInput(const std::string& name, off_t size, const std::string& head = "");
  void Remember(const std::string& path);
  // Options under which permissions hold: as root, the program runs as the
  // user nobody, from a copy in the test's folder that nobody may start.
  RunOptions WherePermissionsHold();
  void TearDown() override;

  TempDir dir_;
  std::vector<FileState> inputs_;
};

/// Runs a shell command when it goes, so that what a test attached or
/// mounted is undone however the test ends.
struct ShellOnExit {
  explicit ShellOnExit(std::string shell_command) : command(std::move(shell_command)) {}
  ~ShellOnExit();
  ShellOnExit(const ShellOnExit&) = delete;
  ShellOnExit& operator=(const ShellOnExit&) = delete;
  std::string command;
};

/// Attaches a new loop device over `file`; its name, or "" when none could
/// be attached (it needs root and losetup).
std::string AttachLoop(const std::string& file);

/// Switches the symbolic link `name` between two targets, over and over, from
/// a thread of its own until it goes: for runs that must hold whichever file
/// the name leads to when they look.
class NameSwitcher {
 public:
  NameSwitcher(std::string name, std::string first, std::string second);
  ~NameSwitcher();
  NameSwitcher(const NameSwitcher&) = delete;
  NameSwitcher& operator=(const NameSwitcher&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// A reader of the dump through a FIFO: opened without waiting for a writer,
/// it waits for the first data, then takes everything up to the end.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  /// Waits until the writer has put something in; false after 10 s.
  bool AwaitData();
  /// Reads until the writer closes its end; false after 10 s.
  bool ReadToEnd();
  const std::string& bytes() const { return bytes_; }

 private:
  // What a read gives: bytes, 0 at the end (or before any writer came), -1
  // when nothing is there yet.
  ssize_t ReadSome();
  int fd_;
  std::string bytes_;
};

/// Runs the program under strace, with `fault` injected into the system
/// calls `calls` on the file `path`.
RunOptions UnderStrace(const std::string& path, const std::string& calls, const std::string& fault);

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_CLI_FIXTURE_H_
