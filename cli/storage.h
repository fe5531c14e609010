// Whether two open files share storage, so that writing one would change the
// other.
#ifndef WADRIX_CLI_STORAGE_H_
#define WADRIX_CLI_STORAGE_H_

#include <sys/stat.h>

#include <cstdio>

namespace wadrix {

/// True when writing one of the two files would change the other. Either
/// may be open (a descriptor) or only named (-1).
bool SharesStorage(int a_fd, const struct stat& a, int b_fd, const struct stat& b);

/// True when `fd` (described by `info`) is the file, FIFO or pipe that
/// `messages` writes to. A character device (a terminal, /dev/null) does no
/// harm when shared.
bool IsWhereMessagesGo(int fd, const struct stat& info, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_STORAGE_H_
