// Where a file's data lives, so that the program never writes into the storage
// that holds its input.
//
// A side (the input, the output, standard output) is one node: what stat says
// of one object. Its *identity* is every node that is the very same data: the
// node itself and, for a loop device, the file or device behind it, and so on
// down. Its *containers* are the storage its identity lives in: for a file or
// folder on a filesystem, the block device that holds the filesystem, that
// device's identity (a loop device stands for its backing file), and that
// one's containers in turn. Two sides share storage when the identity of one
// meets the identity or the containers of the other: writing either changes
// the other. Two files on one filesystem share a container, not storage.
//
// The resolution itself is pure: what is behind a block device comes from a
// lookup that the caller gives, which the system part (storage_linux.cc)
// answers from the loop driver and /sys, and tests answer from a table.
#ifndef WADRIX_CLI_STORAGE_H_
#define WADRIX_CLI_STORAGE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace wadrix {

/// One object as stat sees it.
struct StorageNode {
  mode_t type = 0;  // the S_IFMT bits of st_mode
  dev_t dev = 0;    // st_dev: the filesystem it lives on
  ino_t ino = 0;    // st_ino
  dev_t rdev = 0;   // st_rdev: the device a device node stands for
};

/// The node for what `info` describes.
StorageNode NodeFromStat(const struct stat& info);

/// Whether two nodes are the same data: device nodes of one type by the
/// device they stand for (a second node made with mknod reaches the same
/// device), everything else (files, folders, FIFOs, pipes) by device and inode.
bool SameData(const StorageNode& a, const StorageNode& b);

/// How far a resolution follows loop devices over loop devices, and
/// filesystems inside images on filesystems. Real stacks are two or three deep.
inline constexpr int kMaxStorageDepth = 8;
/// Room for the containers of one side: one chain of at most kMaxStorageDepth
/// nodes for each of kMaxStorageDepth levels.
inline constexpr size_t kMaxContainerNodes = size_t{kMaxStorageDepth} * kMaxStorageDepth;

/// Where one side's data lives.
struct Storage {
  StorageNode identity[kMaxStorageDepth];
  size_t identity_count = 0;
  StorageNode containers[kMaxContainerNodes];
  size_t container_count = 0;
  /// The stack went deeper than kMaxStorageDepth (or a lookup never ended);
  /// the nodes found up to there are kept.
  bool cut_short = false;
};

/// What is behind the block device numbered `device`: fills `backing` and
/// returns true when it is a loop device over a file or device; false when it
/// is not a loop device, has nothing behind it, or that cannot be told.
using BackingLookup = bool (*)(const void* context, dev_t device, StorageNode& backing);

/// Resolves the identity and containers of `start`, asking `lookup` (with
/// `context`) what is behind each block device met on the way.
Storage ResolveStorage(const StorageNode& start, BackingLookup lookup, const void* context);

/// Whether writing one side can change the data of the other.
bool SharesStorage(const Storage& a, const Storage& b);

/// How resolving a real file went.
enum class ResolveResult {
  kResolved,
  kNotFound,  // the path or descriptor could not be looked at (errno says why)
};

/// Resolves an open descriptor whose stat is `info`. A loop device open here
/// is asked directly what it is over; every other block device met on the way
/// through /sys, and where that tells nothing, is taken as it is.
Storage ResolveOpenStorage(int fd, const struct stat& info);

/// ResolveOpenStorage after looking at `fd` with fstat.
ResolveResult ResolveDescriptorStorage(int fd, Storage& storage);

/// True when `side` shares storage with the file, FIFO or pipe that
/// `messages` writes to. A character device (a terminal, /dev/null) does no
/// harm when shared.
bool IsWhereMessagesGo(const Storage& side, FILE* messages);

/// Resolves what `path` names (following links) without opening it: for an
/// output not created yet, its folder can be judged so.
ResolveResult ResolvePathStorage(const char* path, Storage& storage);

}  // namespace wadrix

#endif  // WADRIX_CLI_STORAGE_H_
