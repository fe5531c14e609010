// Which sides share storage, judged on made-up stat values and loop devices,
// so that every stack of loop devices and filesystem images can be tried
// without root.
#include "cli/storage.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace {

using wadrix::ResolveStorage;
using wadrix::SharesStorage;
using wadrix::Storage;
using wadrix::StorageNode;

// Device numbers are only compared. kDevFolder is the dev of the device nodes themselves, which
// differs from the rdev they name.
const dev_t kDevFolder = makedev(0, 5);  // where device nodes live
const dev_t kPipes = makedev(0, 12);
const dev_t kDisk = makedev(8, 1);
const dev_t kOtherDisk = makedev(8, 2);
// These count as loop devices only because the Loops lists name them; FakeBacking looks at list
// entries, not at the major number.
const dev_t kLoop0 = makedev(7, 0);
const dev_t kLoop1 = makedev(7, 1);
const dev_t kLoop2 = makedev(7, 2);

// Fills only the four fields these tests set; every other StorageNode field keeps its default.
StorageNode Node(mode_t type, dev_t dev, ino_t ino, dev_t rdev) {
  StorageNode node;
  node.type = type;
  node.dev = dev;
  node.ino = ino;
  node.rdev = rdev;
  return node;
}
// Files and folders have an rdev of 0, and their dev is the filesystem holding them, which here
// may be a loop device.
StorageNode File(dev_t dev, ino_t ino) { return Node(S_IFREG, dev, ino, 0); }
StorageNode Folder(dev_t dev, ino_t ino) { return Node(S_IFDIR, dev, ino, 0); }
// Every pipe has kPipes as its dev, so two pipes differ only by inode number.
StorageNode Pipe(ino_t ino) { return Node(S_IFIFO, kPipes, ino, 0); }
// A device node, `ino` telling one node for a device from another.
StorageNode Block(dev_t device, ino_t ino = 100) { return Node(S_IFBLK, kDevFolder, ino, device); }
// The default inode of 200 keeps a character node distinct from a block node's default of 100.
StorageNode Char(dev_t device, ino_t ino = 200) { return Node(S_IFCHR, kDevFolder, ino, device); }

// A loop device and the node behind it.
struct Loop {
  dev_t device;
  StorageNode backing;
};
using Loops = std::vector<Loop>;

// The lookup passed to ResolveStorage, with `context` pointing at a Loops list. For a listed
// device it fills `backing` and returns true; for any other device it returns false, and the chain
// stops at that device.
bool FakeBacking(const void* context, dev_t device, StorageNode& backing) {
  for (const Loop& loop : *static_cast<const Loops*>(context)) {
    if (loop.device == device) {
      backing = loop.backing;
      return true;
    }
  }
  return false;
}

// Resolves `node` with `loops` as the only loop devices the lookup knows.
Storage Resolve(const StorageNode& node, const Loops& loops) {
  return ResolveStorage(node, FakeBacking, &loops);
}

