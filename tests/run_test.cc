// The run from the report on, driven in-process with the program's own kinds
// of handles: an input stream that fails or ends on demand (the read errors a
// real disk shows only rarely), and output descriptors that are a file in
// memory, a full device or a pipe without a reader.
#include "cli/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_files.h"

namespace {

using wadrix::ConvertOpenFiles;
using wadrix::InputFile;
using wadrix::OutputFile;
using wadrix::Placement;
using wadrix_test::FaultyStreamState;
using wadrix_test::OpenFaultyStream;
using wadrix_test::RandomBytes;
using wadrix_test::ReadDescriptor;

constexpr char kReport8[] =
    "FlashSize  = 8\n"
    "ImageSize  = 8\n"
    "FileSize   = 8\n"
    "Offset     = 0\n"
    "FileOffset = 0\n";
constexpr Placement kWholeOf8 = {8, 8, 8, 0, 0};

enum class OutputKind { kMemoryFile, kFullDevice, kPipeWithoutReader };

struct ConvertRun {
  int status;
  std::string messages;
  std::string dump;            // what the memory file holds afterwards
  bool output_closed = false;  // the run closed the descriptor it was given
};

ConvertRun Convert(FaultyStreamState& in_state, OutputKind kind, const Placement& placement) {
  // A reader that went away must show as a failed write, as in the program.
  std::signal(SIGPIPE, SIG_IGN);
  int fd = -1;
  int pipe_ends[2] = {-1, -1};
  switch (kind) {
    case OutputKind::kMemoryFile:
      fd = memfd_create("dump", MFD_CLOEXEC);
      break;
    case OutputKind::kFullDevice:
      fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case OutputKind::kPipeWithoutReader:
      if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
        close(pipe_ends[0]);
        fd = pipe_ends[1];
      }
      break;
  }
  EXPECT_GE(fd, 0);
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FaultyStreamState messages;
  FILE* message_stream = OpenFaultyStream(messages, "w");
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  ConvertRun run;
  run.status = ConvertOpenFiles(InputFile(OpenFaultyStream(in_state, "r")), OutputFile::Adopt(fd),
                                placement, buffers, message_stream);
  std::fclose(message_stream);
  run.messages = messages.data;
  run.output_closed = fcntl(fd, F_GETFD) == -1;
  run.dump = ReadDescriptor(kept);
  close(kept);
  return run;
}

TEST(ConvertOpenFilesTest, ReportsEachEndOfTheDumpWithItsOwnStatus) {
  struct Case {
    const char* name;
    std::string input;  // the input measured 8 bytes
    size_t read_fail_after;
    OutputKind output;
    int status;
    const char* last_message;
    std::string dump;
  };
  const std::string eight = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const std::string two_lines = "@0 04030201\r\n@1 08070605\r\n";
  const Case cases[] = {
      {"finished", eight, SIZE_MAX, OutputKind::kMemoryFile, 0, "Done.\n", two_lines},
      // Only the measured bytes are converted from an input that has grown.
      {"input grew", eight + RandomBytes(56, 1), SIZE_MAX, OutputKind::kMemoryFile, 0, "Done.\n",
       two_lines},
      // A failed dump leaves nothing behind in a regular output.
      {"read fails after one word", eight, 4, OutputKind::kMemoryFile, 8,
       "Error reading input file \n", ""},
      {"read fails at once", eight, 0, OutputKind::kMemoryFile, 8, "Error reading input file \n",
       ""},
      {"input ends after one word", eight.substr(0, 4), SIZE_MAX, OutputKind::kMemoryFile, 8,
       "Error reading input file \n", ""},
      {"input ends inside the last word", eight.substr(0, 7), SIZE_MAX, OutputKind::kMemoryFile, 8,
       "Error reading input file \n", ""},
      {"input is empty", "", SIZE_MAX, OutputKind::kMemoryFile, 8, "Error reading input file \n",
       ""},
      {"device full", eight, SIZE_MAX, OutputKind::kFullDevice, 7, "Error writing output file \n",
       ""},
      {"pipe without reader", eight, SIZE_MAX, OutputKind::kPipeWithoutReader, 7,
       "Error writing output file \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyStreamState in{c.input};
    in.fail_after = c.read_fail_after;
    const ConvertRun run = Convert(in, c.output, kWholeOf8);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.messages, std::string(kReport8) + "Converting...\n" + c.last_message);
    EXPECT_EQ(run.dump, c.dump);
    EXPECT_TRUE(in.closed);
    EXPECT_TRUE(run.output_closed);
  }
}

TEST(ConvertOpenFilesTest, RefusesANegativeFileOffsetAndClosesBoth) {
  FaultyStreamState in{"12345678"};
  const ConvertRun run = Convert(in, OutputKind::kMemoryFile, {8, 12, 8, -1, -4});
  EXPECT_EQ(run.status, wadrix::kExitSeekOffset);
  EXPECT_EQ(run.messages,
            "FlashSize  = 8\nImageSize  = 12\nFileSize   = 8\nOffset     = -1\n"
            "FileOffset = -4\nCan't seek in the input file, offset = 0xFFFFFFFC \n");
  EXPECT_TRUE(in.closed);
  EXPECT_TRUE(run.output_closed);
  EXPECT_EQ(run.dump, "");
}

// With standard input and output closed, and nothing opened in their place
// (a bare root without /dev/null), the input and the output would take their
// numbers, and messages meant for standard output would land in the output.
TEST(RunWadrixTest, KeepsFilesClearOfClosedStandardStreams) {
  const wadrix_test::TempDir dir;
  const std::string in = dir / "in.bin";
  const std::string out = dir / "out.ik";
  wadrix_test::WriteFile(in, "\x01\x02\x03\x04\x05\x06\x07\x08");
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::string dump;  // what the output holds afterwards
  };
  const std::string old_contents = "old contents, longer than any message the program prints";
  const Case cases[] = {
      {"converted", out, 0, "@0 04030201\r\n@1 08070605\r\n"},
      {"refused", in, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wadrix_test::WriteFile(out, old_contents);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(0);
      close(1);
      const char* const argv[] = {"Wadrix", in.c_str(), c.output.c_str()};
      _exit(wadrix::RunWadrix(3, argv, stdout));
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(wadrix_test::ReadFile(out), c.status == 0 ? c.dump : old_contents);
    EXPECT_EQ(wadrix_test::ReadFile(in), "\x01\x02\x03\x04\x05\x06\x07\x08");
  }
}

// A directory is no input, whatever an earlier call left in errno.
TEST(RunWadrixTest, TellsADirectoryInputFromAShortageOfMemory) {
  const wadrix_test::TempDir dir;
  char* printed = nullptr;
  size_t printed_size = 0;
  FILE* messages = open_memstream(&printed, &printed_size);
  ASSERT_NE(messages, nullptr);
  const std::string out = dir / "out.ik";
  const char* const argv[] = {"Wadrix", dir.path().c_str(), out.c_str()};
  errno = ENOMEM;
  EXPECT_EQ(wadrix::RunWadrix(3, argv, messages), wadrix::kExitOpenInput);
  std::fclose(messages);
  EXPECT_EQ(std::string(printed, printed_size),
            "Produce an IK dump of a binary file.\n\nError opening input file \n");
  std::free(printed);
}

}  // namespace
