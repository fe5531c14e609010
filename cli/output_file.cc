#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/input_file.h"
#include "cli/storage.h"

namespace wadrix {
namespace {

constexpr int kOpenFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;

// The folder a new file named `path` would be made in.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a link to nothing leads to (through links to links, a few
// levels deep), or `path` itself when it is no link.
std::string WhereLinksLead(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) == sizeof link) break;
    const std::string next(link, static_cast<size_t>(length));
    target = next.front() == '/' ? next : FolderOf(target) + "/" + next;
  }
  return target;
}

}  // namespace

int OpenWithMode(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

NameCheck OutputNameLeadsTo(const char* path, const Storage& input) {
  Storage named;
  if (ResolvePathStorage(path, named) == ResolveResult::kResolved) {
    return SharesStorage(input, named) ? NameCheck::kLeadsTo : NameCheck::kClear;
  }
  // A check that cannot be made refuses: only a name that leads nowhere yet
  // is judged by its folder.
  if (errno != ENOENT) return NameCheck::kCannotTell;
  if (ResolvePathStorage(FolderOf(path).c_str(), named) != ResolveResult::kResolved) {
    // A folder that is not there makes the creation fail in turn.
    return errno == ENOENT || errno == ENOTDIR ? NameCheck::kClear : NameCheck::kCannotTell;
  }
  return SharesStorage(input, named) ? NameCheck::kLeadsTo : NameCheck::kClear;
}

OutputFile OutputFile::Open(const char* path, const OutputCalls& calls) {
  OutputFile output;
  output.calls_ = calls;
  int fd = -1;
  // The name may change under the run; a file gone again between two opens
  // sends it round once more.
  for (int round = 0; round < 3 && fd < 0; ++round) {
    output.path_ = path;
    fd = calls.open(path, kOpenFlags, 0);
    if (fd >= 0 || errno != ENOENT) break;
    // Nothing there: made now, and so removed again if it is refused. A
    // name that is a link to nothing is made where the link leads, as it
    // always was; that file's own name is the one to make it under, since
    // only an exclusive creation tells that this run made the file.
    output.path_ = WhereLinksLead(path);
    fd = calls.open(output.path_.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
    output.created_ = fd >= 0;
    if (fd >= 0 || errno != EEXIST) break;
    // A file appeared where the name led: opened as it is, and judged.
    fd = calls.open(output.path_.c_str(), kOpenFlags, 0);
    if (fd < 0 && errno != ENOENT) break;
  }
  output.fd_ = KeepClearOfStandardStreams(fd);
  if (output.fd_ >= 0 && fstat(output.fd_, &output.info_) != 0) {
    // What it is cannot be told, so it cannot be judged: refused. To know
    // whether its name still leads to it, the open file is asked once more
    // by its own name in /proc, which no rename can change.
    const std::string self = "/proc/self/fd/" + std::to_string(output.fd_);
    if (stat(self.c_str(), &output.info_) != 0) output.created_ = false;
    output.Abandon();
  } else if (output.fd_ >= 0) {
    output.storage_ = ResolveOpenStorage(output.fd_, output.info_);
  }
  return output;
}

OutputFile OutputFile::Adopt(int fd, const OutputCalls& calls) {
  OutputFile output;
  output.fd_ = fd;
  output.calls_ = calls;
  output.truncated_ = true;
  if (fd >= 0 && fstat(fd, &output.info_) != 0) {
    output.truncated_ = false;
    output.Abandon();
  } else if (fd >= 0) {
    output.storage_ = ResolveOpenStorage(fd, output.info_);
  }
  return output;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spare_(std::exchange(other.spare_, -1)),
      calls_(other.calls_),
      info_(other.info_),
      storage_(other.storage_),
      created_(other.created_),
      truncated_(other.truncated_),
      path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::exchange(other.fd_, -1);
    spare_ = std::exchange(other.spare_, -1);
    calls_ = other.calls_;
    info_ = other.info_;
    storage_ = other.storage_;
    created_ = other.created_;
    truncated_ = other.truncated_;
    path_ = std::move(other.path_);
  }
  return *this;
}

bool OutputFile::SharesStorageWith(const Storage& input) const {
  return SharesStorage(input, storage_);
}

bool OutputFile::IsWhereMessagesGo(FILE* messages) const {
  return wadrix::IsWhereMessagesGo(storage_, messages);
}

bool OutputFile::Truncate() {
  truncated_ = true;
  return !regular() || info_.st_size == 0 || calls_.ftruncate(fd_, 0) == 0;
}

bool OutputFile::Commit() {
  if (!Close()) {
    Abandon();
    return false;
  }
  Release();
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return false;
  if (regular()) spare_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  return calls_.close(std::exchange(fd_, -1)) == 0;
}

void OutputFile::Release() {
  if (spare_ >= 0) close(std::exchange(spare_, -1));
}

void OutputFile::Abandon() {
  if (spare_ >= 0) {
    // Closed, and written whole or not: emptied through its second descriptor.
    (void)!calls_.ftruncate(spare_, 0);
    Release();
  }
  if (fd_ < 0) return;
  if (truncated_) {
    if (regular()) (void)!calls_.ftruncate(fd_, 0);
  } else {
    // Only the file this run made, and only while its name still leads to
    // it: a name switched to another file in between keeps that file.
    struct stat named;
    if (created_ && lstat(path_.c_str(), &named) == 0 && named.st_dev == info_.st_dev &&
        named.st_ino == info_.st_ino) {
      unlink(path_.c_str());
    }
  }
  calls_.close(std::exchange(fd_, -1));
}

JudgedOutput JudgeOutputName(const char* path, const std::vector<const Storage*>& inputs) {
  JudgedOutput judged;
  for (size_t i = 0; i < inputs.size(); ++i) {
    switch (OutputNameLeadsTo(path, *inputs[i])) {
      case NameCheck::kClear:
        break;
      case NameCheck::kLeadsTo:
        judged.refusal = OutputRefusal::kSharesAnInput;
        judged.input = i;
        return judged;
      case NameCheck::kCannotTell:
        judged.refusal = OutputRefusal::kCannotOpen;
        return judged;
    }
  }
  return judged;
}

JudgedOutput OpenJudgedOutput(const char* path, const std::vector<const Storage*>& inputs,
                              FILE* messages, const OutputCalls& calls) {
  JudgedOutput judged = OpenJudgedOutputUnemptied(path, inputs, messages, calls);
  if (judged.refusal == OutputRefusal::kNone && !judged.file.Truncate()) {
    judged.file.Abandon();
    judged.refusal = OutputRefusal::kCannotOpen;
  }
  return judged;
}

JudgedOutput OpenJudgedOutputUnemptied(const char* path, const std::vector<const Storage*>& inputs,
                                       FILE* messages, const OutputCalls& calls) {
  JudgedOutput judged = JudgeOutputName(path, inputs);
  if (judged.refusal != OutputRefusal::kNone) return judged;
  OutputFile output = OutputFile::Open(path, calls);
  if (!output.is_open()) {
    judged.refusal = OutputRefusal::kCannotOpen;
    return judged;
  }
  for (size_t i = 0; i < inputs.size() && judged.refusal == OutputRefusal::kNone; ++i) {
    if (output.SharesStorageWith(*inputs[i])) {
      judged.refusal = OutputRefusal::kSharesAnInput;
      judged.input = i;
    }
  }
  if (judged.refusal == OutputRefusal::kNone && output.IsWhereMessagesGo(messages)) {
    judged.refusal = OutputRefusal::kIsWhereMessagesGo;
  }
  // Refused, it is abandoned as it was: untouched.
  if (judged.refusal == OutputRefusal::kNone) judged.file = std::move(output);
  return judged;
}

}  // namespace wadrix
