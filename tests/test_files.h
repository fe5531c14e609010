// Helpers the tests share: temporary folders, whole-file reads and writes, and
// running the built program as a process.
#ifndef WADRIX_TESTS_TEST_FILES_H_
#define WADRIX_TESTS_TEST_FILES_H_

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Skips a test that cannot run here (it needs root, a loop device, strace),
/// saying why; where WADRIX_REQUIRE_PRIVILEGED is set, as CI sets it, such a
/// test fails instead, so that a run cannot pass while leaving it out.
#define WADRIX_SKIP_OR_FAIL(why)                                                  \
  do {                                                                            \
    if (std::getenv("WADRIX_REQUIRE_PRIVILEGED") != nullptr) {                    \
      FAIL() << "cannot run here, and WADRIX_REQUIRE_PRIVILEGED is set: " << why; \
    }                                                                             \
    GTEST_SKIP() << why;                                                          \
  } while (0)

namespace wadrix_test {

/// A fresh folder under the test temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
/// Everything a descriptor holds from its start (or, for a pipe, what is
/// waiting in it), without closing it.
std::string ReadDescriptor(int fd);
/// Bytes 0, 1, 2, ... of a fixed pseudo-random sequence.
std::string RandomBytes(size_t count, unsigned seed);

/// Whether two dumps are the same; when not, the failure gives both sizes in
/// bytes and lines and the first line that differs, with its number, so that
/// a wrong dump of megabytes reads as one line rather than as a diff.
testing::AssertionResult SameDump(const std::string& got, const std::string& want);

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, when one did
  std::string out;  // standard output
  std::string err;  // standard error
};

/// Runs the built Wadrix with `args` (not counting its name), standard input
/// closed to /dev/null, and waits for it, at most `seconds`: a run still going
/// then is killed, with everything it started, and reported as a failure that
/// names its arguments. When WADRIX_TEST_WRAPPER is set (for example to
/// "valgrind -q --error-exitcode=99"), the program runs under that command.
struct RunOptions {
  std::string program = WADRIX_PROGRAM;     // the executable to run
  std::string working_folder;               // where the program starts; empty: the test's own
  bool as_nobody = false;                   // drop to uid/gid 65534 before starting
  rlim_t file_size_limit = RLIM_INFINITY;   // RLIMIT_FSIZE for the program
  rlim_t memory_limit = RLIM_INFINITY;      // RLIMIT_AS for the program
  rlim_t open_files_limit = RLIM_INFINITY;  // RLIMIT_NOFILE for the program
  // Standard output goes to a file that the run reads back, unless it is to
  // be a pipe the test reads as the program writes, or a file the test names
  // (opened as the shell's `>` does; the run's `out` then stays empty).
  bool stdout_pipe = false;
  std::string stdout_file;
  bool stdout_append = false;        // stdout_file is opened as the shell's `>>` does
  std::vector<std::string> wrapper;  // a command the program runs under, such as strace
  int seconds = 10;                  // time before the run is killed
};

/// A program started but not yet waited for. One left so (a test that
/// failed before it finished) is killed.
struct StartedProgram {
  StartedProgram() = default;
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  ~StartedProgram();
  pid_t pid = -1;
  std::string command;   // the words it was started with, for messages
  int seconds = 10;      // its time, counted from its start
  int stdout_pipe = -1;  // with RunOptions::stdout_pipe, the end the test reads
  std::string out;       // what has come through that pipe so far
  std::shared_ptr<TempDir> capture;
};

StartedProgram StartProgram(const std::vector<std::string>& args, const RunOptions& options = {});

/// Calls `done` in steps that grow from 50 us to 10 ms, so that quick waits
/// cost little and a hung one is seen within its time, until it is true;
/// false when `seconds` ran out first.
bool PollUntil(int seconds, const std::function<bool()>& done);

/// Reads the program's standard output pipe until `text` has come, or the
/// program's time is up; tells whether it came.
bool AwaitOutput(StartedProgram& program, const std::string& text);

/// Waits for a started program, killing it when its time is up.
ProgramRun FinishProgram(StartedProgram& program);

inline ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  StartedProgram started = StartProgram(args, options);
  return FinishProgram(started);
}

/// A stream over memory: read, it fails on demand, for the read errors that
/// real files only show on a broken disk; written, it keeps what it is given
/// (the run's messages).
struct FaultyStreamState {
  std::string data;              // the bytes to read, or the bytes written so far
  size_t position = 0;           // read position in data
  size_t fail_after = SIZE_MAX;  // bytes that are read before reads fail
  bool closed = false;
};

/// Opens a stream over `state`, for reading ("r") or writing ("w").
FILE* OpenFaultyStream(FaultyStreamState& state, const char* mode);

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_TEST_FILES_H_
