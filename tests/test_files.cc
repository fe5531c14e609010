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
#include <random>
#include <sstream>
#include <thread>

namespace wadrix_test {
namespace {

// Exit status of a child that could not start the program.
constexpr int kCouldNotStart = 127;

}  // namespace

TempDir::TempDir() {
  std::string pattern = testing::TempDir() + "wadrix-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    std::abort();
  }
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadDescriptor(int fd) {
  std::string bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);  // fails, harmlessly, on a pipe
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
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

ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  std::vector<std::string> copies;
  if (const char* wrapper = std::getenv("WADRIX_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) copies.push_back(word);
  }
  const std::string& program = options.program;
  copies.push_back(program);
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that a run killed for its time takes along
    // whatever a wrapper started.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (setpgid(0, 0) != 0 || in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(kCouldNotStart);
    }
    if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) {
      _exit(kCouldNotStart);
    }
    if (options.file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kCouldNotStart);
    }
    if (options.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(kCouldNotStart);
    }
    execvp(argv[0], argv.data());
    _exit(kCouldNotStart);
  }
  ProgramRun run;
  if (pid < 0) {
    ADD_FAILURE() << "could not run " << program;
    return run;
  }
  // Waits in steps that grow from 50 us to 10 ms, so that quick runs cost
  // little and a hung one is seen within its time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  int wait_status = 0;
  std::chrono::microseconds step(50);
  pid_t waited = 0;
  while ((waited = waitpid(pid, &wait_status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(step);
    step = std::min<std::chrono::microseconds>(2 * step, std::chrono::milliseconds(10));
  }
  if (waited == 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waited = waitpid(pid, &wait_status, 0);
    std::string command;
    for (const std::string& word : copies) command.append(" ").append(testing::PrintToString(word));
    ADD_FAILURE() << "killed after " << options.seconds << " s, still running:" << command;
  }
  if (waited != pid) {
    ADD_FAILURE() << "could not wait for " << program;
    return run;
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

namespace {

ssize_t FaultyWrite(void* cookie, const char* buffer, size_t size) {
  auto& state = *static_cast<FaultyStreamState*>(cookie);
  if (state.data.size() >= state.fail_after) {
    errno = ENOSPC;
    return -1;
  }
  const size_t taken = std::min(size, state.fail_after - state.data.size());
  state.data.append(buffer, taken);
  return static_cast<ssize_t>(taken);
}

ssize_t FaultyRead(void* cookie, char* buffer, size_t size) {
  auto& state = *static_cast<FaultyStreamState*>(cookie);
  if (state.position >= state.fail_after) {
    errno = EIO;
    return -1;
  }
  const size_t limit = std::min(state.data.size(), state.fail_after);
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
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  state.position = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(state.position);
  return 0;
}

int FaultyClose(void* cookie) {
  auto& state = *static_cast<FaultyStreamState*>(cookie);
  state.closed = true;
  if (state.fail_close) {
    errno = EIO;
    return -1;
  }
  return 0;
}

}  // namespace

FILE* OpenFaultyStream(FaultyStreamState& state, const char* mode) {
  const cookie_io_functions_t functions = {FaultyRead, FaultyWrite, FaultySeek, FaultyClose};
  return fopencookie(&state, mode, functions);
}

}  // namespace wadrix_test
