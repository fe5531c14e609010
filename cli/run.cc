#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "cli/storage.h"

namespace wadrix {
namespace {

constexpr char kBanner[] = "Produce an IK dump of a binary file.\n\n";
constexpr char kUsage[] =
    "Usage  : Wadrix <input_file> <output_file> [FlashSize ImageSize]\n"
    "Example: Wadrix data.bin data.ik 4194304 131072                 \n"
    "\n"
    "FlashSize - size of the SPI BFM flash on the emulator           \n"
    "ImageSize - size of the top part of the binary to be converted  \n"
    "Sizes are in bytes                                              \n";

// Opens an existing file for reading as raw bytes. A directory opens fine on
// this system but is no input. O_NONBLOCK keeps the open of a FIFO that has
// no writer from hanging; such an input then fails to be positioned. On
// failure errno tells why (ENOMEM: no memory for the stream). Fills in what
// the input is.
InputFile OpenInput(const char* path, struct stat& info) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return InputFile(file);
}

// Opens the output for writing, creating it if need be, but does not empty
// it: that waits until it is known not to be the input. A FIFO waits here for
// its reader, as it would for any writer.
OutputFile OpenOutput(const char* path) {
  return OutputFile(open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
}

// True when writing to `side` would write the file or pipe that `messages`
// goes to, or the other way round. A character device (a terminal,
// /dev/null) does no harm when shared.
bool IsWhereMessagesGo(const Storage& side, FILE* messages) {
  const int fd = fileno(messages);
  struct stat messages_info;
  return fd >= 0 && fstat(fd, &messages_info) == 0 && !S_ISCHR(messages_info.st_mode) &&
         SharesStorage(side, ResolveOpenStorage(fd, messages_info));
}

// Closes the output; false when the close reports that written data was lost.
// A regular file is then emptied through a second descriptor, kept for that.
bool CloseOutput(OutputFile& output) {
  const int spare = output.regular() ? fcntl(output.fd, F_DUPFD_CLOEXEC, 0) : -1;
  const bool closed = close(std::exchange(output.fd, -1)) == 0;
  if (spare >= 0) {
    if (!closed) (void)!ftruncate(spare, 0);
    close(spare);
  }
  return closed;
}

void PrintReport(const Placement& p, FILE* messages) {
  std::fprintf(messages, "FlashSize  = %ld\n", static_cast<long>(p.flash_size));
  std::fprintf(messages, "ImageSize  = %ld\n", static_cast<long>(p.image_size));
  std::fprintf(messages, "FileSize   = %ld\n", static_cast<long>(p.file_size));
  std::fprintf(messages, "Offset     = %ld\n", static_cast<long>(p.offset));
  std::fprintf(messages, "FileOffset = %ld\n", static_cast<long>(p.file_offset));
}

}  // namespace

OutputFile::OutputFile(int descriptor) : fd(descriptor) {
  if (fd >= 0 && fstat(fd, &info) != 0) {
    close(fd);
    fd = -1;
  }
}

OutputFile::~OutputFile() {
  if (fd >= 0) close(fd);
}

int ConvertOpenFiles(InputFile input, OutputFile output, const Placement& placement,
                     const DumpBuffers& buffers, FILE* messages) {
  PrintReport(placement, messages);
  // A negative position is refused here too: a device such as /dev/zero
  // accepts any position and would then be read from before its start.
  if (placement.file_offset < 0 || fseeko(input.get(), placement.file_offset, SEEK_SET) != 0) {
    std::fprintf(messages, "Can't seek in the input file, offset = 0x%lX \n",
                 static_cast<unsigned long>(static_cast<uint32_t>(placement.file_offset)));
    return kExitSeekOffset;
  }
  std::fputs("Converting...\n", messages);
  // Exactly the bytes measured at the start are converted.
  const int64_t left = int64_t{placement.file_size} - placement.file_offset;
  // Offset is a signed word address in the report; the dump's addresses are
  // its 32-bit two's complement, so -2 starts the dump at fffffffe.
  const auto first_address = static_cast<uint32_t>(placement.offset);
  DumpResult result = WriteIkDump(input.get(), {output.fd}, first_address,
                                  left > 0 ? static_cast<uint64_t>(left) : 0, buffers);
  input.reset();
  // A flow that loads the output without looking at the status must find
  // nothing rather than part of a flash. A FIFO or a device is left as it is.
  if (result != DumpResult::kFinished && output.regular()) (void)!ftruncate(output.fd, 0);
  if (!CloseOutput(output) && result == DumpResult::kFinished) result = DumpResult::kWriteFailed;
  switch (result) {
    case DumpResult::kFinished:
      std::fputs("Done.\n", messages);
      return kExitDone;
    case DumpResult::kReadFailed:
      std::fputs("Error reading input file \n", messages);
      return kExitRead;
    case DumpResult::kWriteFailed:
      break;
  }
  std::fputs("Error writing output file \n", messages);
  return kExitWrite;
}

int RunWadrix(int argc, const char* const argv[], FILE* messages) {
  // Standard output sent into the input file itself, or into a loop device
  // over it or the image that holds its filesystem, would write every
  // message, the banner first, into the input: such a run prints nothing.
  Storage named_input;
  if (argc >= 2 && ResolvePathStorage(argv[1], named_input) == ResolveResult::kResolved &&
      named_input.identity[0].type == S_IFREG && IsWhereMessagesGo(named_input, messages)) {
    return kExitOpenInput;
  }
  std::fputs(kBanner, messages);
  if (argc != 3 && argc != 5) {
    std::fputs(kUsage, messages);
    return kExitUsage;
  }
  struct stat input_info;
  InputFile input = OpenInput(argv[1], input_info);
  if (!input && errno == ENOMEM) {
    std::fputs("Error - not enough memory \n", messages);
    return kExitNoMemory;
  }
  if (!input) {
    std::fputs("Error opening input file \n", messages);
    return kExitOpenInput;
  }
  // Where the input's data lives: any output that shares that storage (the
  // input by another name or node, a loop device over it, the image or the
  // device that holds its filesystem) would overwrite what is being read.
  const Storage input_storage = ResolveOpenStorage(fileno(input.get()), input_info);
  // First by name, so that an output that is the input but cannot be opened
  // for writing is still reported as what it is.
  Storage named_output;
  if (ResolvePathStorage(argv[2], named_output) == ResolveResult::kResolved &&
      SharesStorage(input_storage, named_output)) {
    std::fputs("Error - input and output are the same file \n", messages);
    return kExitCreateOutput;
  }
  const DumpBuffers buffers = AllocateDumpBuffers();
  if (!buffers.input) {
    std::fputs("Error - not enough memory \n", messages);
    return kExitNoMemory;
  }
  OutputFile output = OpenOutput(argv[2]);
  if (output.fd < 0) {
    std::fputs("Error creating output file \n", messages);
    return kExitCreateOutput;
  }
  // Then the file actually opened, whatever its name leads to by now: only
  // once it is known to be neither the input nor where the messages go is it
  // emptied.
  const Storage output_storage = ResolveOpenStorage(output.fd, output.info);
  if (SharesStorage(input_storage, output_storage)) {
    std::fputs("Error - input and output are the same file \n", messages);
    return kExitCreateOutput;
  }
  if (IsWhereMessagesGo(output_storage, messages)) {
    std::fputs("Error - output and standard output are the same file \n", messages);
    return kExitCreateOutput;
  }
  // A FIFO or a device is written as it is, and an empty file is left alone:
  // on some filesystems (ext4) a truncation marks the file to be forced to
  // disk when it is closed, which costs a new dump dearly.
  if (output.regular() && output.info.st_size > 0 && ftruncate(output.fd, 0) != 0) {
    std::fputs("Error creating output file \n", messages);
    return kExitCreateOutput;
  }

  // Positions are 64-bit here but judged as the 32-bit ones that flows rely
  // on: there, an end at 2^32 - 1 or beyond cannot be reached (its position
  // would be the failure value -1), and one from 2^31 on is no byte count.
  constexpr off_t kFirstUnreachable32BitEnd = 0xFFFFFFFF;
  const bool at_end = fseeko(input.get(), 0, SEEK_END) == 0;
  const off_t measured = at_end ? ftello(input.get()) : -1;
  if (!at_end || measured >= kFirstUnreachable32BitEnd) {
    std::fputs("Error - can't seek to the end of file \n", messages);
    return kExitSeekEnd;
  }
  if (measured < 0 || measured > INT32_MAX) {
    std::fputs("Error - can't ftell() \n", messages);
    return kExitSize;
  }
  const auto file_size = static_cast<int32_t>(measured);

  int32_t flash_size = file_size;
  int32_t image_size = file_size;
  if (argc == 5) {
    const std::optional<int32_t> flash = ParseSizeArgument(argv[3]);
    if (!flash) {
      std::fputs("Bad FlashSize argument\n", messages);
      return kExitSize;
    }
    const std::optional<int32_t> image = ParseSizeArgument(argv[4]);
    if (!image) {
      std::fputs("Bad ImageSize argument\n", messages);
      return kExitSize;
    }
    flash_size = *flash;
    image_size = *image;
  }
  return ConvertOpenFiles(std::move(input), std::move(output),
                          ComputePlacement(flash_size, image_size, file_size), buffers, messages);
}

}  // namespace wadrix
