// --to-binary writes its output in place, as the conversion does: what the
// file is besides its bytes (its group, ACL, extended attributes, a bind
// mount over it) stays as it was, and an immutable or append-only file is
// refused before anything is written. These need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/cli_fixture.h"

namespace {

using wadrix_test::kBanner;
using wadrix_test::kCreateOutput;
using wadrix_test::ReadFile;
using wadrix_test::RunProgram;
using wadrix_test::ShellOnExit;
using wadrix_test::TempDir;
using wadrix_test::WriteFile;

constexpr char kDump[] = "@0 04030201\r\n@1 08070605\r\n";
constexpr char kImage[] = "\x01\x02\x03\x04\x05\x06\x07\x08";

// An access ACL as the kernel stores it: the owner rw, the user nobody rw,
// the group r, a mask of rw, others r.
std::string NobodyMayWriteAcl() {
  struct Entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, UINT32_MAX},
                           {0x02, 6, 65534},
                           {0x04, 4, UINT32_MAX},
                           {0x10, 6, UINT32_MAX},
                           {0x20, 4, UINT32_MAX}};
  const uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
}

class OutputMetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WADRIX_TEST_WRAPPER") != nullptr) {
      GTEST_SKIP() << "these judge the file, not the program's memory";
    }
    if (geteuid() != 0) WADRIX_SKIP_OR_FAIL("groups, ACLs, mounts and file flags need root");
    dump_ = dir_ / "d.ik";
    WriteFile(dump_, kDump);
  }

  TempDir dir_;
  std::string dump_;
};

TEST_F(OutputMetadataTest, KeepsTheGroupAclAndExtendedAttributesOfTheOutput) {
  const std::string out = dir_ / "out.bin";
  WriteFile(out, "old contents");
  ASSERT_EQ(chown(out.c_str(), 0, 65534), 0);
  const std::string acl = NobodyMayWriteAcl();
  if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(out.c_str(), "user.wadrix", "kept", 4, 0) != 0) {
    WADRIX_SKIP_OR_FAIL("this filesystem takes no ACL or user attribute");
  }
  struct stat before {};
  ASSERT_EQ(stat(out.c_str(), &before), 0);
  const wadrix_test::ProgramRun run = RunProgram({"--to-binary", dump_, out});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(out), std::string(kImage, 8));
  struct stat after {};
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_gid, 65534u);
  // The ACL's mask shows as the group bits: rw, not widened or narrowed.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(Attribute(out, "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(out, "user.wadrix"), "kept");
}

TEST_F(OutputMetadataTest, WritesThroughABindMountOverTheOutput) {
  const std::string out = dir_ / "out.bin";
  const std::string source = dir_ / "source.bin";
  WriteFile(out, "mount point");
  WriteFile(source, "old contents");
  if (std::system(("mount --bind " + source + " " + out + " 2>/dev/null").c_str()) != 0) {
    WADRIX_SKIP_OR_FAIL("cannot bind-mount here");
  }
  ShellOnExit unmount("umount " + out);
  const wadrix_test::ProgramRun run = RunProgram({"--to-binary", dump_, out});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(source), std::string(kImage, 8));
}

// An immutable or append-only output cannot be opened to be written over:
// refused before anything is written, and left as it was.
TEST_F(OutputMetadataTest, RefusesAnImmutableOrAppendOnlyOutput) {
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
    const std::string out = dir_ / "flagged.bin";
    WriteFile(out, "old contents");
    const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      close(fd);
      WADRIX_SKIP_OR_FAIL("this filesystem has no file flags");
    }
    const int with_flag = flags | flag;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &with_flag), 0);
    const wadrix_test::ProgramRun run = RunProgram({"--to-binary", dump_, out});
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    close(fd);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, std::string(kBanner) + "Converting...\n" + kCreateOutput);
    EXPECT_EQ(ReadFile(out), "old contents");
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

}  // namespace
