// Runs of the built program on device nodes and loop devices, which need
// root: where they cannot be made, the tests skip, or fail where the run
// requires them (WADRIX_REQUIRE_PRIVILEGED).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli_fixture.h"

namespace wadrix_test {
namespace {

// Runs on device nodes.
class DeviceTest : public CliTest {};

// A second device node for the input's device reaches the same data.
TEST_F(DeviceTest, RefusesASecondNodeForTheInputsCharacterDevice) {
  struct stat zero {};
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::string zero_alias = dir_ / "zero";
  const std::string null_alias = dir_ / "null";
  if (mknod(zero_alias.c_str(), S_IFCHR | 0666, zero.st_rdev) != 0 ||
      mknod(null_alias.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot make device nodes here: " << std::strerror(errno));
  }
  EXPECT_RUN(RunProgram({"/dev/zero", zero_alias}), 3, kSameFile);
  EXPECT_RUN(RunProgram({zero_alias, "/dev/zero"}), 3, kSameFile);
  // Another device is another file.
  EXPECT_RUN(RunProgram({"/dev/zero", null_alias}), 0, Report(0, 0, 0, 0, 0) + kConverted);
}

// A loop device over a file, the file itself, and a second block node for
// the device.
TEST_F(DeviceTest, RefusesASecondNodeForTheInputsBlockDevice) {
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper such as valgrind warns about the loop device's ioctl";
  }
  const std::string backing = Input("backing.bin", RandomBytes(64 * 1024, 15));
  const std::string loop = AttachLoop(backing);
  struct stat info {};
  if (loop.empty() || stat(loop.c_str(), &info) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot attach a loop device here (needs root and losetup)");
  }
  ShellOnExit detach("losetup -d " + loop);
  // The loop device stands for the file behind it, either way round.
  EXPECT_RUN(RunProgram({loop, backing}), 3, kSameFile);
  EXPECT_RUN(RunProgram({backing, loop}), 3, kSameFile);
  const std::string alias = dir_ / "loop-alias";
  if (mknod(alias.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot make device nodes here: " << std::strerror(errno));
  }
  EXPECT_RUN(RunProgram({loop, alias}), 3, kSameFile);
}

// A block device and a file on the filesystem it holds: writing either
// changes the other.
TEST_F(DeviceTest, RefusesTheBlockDeviceThatHoldsTheInputOrTheOutput) {
  if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper such as valgrind warns about the loop device's ioctl";
  }
  const std::string image = dir_ / "fs.img";
  const std::string mounted = dir_ / "mnt";
  ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
  WriteFile(image, "");
  ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
  const bool made = std::system(("mkfs.ext4 -q " + image + " 2>/dev/null").c_str()) == 0;
  const std::string loop = made ? AttachLoop(image) : "";
  if (loop.empty()) WADRIX_SKIP_OR_FAIL("cannot make a filesystem on a loop device here");
  ShellOnExit detach("losetup -d " + loop);
  if (std::system(("mount " + loop + " " + mounted + " 2>/dev/null").c_str()) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot mount a filesystem here");
  }
  ShellOnExit unmount("umount " + mounted);
  const std::string in = dir_ / "mnt/in.bin";
  const std::string bytes = RandomBytes(4096, 19);
  WriteFile(in, bytes);
  EXPECT_RUN(RunProgram({in, loop}), 3, kSameFile);
  EXPECT_RUN(RunProgram({loop, dir_ / "mnt/out.ik"}), 3, kSameFile);
  // The folder the new output would be made in lies on the input: judged
  // before anything is made there.
  EXPECT_FALSE(Exists(dir_ / "mnt/out.ik"));
  EXPECT_TRUE(FileHolds(in, bytes));
}

}  // namespace
}  // namespace wadrix_test
