/*
 * Opens an input read-only and non-blocking, so a FIFO without a writer cannot hang the open. It
 * then moves the descriptor above 2, refuses a directory, restores blocking reads and wraps the
 * descriptor in a stream. MeasureInput seeks to the end and sorts the 64-bit position into the
 * 32-bit outcomes.
 */
#include "cli/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wadrix {

int KeepClearOfStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // The copy takes the lowest free number from 3 up. The original is closed either way, so a
  // failure leaves nothing open.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

OpenedInput OpenInput(const char* path) {
  OpenedInput opened;
  const int fd = KeepClearOfStandardStreams(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) opened.result = OpenResult::kTooManyOpenFiles;
    return opened;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &opened.info) != 0 || S_ISDIR(opened.info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return opened;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    // The one way fdopen fails on a descriptor that is open for reading.
    opened.result = errno == ENOMEM ? OpenResult::kNoMemory : OpenResult::kCannotOpen;
    close(fd);
    return opened;
  }
  opened.file.reset(file);
  opened.result = OpenResult::kOpened;
  opened.storage = ResolveOpenStorage(fd, opened.info);
  return opened;
}

MeasuredSize MeasureInput(FILE* input) {
  constexpr off_t kFirstUnreachable32BitEnd = 0xFFFFFFFF;
  const bool at_end = fseeko(input, 0, SEEK_END) == 0;
  const off_t measured = at_end ? ftello(input) : -1;
  // Example: an end of 0x80000000 passes this check but exceeds INT32_MAX, so it is kCannotTell.
  if (!at_end || measured >= kFirstUnreachable32BitEnd) return {MeasureResult::kCannotSeekEnd, 0};
  if (measured < 0 || measured > INT32_MAX) return {MeasureResult::kCannotTell, 0};
  return {MeasureResult::kMeasured, static_cast<int32_t>(measured)};
}

}  // namespace wadrix
