#include "cli/storage.h"

namespace wadrix {
namespace {

bool IsDevice(mode_t type) { return type == S_IFBLK || type == S_IFCHR; }

// Files and folders are the nodes whose data a filesystem holds: writing
// them writes the device under that filesystem. A FIFO or a device node on
// a filesystem keeps its data elsewhere.
bool LivesOnFilesystem(mode_t type) { return type == S_IFREG || type == S_IFDIR; }

bool Contains(const StorageNode* nodes, size_t count, const StorageNode& node) {
  for (size_t i = 0; i < count; ++i) {
    if (SameData(nodes[i], node)) return true;
  }
  return false;
}

// Appends `node` and what lies behind it, loop device after loop device, to
// `nodes` (at most `capacity`), leaving out what is there already: a chain
// that comes back to itself ends there.
void AddChain(StorageNode node, StorageNode* nodes, size_t& count, size_t capacity,
              BackingLookup lookup, const void* context, bool& cut_short) {
  for (int depth = 0; depth < kMaxStorageDepth; ++depth) {
    if (Contains(nodes, count, node)) return;
    if (count == capacity) {
      cut_short = true;
      return;
    }
    nodes[count++] = node;
    StorageNode backing;
    if (node.type != S_IFBLK || !lookup(context, node.rdev, backing)) return;
    node = backing;
  }
  cut_short = true;
}

// Appends to the containers the device under each node of `nodes` that lives
// on a filesystem, with that device's chain.
void AddContainersOf(const StorageNode* nodes, size_t begin, size_t end, BackingLookup lookup,
                     const void* context, Storage& storage) {
  for (size_t i = begin; i < end; ++i) {
    if (!LivesOnFilesystem(nodes[i].type)) continue;
    StorageNode device;
    device.type = S_IFBLK;
    device.rdev = nodes[i].dev;
    AddChain(device, storage.containers, storage.container_count, kMaxContainerNodes, lookup,
             context, storage.cut_short);
  }
}

bool AnyIn(const StorageNode* nodes, size_t count, const StorageNode* others, size_t other_count) {
  for (size_t i = 0; i < count; ++i) {
    if (Contains(others, other_count, nodes[i])) return true;
  }
  return false;
}

// Whether a's identity meets b's identity or containers.
bool IdentityMeets(const Storage& a, const Storage& b) {
  return AnyIn(a.identity, a.identity_count, b.identity, b.identity_count) ||
         AnyIn(a.identity, a.identity_count, b.containers, b.container_count);
}

}  // namespace

StorageNode NodeFromStat(const struct stat& info) {
  StorageNode node;
  node.type = info.st_mode & S_IFMT;
  node.dev = info.st_dev;
  node.ino = info.st_ino;
  node.rdev = info.st_rdev;
  return node;
}

bool SameData(const StorageNode& a, const StorageNode& b) {
  if (IsDevice(a.type) || IsDevice(b.type)) return a.type == b.type && a.rdev == b.rdev;
  return a.dev == b.dev && a.ino == b.ino;
}

Storage ResolveStorage(const StorageNode& start, BackingLookup lookup, const void* context) {
  Storage storage;
  AddChain(start, storage.identity, storage.identity_count, kMaxStorageDepth, lookup, context,
           storage.cut_short);
  // Level by level: the devices under the identity, then the devices under
  // the files those stand for, and so on.
  AddContainersOf(storage.identity, 0, storage.identity_count, lookup, context, storage);
  size_t level_begin = 0;
  for (int level = 1; level < kMaxStorageDepth && level_begin < storage.container_count; ++level) {
    const size_t level_end = storage.container_count;
    AddContainersOf(storage.containers, level_begin, level_end, lookup, context, storage);
    level_begin = level_end;
  }
  // A last level that still stands on a filesystem was not followed.
  for (size_t i = level_begin; i < storage.container_count; ++i) {
    if (LivesOnFilesystem(storage.containers[i].type)) storage.cut_short = true;
  }
  return storage;
}

bool SharesStorage(const Storage& a, const Storage& b) {
  return IdentityMeets(a, b) || IdentityMeets(b, a);
}

}  // namespace wadrix
