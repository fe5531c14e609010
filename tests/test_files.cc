/*
 * Gives tests temporary folders that delete themselves, whole-file and descriptor reads, seeded
 * random bytes, a dump comparison that names the first differing line, child processes whose exit,
 * output and error are collected, and a memory stream whose reads fail on demand. StartProgram
 * forks a child with standard input from /dev/null, standard error (and standard output, unless
 * piped or named) in files of a shared TempDir, plus optional limits, folder and user.
 * FinishProgram polls it with PollUntil, draining a piped output as it goes, kills it when its
 * time runs out, then reads the captured files. OpenFaultyStream ties four stream callbacks to one
 * FaultyStreamState, which must outlive the FILE.
 */
#include "tests/test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace wadrix_test {
namespace {

// Exit status of a child that could not start the program.
constexpr int kCouldNotStart = 127;

}  // namespace

TempDir::TempDir() {
  std::string pattern = testing::TempDir() + "wadrix-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer; without a
  // folder no test can go on, hence the abort after reporting.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    std::abort();
  }
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, for example when the folder is
  // already gone.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields no characters, so the result is an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion returns only from WriteFile; the calling test goes on unless it checks for
  // failure itself.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat, so a symbolic link counts as existing even when it points at nothing.
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadDescriptor(int fd) {
  std::string bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);  // fails, harmlessly, on a pipe
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero is the end; -1 also covers EAGAIN on a non-blocking pipe, so this returns what is
    // waiting instead of blocking.
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  // Only the low 8 bits of each draw are kept; the same seed always gives the same bytes.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

testing::AssertionResult SameDump(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  const auto lines = [](const std::string& dump) {
    return std::to_string(std::count(dump.begin(), dump.end(), '\n')) + " lines";
  };
  size_t line_start = 0;
  size_t line_number = 1;
  size_t differs_at = 0;
  // Stops at the first unequal byte, or at the shorter length when one dump is a prefix of the
  // other.
  while (differs_at < got.size() && differs_at < want.size() &&
         got[differs_at] == want[differs_at]) {
    ++differs_at;
  }
  for (size_t at = got.find('\n'); at != std::string::npos && at < differs_at;
       at = got.find('\n', at + 1)) {
    line_start = at + 1;
    ++line_number;
  }
  // The line of each from its start to its end, or a few dozen bytes of it.
  const auto line_of = [&](const std::string& dump) {
    if (line_start >= dump.size()) return std::string("(end of dump)");
    const size_t end = dump.find('\n', line_start);
    // The length keeps the line's newline and is capped at 64 bytes.
    const size_t length = std::min<size_t>(
        end == std::string::npos ? dump.size() - line_start : end + 1 - line_start, 64);
    return testing::PrintToString(dump.substr(line_start, length));
  };
  return testing::AssertionFailure()
         << "the dumps differ from line " << line_number << " (byte offset " << differs_at
         << ") on\n"
         << "  got:  " << line_of(got) << "\n  want: " << line_of(want) << "\n"
         << "got " << got.size() << " bytes, " << lines(got) << "; want " << want.size()
         << " bytes, " << lines(want);
}

// std::exchange leaves pid and pipe of the moved-from object at -1, so its destructor neither
// kills nor closes anything.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      command(std::move(other.command)),
      seconds(other.seconds),
      stdout_pipe(std::exchange(other.stdout_pipe, -1)),
      out(std::move(other.out)),
      capture(std::move(other.capture)) {}

namespace {

// Kills a started program with everything it started, and waits for it.
pid_t KillAndWait(pid_t pid, int* wait_status) {
  // A negative pid signals the process group the child made with setpgid; the second kill reaches
  // the child itself in case it had not made its group yet.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  return waitpid(pid, wait_status, 0);
}

}  // namespace

StartedProgram::~StartedProgram() {
  if (pid > 0) KillAndWait(pid, nullptr);
  if (stdout_pipe >= 0) close(stdout_pipe);
}

