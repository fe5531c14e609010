// Where two sides' data lives, on arbitrary made-up nodes and loop devices
// (chains, cycles, images nested in images): every resolution ends within
// its bounds, and the judgement is symmetric, holds for a side against
// itself, and follows each loop device and filesystem that the bounds allow.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>

#include "cli/storage.h"
#include "fuzz/fuzz_check.h"

namespace {

using wadrix::SameData;
using wadrix::SharesStorage;
using wadrix::Storage;
using wadrix::StorageNode;

constexpr unsigned kLoopCount = 8;  // loop devices 7:0 to 7:7

// What the bytes say is behind each loop device.
struct Loops {
  bool attached[kLoopCount] = {};
  StorageNode backing[kLoopCount];
};

// Reads bytes one at a time; past the end, zeros.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  unsigned Next() { return at < size ? data[at++] : 0; }
};

// Device numbers from a small set, so that nodes meet often: the loop
// devices, two disks, and two character devices.
dev_t Device(unsigned byte) {
  const unsigned pick = byte % 12;
  if (pick < kLoopCount) return makedev(7, pick);
  if (pick < 10) return makedev(8, pick - kLoopCount + 1);
  return makedev(1, pick - 7);
}

StorageNode NodeFrom(Bytes& bytes) {
  static constexpr mode_t kTypes[] = {S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFIFO};
  StorageNode node;
  node.type = kTypes[bytes.Next() % 5];
  node.dev = Device(bytes.Next());
  node.ino = bytes.Next() % 4;
  node.rdev = node.type == S_IFBLK || node.type == S_IFCHR ? Device(bytes.Next()) : 0;
  return node;
}

bool Lookup(const void* context, dev_t device, StorageNode& backing) {
  const auto* loops = static_cast<const Loops*>(context);
  if (major(device) != 7 || minor(device) >= kLoopCount || !loops->attached[minor(device)]) {
    return false;
  }
  backing = loops->backing[minor(device)];
  return true;
}

bool Holds(const StorageNode* nodes, size_t count, const StorageNode& node) {
  for (size_t i = 0; i < count; ++i) {
    if (SameData(nodes[i], node)) return true;
  }
  return false;
}

StorageNode BlockDevice(dev_t device) {
  StorageNode node;
  node.type = S_IFBLK;
  node.rdev = device;
  return node;
}

void CheckResolution(const StorageNode& start, const Storage& storage, const Loops& loops) {
  FUZZ_CHECK(storage.identity_count >= 1);
  FUZZ_CHECK(storage.identity_count <= static_cast<size_t>(wadrix::kMaxStorageDepth));
  FUZZ_CHECK(storage.container_count <= wadrix::kMaxContainerNodes);
  FUZZ_CHECK(SameData(storage.identity[0], start));
  FUZZ_CHECK(SharesStorage(storage, storage));
  if (storage.cut_short) return;
  // Nothing was left out: what is behind each loop device is part of the
  // same identity or container chain, and the device under each file or
  // folder is a container.
  for (size_t i = 0; i < storage.identity_count; ++i) {
    const StorageNode& node = storage.identity[i];
    StorageNode backing;
    if (node.type == S_IFBLK && Lookup(&loops, node.rdev, backing)) {
      FUZZ_CHECK(Holds(storage.identity, storage.identity_count, backing));
    }
    if (node.type == S_IFREG || node.type == S_IFDIR) {
      FUZZ_CHECK(Holds(storage.containers, storage.container_count, BlockDevice(node.dev)));
    }
  }
  for (size_t i = 0; i < storage.container_count; ++i) {
    const StorageNode& node = storage.containers[i];
    StorageNode backing;
    if (node.type == S_IFBLK && Lookup(&loops, node.rdev, backing)) {
      FUZZ_CHECK(Holds(storage.containers, storage.container_count, backing) ||
                 Holds(storage.identity, storage.identity_count, backing));
    }
    if (node.type == S_IFREG || node.type == S_IFDIR) {
      FUZZ_CHECK(Holds(storage.containers, storage.container_count, BlockDevice(node.dev)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes{data, size};
  Loops loops;
  const unsigned attached = bytes.Next();
  for (unsigned i = 0; i < kLoopCount; ++i) {
    loops.attached[i] = (attached >> i & 1) != 0;
    loops.backing[i] = NodeFrom(bytes);
  }
  const StorageNode a = NodeFrom(bytes);
  const StorageNode b = NodeFrom(bytes);
  const Storage a_storage = wadrix::ResolveStorage(a, Lookup, &loops);
  const Storage b_storage = wadrix::ResolveStorage(b, Lookup, &loops);
  CheckResolution(a, a_storage, loops);
  CheckResolution(b, b_storage, loops);
  const bool shared = SharesStorage(a_storage, b_storage);
  FUZZ_CHECK(shared == SharesStorage(b_storage, a_storage));
  if (SameData(a, b)) FUZZ_CHECK(shared);
  // A file or folder and the block device its filesystem lies on.
  if ((a.type == S_IFREG || a.type == S_IFDIR) && SameData(b, BlockDevice(a.dev))) {
    FUZZ_CHECK(shared);
  }
  return 0;
}