TEST(StorageTest, TellsWhichSidesShareStorage) {
  const StorageNode image = File(kDisk, 12);  // an image file on the disk
  const StorageNode other_image = File(kDisk, 13);
  // Loop devices 0 and 1 over the image, 2 over the other image.
  const Loops over_image = {{kLoop0, image}, {kLoop1, image}, {kLoop2, other_image}};
  // Loop 0 over an image on the filesystem in loop 1, which is over the image.
  const Loops nested = {{kLoop0, File(kLoop1, 30)}, {kLoop1, image}};
  // Loop 2 over loop 1 over the image.
  const Loops stacked = {{kLoop2, Block(kLoop1, 101)}, {kLoop1, image}};
  struct Case {
    const char* name;
    Loops loops;
    StorageNode a;
    StorageNode b;
    bool shared;
  };
  // In `nested`, File(kLoop0, 20) reaches the image through File(kLoop1, 30), which lies on loop
  // 1, which lies over the image.
  const Case cases[] = {
      {"one file by two names", {}, File(kDisk, 12), File(kDisk, 12), true},
      {"two files on one filesystem", {}, File(kDisk, 12), File(kDisk, 13), false},
      {"one inode number on two filesystems", {}, File(kDisk, 12), File(kOtherDisk, 12), false},
      {"a block device and a file on it", {}, Block(kDisk), File(kDisk, 12), true},
      {"a block device and a folder on it", {}, Block(kLoop0), Folder(kLoop0, 2), true},
      {"a block device and a file on another", {}, Block(kOtherDisk), File(kDisk, 12), false},
      {"two nodes for one block device", {}, Block(kDisk, 100), Block(kDisk, 101), true},
      {"a loop device and its backing file", over_image, Block(kLoop0), image, true},
      {"a loop device and its file's inode on another device", over_image, Block(kLoop0),
       File(kOtherDisk, 12), false},
      {"a loop device and another file on its file's device", over_image, Block(kLoop0),
       File(kDisk, 14), false},
      {"two loop devices over one file", over_image, Block(kLoop0), Block(kLoop1), true},
      {"two loop devices over two files", over_image, Block(kLoop0), Block(kLoop2), false},
      {"a file in an image and a second loop device over the image", over_image, File(kLoop0, 20),
       Block(kLoop1), true},
      {"a file in an image and the image", over_image, File(kLoop0, 20), image, true},
      {"a file in an image and the disk under the image", over_image, File(kLoop0, 20),
       Block(kDisk), true},
      {"a file in an image and a file beside the image", over_image, File(kLoop0, 20), other_image,
       false},
      {"two files in one image", over_image, File(kLoop0, 20), File(kLoop0, 21), false},
      {"a file in an image and a file in another image", over_image, File(kLoop0, 20),
       File(kLoop2, 20), false},
      {"a file two images down and the outer image", nested, File(kLoop0, 20), image, true},
      {"a loop device over a loop device over a file", stacked, Block(kLoop2), image, true},
      {"a character device by two nodes",
       {},
       Char(makedev(1, 5), 200),
       Node(S_IFCHR, kDisk, 99, makedev(1, 5)),
       true},
      {"two character devices", {}, Char(makedev(1, 5)), Char(makedev(1, 3)), false},
      {"a character and a block device of one number", {}, Char(kDisk), Block(kDisk), false},
      {"a file and a character device of its device's number",
       {},
       File(makedev(1, 5), 12),
       Char(makedev(1, 5)),
       false},
      {"one pipe", {}, Pipe(7), Pipe(7), true},
      {"two pipes", {}, Pipe(7), Pipe(8), false},
  };
  // Each pair is checked in both orders, and no chain here is long enough to be cut short.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Storage a = Resolve(c.a, c.loops);
    const Storage b = Resolve(c.b, c.loops);
    EXPECT_EQ(SharesStorage(a, b), c.shared);
    EXPECT_EQ(SharesStorage(b, a), c.shared);
    EXPECT_FALSE(a.cut_short);
    EXPECT_FALSE(b.cut_short);
  }
}

TEST(StorageTest, StopsAtTheDepthBound) {
  const StorageNode image = File(kDisk, 12);
  {
    SCOPED_TRACE("20 loop devices, each over the next");
    Loops loops;
    // Loop i is over the block node of loop i + 1, so the walk goes on past the bound; the count
    // stops at kMaxStorageDepth and cut_short is set.
    for (unsigned i = 0; i < 20; ++i) loops.push_back({makedev(7, i), Block(makedev(7, i + 1))});
    const Storage storage = Resolve(Block(makedev(7, 0)), loops);
    EXPECT_EQ(storage.identity_count, size_t{wadrix::kMaxStorageDepth});
    EXPECT_TRUE(storage.cut_short);
  }
  {
    SCOPED_TRACE("two loop devices over each other");
    // A cycle of two loop devices yields two identities and is not marked as cut short.
    const Loops loops = {{kLoop0, Block(kLoop1)}, {kLoop1, Block(kLoop0)}};
    const Storage storage = Resolve(Block(kLoop0), loops);
    EXPECT_EQ(storage.identity_count, 2u);
    EXPECT_FALSE(storage.cut_short);
  }
  {
    SCOPED_TRACE("images nested 20 deep");
    // The filesystem in loop device i is in an image on the one in loop i + 1.
    Loops loops;
    for (unsigned i = 0; i < 20; ++i) {
      // Loop 19 is over an image on kDisk; each other loop i is over an image on the filesystem in
      // loop i + 1.
      loops.push_back({makedev(7, i), File(i == 19 ? kDisk : makedev(7, i + 1), 30 + i)});
    }
    const Storage storage = Resolve(File(makedev(7, 0), 20), loops);
    EXPECT_TRUE(storage.cut_short);
    EXPECT_LE(storage.container_count, wadrix::kMaxContainerNodes);
    // The images within the bound are still found.
    EXPECT_TRUE(SharesStorage(storage, Resolve(loops[4].backing, loops)));
    EXPECT_FALSE(SharesStorage(storage, Resolve(File(makedev(7, 5), 99), loops)));
  }
  {
    SCOPED_TRACE("a file four images down");
    const Loops loops = {{kLoop0, File(kLoop1, 30)},
                         {kLoop1, File(kLoop2, 31)},
                         {kLoop2, File(makedev(7, 3), 32)},
                         {makedev(7, 3), image}};
    // Four images down stays within the bound, so both the outermost image and the disk under it
    // are found.
    const Storage storage = Resolve(File(kLoop0, 20), loops);
    EXPECT_FALSE(storage.cut_short);
    EXPECT_TRUE(SharesStorage(storage, Resolve(image, loops)));
    EXPECT_TRUE(SharesStorage(storage, Resolve(Block(kDisk), loops)));
  }
}

}  // namespace
