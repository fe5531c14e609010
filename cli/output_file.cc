#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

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

OutputFile OutputFile::Open(const char* path) {
  OutputFile output;
  int fd = -1;
  // The name may change under the run; a file gone again between two opens
  // sends it round once more.
  for (int round = 0; round < 3 && fd < 0; ++round) {
    output.path_ = path;
    fd = open(path, kOpenFlags);
    if (fd >= 0 || errno != ENOENT) break;
    // Nothing there: made now, and so removed again if it is refused. A
    // name that is a link to nothing is made where the link leads, as it
    // always was; that file's own name is the one to make it under, since
    // only an exclusive creation tells that this run made the file.
    output.path_ = WhereLinksLead(path);
    fd = open(output.path_.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
    output.created_ = fd >= 0;
    if (fd >= 0 || errno != EEXIST) break;
    // A file appeared where the name led: opened as it is, and judged.
    fd = open(output.path_.c_str(), kOpenFlags);
    if (fd < 0 && errno != ENOENT) break;
  }
  output.fd_ = KeepClearOfStandardStreams(fd);
  if (output.fd_ >= 0 && fstat(output.fd_, &output.info_) != 0) {
    // What it is cannot be told, so it cannot be judged: refused. To know
    // whether its name still leads to it, the open file is asked once more
    // by its own name in /proc, which no rename can change.
    const std::string self = "/proc/self/fd/" + std::to_string(output.fd_);
    if (stat(self.c_str(), &output.info_) != 0) output.created_ = false;
    output.Refuse();
  } else if (output.fd_ >= 0) {
    output.storage_ = ResolveOpenStorage(output.fd_, output.info_);
  }
  return output;
}

OutputFile OutputFile::Adopt(int fd) {
  OutputFile output;
  output.fd_ = fd;
  if (fd >= 0 && fstat(fd, &output.info_) != 0) {
    output.Refuse();
  } else if (fd >= 0) {
    output.storage_ = ResolveOpenStorage(fd, output.info_);
  }
  return output;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      info_(other.info_),
      storage_(other.storage_),
      created_(other.created_),
      path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    info_ = other.info_;
    storage_ = other.storage_;
    created_ = other.created_;
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
}

bool OutputFile::SharesStorageWith(const Storage& input) const {
  return SharesStorage(input, storage_);
}

bool OutputFile::IsWhereMessagesGo(FILE* messages) const {
  return wadrix::IsWhereMessagesGo(storage_, messages);
}

bool OutputFile::Empty() { return !regular() || info_.st_size == 0 || ftruncate(fd_, 0) == 0; }

void OutputFile::Refuse() {
  if (fd_ < 0) return;
  // Only the file this run made, and only while its name still leads to it:
  // a name switched to another file in between keeps that file.
  struct stat named;
  if (created_ && lstat(path_.c_str(), &named) == 0 && named.st_dev == info_.st_dev &&
      named.st_ino == info_.st_ino) {
    unlink(path_.c_str());
  }
  close(std::exchange(fd_, -1));
}

void OutputFile::CloseEmptied() {
  // A flow that loads the output without looking at the status must find
  // nothing rather than part of a flash. A FIFO or a device is left as it is.
  if (regular()) (void)!ftruncate(fd_, 0);
  close(std::exchange(fd_, -1));
}

bool OutputFile::Close() {
  const int spare = regular() ? fcntl(fd_, F_DUPFD_CLOEXEC, 3) : -1;
  const bool closed = close(std::exchange(fd_, -1)) == 0;
  if (spare >= 0 && !closed) (void)!ftruncate(spare, 0);
  if (spare >= 0) close(spare);
  return closed;
}

}  // namespace wadrix
