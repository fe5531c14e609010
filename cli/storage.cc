#include "cli/storage.h"

#include <linux/loop.h>
#include <sys/ioctl.h>

namespace wadrix {
namespace {

bool IsDevice(const struct stat& info) { return S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode); }

bool SameData(const struct stat& a, const struct stat& b) {
  if (IsDevice(a) && IsDevice(b)) {
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
  }
  if ((S_ISBLK(a.st_mode) && a.st_rdev == b.st_dev) ||
      (S_ISBLK(b.st_mode) && b.st_rdev == a.st_dev)) {
    return true;
  }
  return !IsDevice(a) && !IsDevice(b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsLoopOver(int device_fd, const struct stat& device, const struct stat& file) {
  struct loop_info64 loop {};
  return device_fd >= 0 && S_ISBLK(device.st_mode) && S_ISREG(file.st_mode) &&
         ioctl(device_fd, LOOP_GET_STATUS64, &loop) == 0 && loop.lo_device == file.st_dev &&
         loop.lo_inode == file.st_ino;
}

}  // namespace

bool SharesStorage(int a_fd, const struct stat& a, int b_fd, const struct stat& b) {
  return SameData(a, b) || IsLoopOver(a_fd, a, b) || IsLoopOver(b_fd, b, a);
}

bool IsWhereMessagesGo(int fd, const struct stat& info, FILE* messages) {
  const int messages_fd = fileno(messages);
  struct stat messages_info;
  return messages_fd >= 0 && fstat(messages_fd, &messages_info) == 0 &&
         !S_ISCHR(messages_info.st_mode) && SharesStorage(fd, info, messages_fd, messages_info);
}

}  // namespace wadrix