StartedProgram StartProgram(const std::vector<std::string>& args, const RunOptions& options) {
  StartedProgram started;
  started.seconds = options.seconds;
  // Shared, so the captured files stay while the StartedProgram is moved, until FinishProgram
  // reads them.
  started.capture = std::make_shared<TempDir>();
  const std::string out_path =
      options.stdout_file.empty() ? *started.capture / "stdout" : options.stdout_file;
  const std::string err_path = *started.capture / "stderr";
  std::vector<std::string> copies;
  if (const char* wrapper = std::getenv("WADRIX_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    // The wrapper is split on whitespace only; quotes are not honoured.
    for (std::string word; words >> word;) copies.push_back(word);
  }
  copies.insert(copies.end(), options.wrapper.begin(), options.wrapper.end());
  copies.push_back(options.program);
  copies.insert(copies.end(), args.begin(), args.end());
  for (const std::string& word : copies) {
    started.command.append(" ").append(testing::PrintToString(word));
  }
  std::vector<char*> argv;
  // argv points into copies; fork gives the child its own copy of that memory, which lives until
  // execvp.
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2] = {-1, -1};
  // O_CLOEXEC keeps the read end out of the child's program; dup2 onto descriptor 1 gives the
  // write end a copy without that flag.
  if (options.stdout_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for" << started.command;
    return started;
  }

  started.pid = fork();
  if (started.pid == 0) {
    // A group of its own, so that a run killed for its time takes along
    // whatever a wrapper started.
    const int in = open("/dev/null", O_RDONLY);
    const int out =
        options.stdout_pipe
            ? pipe_ends[1]
            : open(out_path.c_str(),
                   O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC), 0666);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Any failure before exec exits with 127, which FinishProgram reports as exit status 127.
    if (setpgid(0, 0) != 0 || in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(kCouldNotStart);
    }
    if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) {
      _exit(kCouldNotStart);
    }
    const std::pair<int, rlim_t> limits[] = {{RLIMIT_FSIZE, options.file_size_limit},
                                             {RLIMIT_AS, options.memory_limit},
                                             {RLIMIT_NOFILE, options.open_files_limit}};
    for (const auto& [resource, value] : limits) {
      // Soft and hard limits alike, so the program cannot raise its own limit again.
      const struct rlimit limit = {value, value};
      if (value != RLIM_INFINITY && setrlimit(resource, &limit) != 0) _exit(kCouldNotStart);
    }
    if (options.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(kCouldNotStart);
    }
    execvp(argv[0], argv.data());
    _exit(kCouldNotStart);
  }
  if (options.stdout_pipe) {
    // The parent drops its write end so that a read sees end of file once the child and its
    // children have closed theirs.
    close(pipe_ends[1]);
    started.stdout_pipe = pipe_ends[0];
    // Non-blocking, so DrainOutput returns at once when nothing is waiting.
    fcntl(started.stdout_pipe, F_SETFL, O_NONBLOCK);
  }
  if (started.pid < 0) ADD_FAILURE() << "could not start" << started.command;
  return started;
}

namespace {

// Takes what is waiting in the program's standard output pipe (its read end
// does not wait).
void DrainOutput(StartedProgram& program) { program.out += ReadDescriptor(program.stdout_pipe); }

}  // namespace

bool PollUntil(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::chrono::microseconds step(50);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
    // Steps run 50, 100, 200 us and so on, doubling until capped at 10 ms.
    step = std::min<std::chrono::microseconds>(2 * step, std::chrono::milliseconds(10));
  }
  return true;
}

bool AwaitOutput(StartedProgram& program, const std::string& text) {
  return program.stdout_pipe >= 0 && PollUntil(program.seconds, [&] {
           DrainOutput(program);
           return program.out.find(text) != std::string::npos;
         });
}

ProgramRun FinishProgram(StartedProgram& program) {
  ProgramRun run;
  if (program.pid < 0) return run;
  int wait_status = 0;
  pid_t waited = 0;
  const bool ended = PollUntil(program.seconds, [&] {
    if (program.stdout_pipe >= 0) DrainOutput(program);
    // WNOHANG gives 0 while the child runs; its pid, or -1 on error, ends the polling.
    waited = waitpid(program.pid, &wait_status, WNOHANG);
    return waited != 0;
  });
  if (!ended) {
    waited = KillAndWait(program.pid, &wait_status);
    ADD_FAILURE() << "killed after " << program.seconds << " s, still running:" << program.command;
  }
  program.pid = -1;
  if (waited <= 0) {
    ADD_FAILURE() << "could not wait for" << program.command;
    return run;
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  if (program.stdout_pipe >= 0) {
    // Whatever the program left in the pipe, up to its end.
    fcntl(program.stdout_pipe, F_SETFL, 0);
    program.out += ReadDescriptor(program.stdout_pipe);
    close(program.stdout_pipe);
    program.stdout_pipe = -1;
    run.out = program.out;
  } else if (Exists(*program.capture / "stdout")) {
    run.out = ReadFile(*program.capture / "stdout");
  }
  run.err = ReadFile(*program.capture / "stderr");
  return run;
}

namespace {

ssize_t MemoryWrite(void* cookie, const char* buffer, size_t size) {
  static_cast<FaultyStreamState*>(cookie)->data.append(buffer, size);
  return static_cast<ssize_t>(size);
}

ssize_t FaultyRead(void* cookie, char* buffer, size_t size) {
  auto& state = *static_cast<FaultyStreamState*>(cookie);
  if (state.position >= state.fail_after) {
    errno = EIO;
    return -1;
  }
  const size_t limit = std::min(state.data.size(), state.fail_after);
  // With 10 bytes of data, fail_after 6, position 4 and a request of 8: limit 6, given 2; the next
  // read fails with EIO.
  const size_t given = std::min(size, limit - std::min(limit, state.position));
  std::memcpy(buffer, state.data.data() + state.position, given);
  state.position += given;
  return static_cast<ssize_t>(given);
}

int FaultySeek(void* cookie, off64_t* offset, int whence) {
  auto& state = *static_cast<FaultyStreamState*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(state.position)
                                            : static_cast<off64_t>(state.data.size());
  // Only a position before 0 is refused; a position past the data makes later reads give 0 bytes,
  // the end of the stream.
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  state.position = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(state.position);
  return 0;
}

int RecordedClose(void* cookie) {
  // Records that fclose reached the stream; the state itself belongs to the caller and is not
  // freed.
  static_cast<FaultyStreamState*>(cookie)->closed = true;
  return 0;
}

}  // namespace

FILE* OpenFaultyStream(FaultyStreamState& state, const char* mode) {
  const cookie_io_functions_t functions = {FaultyRead, MemoryWrite, FaultySeek, RecordedClose};
  return fopencookie(&state, mode, functions);
}

}  // namespace wadrix_test
