// What the system says is behind a block device: the loop driver for a loop
// device the program has open, /sys for any other.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "cli/storage.h"

namespace wadrix {
namespace {

// A block device the program has open, which can be asked directly.
struct OpenDevice {
  int fd = -1;
  dev_t rdev = 0;
};

// What the loop driver reports of the file or device behind a loop device:
// it can back onto nothing else.
bool BackingFromLoopDriver(int fd, StorageNode& backing) {
  struct loop_info64 loop {};
  if (ioctl(fd, LOOP_GET_STATUS64, &loop) != 0) return false;
  backing.type = loop.lo_rdevice != 0 ? S_IFBLK : S_IFREG;
  backing.dev = static_cast<dev_t>(loop.lo_device);
  backing.ino = static_cast<ino_t>(loop.lo_inode);
  backing.rdev = static_cast<dev_t>(loop.lo_rdevice);
  return true;
}

// /sys names the backing file of a loop device; the file found at that name
// now is taken for it. A device that is no loop device, a loop device with
// nothing behind it, and a backing file since deleted (its name then ends in
// " (deleted)", which names nothing) all give nothing.
bool BackingFromSys(dev_t device, StorageNode& backing) {
  char sys_path[96];
  std::snprintf(sys_path, sizeof sys_path, "/sys/dev/block/%u:%u/loop/backing_file", major(device),
                minor(device));
  const int fd = open(sys_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[PATH_MAX + 1];
  const ssize_t length = read(fd, name, sizeof name - 1);
  close(fd);
  if (length <= 0) return false;
  size_t end = static_cast<size_t>(length);
  if (name[end - 1] == '\n') --end;
  name[end] = '\0';
  struct stat info;
  if (end == 0 || stat(name, &info) != 0) return false;
  backing = NodeFromStat(info);
  return true;
}

bool SystemBacking(const void* context, dev_t device, StorageNode& backing) {
  const auto* open_device = static_cast<const OpenDevice*>(context);
  if (open_device != nullptr && open_device->fd >= 0 && open_device->rdev == device &&
      BackingFromLoopDriver(open_device->fd, backing)) {
    return true;
  }
  return BackingFromSys(device, backing);
}

}  // namespace

Storage ResolveOpenStorage(int fd, const struct stat& info) {
  OpenDevice open_device;
  // Only a block device is asked: an ioctl on anything else means nothing to
  // the loop driver, and some checkers flag it.
  if (S_ISBLK(info.st_mode)) {
    open_device.fd = fd;
    open_device.rdev = info.st_rdev;
  }
  return ResolveStorage(NodeFromStat(info), SystemBacking, &open_device);
}

ResolveResult ResolveDescriptorStorage(int fd, Storage& storage) {
  struct stat info;
  if (fstat(fd, &info) != 0) return ResolveResult::kNotFound;
  storage = ResolveOpenStorage(fd, info);
  return ResolveResult::kResolved;
}

ResolveResult ResolvePathStorage(const char* path, Storage& storage) {
  struct stat info;
  if (stat(path, &info) != 0) return ResolveResult::kNotFound;
  storage = ResolveStorage(NodeFromStat(info), SystemBacking, nullptr);
  return ResolveResult::kResolved;
}

bool IsWhereMessagesGo(const Storage& side, FILE* messages) {
  const int fd = fileno(messages);
  struct stat info;
  return fd >= 0 && fstat(fd, &info) == 0 && !S_ISCHR(info.st_mode) &&
         SharesStorage(side, ResolveOpenStorage(fd, info));
}

}  // namespace wadrix
