#include "cli/out_of_memory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "cli/messages.h"
#include "cli/run.h"
#include "cli/storage.h"

namespace wadrix {
namespace {

// Writes `text` to standard output, past any line stdio still holds; what
// cannot be written is lost, as the run is ending. Takes no memory.
void Say(std::string_view text) {
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// Whether standard output writes into the regular file `name` names.
bool MessagesGoInto(const char* name) {
  Storage storage;
  return ResolvePathStorage(name, storage) == ResolveResult::kResolved &&
         storage.identity_count > 0 && storage.identity[0].type == S_IFREG &&
         IsWhereMessagesGo(storage, stdout);
}

// Whether the argument `text` (`length` bytes and a NUL) may name such a
// file: as a whole, after its first '=', or either of these up to its last
// '@'. So every file a run may read is looked at, and a few more.
bool MayNameWhereMessagesGo(char* text, size_t length) {
  const char* const equals = static_cast<const char*>(std::memchr(text, '=', length));
  const size_t starts[] = {0, equals != nullptr ? static_cast<size_t>(equals - text) + 1 : 0};
  for (const size_t start : starts) {
    char* const name = text + start;
    if (MessagesGoInto(name)) return true;
    char* const at = std::strrchr(name, '@');
    if (at == nullptr) continue;
    *at = '\0';
    const bool found = MessagesGoInto(name);
    *at = '@';
    if (found) return true;
  }
  return false;
}

// Whether standard output may write into a file the run reads. Before the
// files are open, only the command line tells which they are: each of its
// arguments (from /proc, read without taking memory) that may name a file is
// looked at. True when that cannot be told.
bool MessagesMayGoIntoARead() {
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) != 0) return false;
  // Only a regular file, or a block device under one, can hold a file read.
  if (!S_ISREG(out.st_mode) && !S_ISBLK(out.st_mode)) return false;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char argument[PATH_MAX + 64];
  size_t length = 0;
  char chunk[4096];
  ssize_t got = 0;
  bool found = false;
  while (!found && ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))) {
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (chunk[i] != '\0') {
        if (length < sizeof argument - 1) argument[length] = chunk[i];
        ++length;
        continue;
      }
      // An argument too long to be looked at whole may name anything.
      found = length >= sizeof argument - 1;
      if (!found) {
        argument[length] = '\0';
        found = MayNameWhereMessagesGo(argument, length);
      }
      length = 0;
    }
  }
  close(fd);
  return found || got < 0;
}

}  // namespace

void EndShortOfMemoryBeforeBanner() {
  if (!MessagesMayGoIntoARead()) {
    Say(kBanner);
    Say(kOutOfMemory);
  }
  _exit(kExitNoMemory);
}

void EndShortOfMemory() {
  Say(kOutOfMemory);
  _exit(kExitNoMemory);
}

void BannerPrinted(FILE* messages) {
  if (messages == stdout) std::set_new_handler(EndShortOfMemory);
}

}  // namespace wadrix
