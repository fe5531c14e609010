// Reads one ELF, Intel HEX or S-record file as the converter's readers do,
// and prints its format, pieces and bytes (or the fault's kind and place), so
// that the bench can time the readers alone.
// Usage: wadrix_read_addressed <file> [--pieces]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert/elf_file.h"
#include "convert/file_format.h"
#include "convert/record_file.h"

namespace {

// Prints the runs' count and byte total, and with pieces each run's address and length in hex and
// its line in decimal; a fault prints instead its kind's number and line, and returns 1, else 0.
int PrintRecords(const wadrix::RecordFileResult& result, bool pieces) {
  if (result.fault.kind != wadrix::RecordFaultKind::kNone) {
    std::printf("fault %d line %llu\n", static_cast<int>(result.fault.kind),
                static_cast<unsigned long long>(result.fault.line));
    return 1;
  }
  const auto runs = wadrix::View(result.image.runs);
  std::printf("%zu runs, %zu bytes\n", runs.size(), result.image.bytes.size);
  for (const wadrix::RecordRun& run : runs) {
    if (pieces) {
      std::printf("%llx %llx line %llu\n", static_cast<unsigned long long>(run.address),
                  static_cast<unsigned long long>(run.length),
                  static_cast<unsigned long long>(run.line));
    }
  }
  return 0;
}

// Prints the segments' count and byte total, and with pieces each segment's address, length and
// file offset in hex; a fault prints instead its kind's number and file offset, and returns 1.
int PrintElf(const wadrix::ElfImage& image, bool pieces) {
  if (image.fault.kind != wadrix::ElfFaultKind::kNone) {
    std::printf("fault %d offset %llu\n", static_cast<int>(image.fault.kind),
                static_cast<unsigned long long>(image.fault.offset));
    return 1;
  }
  std::printf("%zu segments, %llu bytes\n", image.pieces.size(),
              static_cast<unsigned long long>(image.bytes));
  for (const wadrix::ElfPiece& piece : image.pieces) {
    if (pieces) {
      std::printf("%llx %llx at %llx\n", static_cast<unsigned long long>(piece.address),
                  static_cast<unsigned long long>(piece.length),
                  static_cast<unsigned long long>(piece.file_offset));
    }
  }
  return 0;
}

}  // namespace

// Exit codes: 2 for usage or a file that cannot be opened or measured, 1 for a fault or an unknown
// format, 0 for a file read without fault.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: wadrix_read_addressed <file> [--pieces]\n", stderr);
    return 2;
  }
  // Only a second argument spelled exactly --pieces turns on the per-piece lines; any other is
  // ignored.
  const bool pieces = argc > 2 && std::strcmp(argv[2], "--pieces") == 0;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  // The size is read once from fstat and handed both to the format check and to the chosen reader.
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  switch (wadrix::DetectFileFormat(fd, size).format) {
    case wadrix::FileFormat::kElf:
      return PrintElf(wadrix::ReadElf(fd, size), pieces);
    case wadrix::FileFormat::kIntelHex:
      return PrintRecords(wadrix::ReadIntelHex(fd, size), pieces);
    case wadrix::FileFormat::kSrecord:
      return PrintRecords(wadrix::ReadSrecord(fd, size), pieces);
    // kUnknown leaves the switch and falls through to the message below, which returns 1.
    case wadrix::FileFormat::kUnknown:
      break;
  }
  std::puts("unknown format");
  return 1;
}
