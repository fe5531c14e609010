// The built program against outputs that share storage with the input
// through loop devices and filesystem images: the image or a second loop
// device behind the input's filesystem, a second loop device over the input's
// image. Each is refused before anything is written. These need root, losetup,
// mkfs.ext4 and mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"

namespace {

using wadrix_test::AttachLoop;
using wadrix_test::kBanner;
using wadrix_test::kSameFile;
using wadrix_test::ProgramRun;
using wadrix_test::RandomBytes;
using wadrix_test::ReadFile;
using wadrix_test::RunProgram;
using wadrix_test::ShellOnExit;
using wadrix_test::TempDir;
using wadrix_test::WriteFile;

void ExpectRefused(const ProgramRun& run) {
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, kBanner + std::string(kSameFile));
  EXPECT_EQ(run.err, "");
}

class SharedStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
      GTEST_SKIP() << "a wrapper such as valgrind warns about the loop device's ioctl";
    }
    if (geteuid() != 0) WADRIX_SKIP_OR_FAIL("loop devices and mounts need root");
    if (std::system("command -v losetup >/dev/null 2>&1") != 0) {
      WADRIX_SKIP_OR_FAIL("losetup is not installed");
    }
  }

  TempDir dir_;
};

// The image whose filesystem holds the input, and a second loop device over
// that image: writing either would overwrite the filesystem being read.
TEST_F(SharedStorageTest, RefusesTheImageThatHoldsTheInputsFilesystem) {
  const std::string image = dir_ / "fs.img";
  const std::string mounted = dir_ / "mnt";
  ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
  WriteFile(image, "");
  ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
  // Every table written now, so that nothing changes the image in the
  // background while it is compared.
  if (std::system(
          ("mkfs.ext4 -qF -E lazy_itable_init=0,lazy_journal_init=0 " + image + " >/dev/null 2>&1")
              .c_str()) != 0) {
    WADRIX_SKIP_OR_FAIL("mkfs.ext4 cannot make a filesystem here");
  }
  const std::string loop = AttachLoop(image);
  if (loop.empty()) WADRIX_SKIP_OR_FAIL("cannot attach a loop device here");
  ShellOnExit detach("losetup -d " + loop);
  // noatime: reading the input must not change the filesystem either.
  if (std::system(("mount -o noatime " + loop + " " + mounted + " 2>/dev/null").c_str()) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot mount a filesystem here");
  }
  ShellOnExit unmount("umount " + mounted);
  const std::string second_loop = AttachLoop(image);
  if (second_loop.empty()) WADRIX_SKIP_OR_FAIL("cannot attach a second loop device here");
  ShellOnExit detach_second("losetup -d " + second_loop);

  const std::string input = mounted + "/fw.bin";
  const std::string bytes = RandomBytes(4096, 21);
  WriteFile(input, bytes);
  sync();
  const std::string image_bytes = ReadFile(image);
  for (const std::string& output : {image, second_loop}) {
    SCOPED_TRACE("output " + output);
    ExpectRefused(RunProgram({input, output}));
    EXPECT_EQ(ReadFile(input), bytes);
    sync();
    EXPECT_TRUE(ReadFile(image) == image_bytes) << "the image changed";
  }
  // The other way round: a dump into the filesystem would change the image
  // or device being read. The folder the new output would be made in is
  // judged first, and nothing is made there.
  for (const std::string& source : {image, second_loop}) {
    SCOPED_TRACE("input " + source);
    const std::string output = mounted + "/out.ik";
    ExpectRefused(RunProgram({source, output, "1048576", "65536"}));
    EXPECT_FALSE(wadrix_test::Exists(output));
  }
  EXPECT_EQ(ReadFile(input), bytes);
}

// Two loop devices over one image are one storage, either way round.
TEST_F(SharedStorageTest, RefusesASecondLoopDeviceOverTheInputsImage) {
  const std::string image = dir_ / "disk.img";
  const std::string bytes = RandomBytes(2 << 20, 22);
  WriteFile(image, bytes);
  const std::string first = AttachLoop(image);
  if (first.empty()) WADRIX_SKIP_OR_FAIL("cannot attach a loop device here");
  ShellOnExit detach_first("losetup -d " + first);
  const std::string second = AttachLoop(image);
  if (second.empty()) WADRIX_SKIP_OR_FAIL("cannot attach a second loop device here");
  ShellOnExit detach_second("losetup -d " + second);
  const std::vector<std::vector<std::string>> cases = {{first, second, "1048576", "65536"},
                                                       {second, first}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ExpectRefused(RunProgram(args));
    EXPECT_TRUE(ReadFile(image) == bytes) << "the image changed";
  }
}

}  // namespace
