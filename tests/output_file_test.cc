// The output's protocol through its seam: every system call that changes the
// output failing in turn, and what each way of ending leaves.
#include "cli/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/output_set.h"
#include "cli/storage.h"
#include "tests/enum_names.h"
#include "tests/test_files.h"

namespace {

using wadrix::DumpResult;
using wadrix::JudgedOutput;
using wadrix::OpenJudgedOutput;
using wadrix::OutputCalls;
using wadrix::OutputFile;
using wadrix::OutputRefusal;
using wadrix_test::Exists;
using wadrix_test::ReadFile;
using wadrix_test::TempDir;
using wadrix_test::WriteFile;

int FailedOpen(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}
int FailedTruncate(int, off_t) {
  errno = EIO;
  return -1;
}
int FailedClose(int fd) {
  close(fd);
  errno = EIO;
  return -1;
}
ssize_t FailedWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// Standard output of these tests is no file of theirs: messages go to a
// stream in memory.
struct Messages {
  Messages() : stream(tmpfile()) {}
  ~Messages() { std::fclose(stream); }
  FILE* stream;
};

TEST(OutputFileTest, RefusesAnOutputThatCannotBeOpenedOrEmptiedAndLeavesItAsItWas) {
  TempDir dir;
  Messages messages;
  struct Case {
    const char* name;
    OutputCalls calls;
    const char* before;  // nullptr: no file there yet
  };
  OutputCalls open_fails;
  open_fails.open = &FailedOpen;
  OutputCalls truncate_fails;
  truncate_fails.ftruncate = &FailedTruncate;
  const Case cases[] = {
      {"open fails on a new name", open_fails, nullptr},
      {"open fails on an old file", open_fails, "old contents"},
      {"emptying fails", truncate_fails, "old contents"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir / "out.ik";
    unlink(path.c_str());
    if (k.before != nullptr) WriteFile(path, k.before);
    const JudgedOutput judged = OpenJudgedOutput(path.c_str(), {}, messages.stream, k.calls);
    EXPECT_EQ(judged.refusal, OutputRefusal::kCannotOpen);
    EXPECT_FALSE(judged.file.is_open());
    if (k.before == nullptr) {
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_EQ(ReadFile(path), k.before);
    }
  }
}

TEST(OutputFileTest, RefusesAnInputByItsNameOrAsOpened) {
  TempDir dir;
  Messages messages;
  const std::string input = dir / "in.bin";
  WriteFile(input, "input");
  wadrix::Storage storage;
  ASSERT_EQ(wadrix::ResolvePathStorage(input.c_str(), storage), wadrix::ResolveResult::kResolved);
  const std::string other = dir / "other.bin";
  WriteFile(other, "other");
  wadrix::Storage other_storage;
  ASSERT_EQ(wadrix::ResolvePathStorage(other.c_str(), other_storage),
            wadrix::ResolveResult::kResolved);
  const JudgedOutput judged =
      OpenJudgedOutput(input.c_str(), {&other_storage, &storage}, messages.stream);
  EXPECT_EQ(judged.refusal, OutputRefusal::kSharesAnInput);
  EXPECT_EQ(judged.input, 1u);
  EXPECT_EQ(ReadFile(input), "input");
}

// Abandoned before it was emptied, an output is untouched (a file the run
// made is removed); after, a regular one is left empty. Going out of scope
// abandons it.
TEST(OutputFileTest, AbandonedLeavesAnOutputUntouchedBeforeEmptyingAndEmptyAfter) {
  TempDir dir;
  const std::string old_file = dir / "old.ik";
  const std::string new_file = dir / "new.ik";
  WriteFile(old_file, "old contents");
  {
    OutputFile old_output = OutputFile::Open(old_file.c_str());
    OutputFile new_output = OutputFile::Open(new_file.c_str());
    ASSERT_TRUE(old_output.is_open() && new_output.is_open());
  }
  EXPECT_EQ(ReadFile(old_file), "old contents");
  EXPECT_FALSE(Exists(new_file));
  for (const std::string& path : {old_file, new_file}) {
    SCOPED_TRACE(path);
    OutputFile output = OutputFile::Open(path.c_str());
    ASSERT_TRUE(output.Truncate());
    ASSERT_TRUE(wadrix::WriteAll(output.sink(), "part of a dump", 14));
    output.Abandon();
    EXPECT_FALSE(output.is_open());
    EXPECT_EQ(ReadFile(path), "");
  }
}

// A write that fails leaves the file empty once abandoned; a close that
// reports lost data fails the commit and empties the file too.
TEST(OutputFileTest, EmptiesTheOutputWhenAWriteOrTheCloseFails) {
  TempDir dir;
  Messages messages;
  const std::string path = dir / "out.ik";
  {
    OutputCalls calls;
    calls.write = &FailedWrite;
    WriteFile(path, "old contents");
    JudgedOutput judged = OpenJudgedOutput(path.c_str(), {}, messages.stream, calls);
    ASSERT_EQ(judged.refusal, OutputRefusal::kNone);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_FALSE(wadrix::WriteAll(judged.file.sink(), "@0 00000000\r\n", 13));
  }
  EXPECT_EQ(ReadFile(path), "");
  OutputCalls calls;
  calls.close = &FailedClose;
  JudgedOutput judged = OpenJudgedOutput(path.c_str(), {}, messages.stream, calls);
  ASSERT_EQ(judged.refusal, OutputRefusal::kNone);
  ASSERT_TRUE(wadrix::WriteAll(judged.file.sink(), "@0 00000000\r\n", 13));
  EXPECT_FALSE(judged.file.Commit());
  EXPECT_EQ(ReadFile(path), "");
  // Committed whole, it holds the dump.
  JudgedOutput whole = OpenJudgedOutput(path.c_str(), {}, messages.stream);
  ASSERT_TRUE(wadrix::WriteAll(whole.file.sink(), "@0 00000000\r\n", 13));
  EXPECT_TRUE(whole.file.Commit());
  EXPECT_EQ(ReadFile(path), "@0 00000000\r\n");
}

// The parts of a flash end together: a close that reports lost data in any
// one part fails the run and leaves every part empty, the ones closed before
// it as well as the ones after; closed whole, every part holds its dump.
TEST(OutputFileTest, EmptiesEveryPartWhenTheCloseOfAnyPartFails) {
  TempDir dir;
  Messages messages;
  constexpr size_t kParts = 3;
  for (size_t failing = 0; failing <= kParts; ++failing) {
    SCOPED_TRACE(failing == kParts ? "no part fails"
                                   : "part " + std::to_string(failing) + " fails");
    std::vector<std::string> paths;
    std::vector<OutputFile> outputs;
    for (size_t part = 0; part < kParts; ++part) {
      paths.push_back(dir / ("out-" + std::to_string(part) + ".ik"));
      WriteFile(paths.back(), "old contents");
      OutputCalls calls;
      if (part == failing) calls.close = &FailedClose;
      outputs.push_back(OutputFile::Open(paths.back().c_str(), calls));
      ASSERT_TRUE(outputs.back().Truncate());
      ASSERT_TRUE(wadrix::WriteAll(outputs.back().sink(), "@0 00000000\r\n", 13));
    }
    const int status = wadrix::EndDumpSet(DumpResult::kFinished, "", outputs, messages.stream);
    EXPECT_EQ(status, failing == kParts ? wadrix::kExitDone : wadrix::kExitWrite);
    outputs.clear();
    for (const std::string& path : paths) {
      EXPECT_EQ(ReadFile(path), failing == kParts ? "@0 00000000\r\n" : "") << path;
    }
  }
}

}  // namespace
