// The files a run reads: opened as raw bytes, kept clear of the standard
// streams' descriptors, and measured as the 32-bit byte counts that flows
// rely on.
#ifndef WADRIX_CLI_INPUT_FILE_H_
#define WADRIX_CLI_INPUT_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/storage.h"

namespace wadrix {

/// A stream, closed when its owner goes.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<FILE, FileCloser>;

/// Moves `fd` to a number above the standard streams' (0 to 2), so that no
/// message printed to standard output can ever land in it, even when a
/// standard stream was closed and could not be opened on /dev/null. Returns
/// the new number (the old one is closed), or -1 with `fd` closed.
int KeepClearOfStandardStreams(int fd);

/// How opening an input ended.
enum class OpenResult {
  kOpened,
  kCannotOpen,
  kTooManyOpenFiles,  // the process's or the system's table of open files is full
  kNoMemory,
};

struct OpenedInput {
  OpenResult result = OpenResult::kCannotOpen;
  InputFile file;
  struct stat info {};  // what it is, once opened
  Storage storage;      // where its data lives, once opened
};

/// Opens an existing file for reading as raw bytes. A directory is no input.
/// A FIFO without a writer does not make the open hang; such an input then
/// fails to be measured.
OpenedInput OpenInput(const char* path);

/// How measuring an input ended.
enum class MeasureResult { kMeasured, kCannotSeekEnd, kCannotTell };

struct MeasuredSize {
  MeasureResult result = MeasureResult::kCannotSeekEnd;
  int32_t size = 0;
};

/// Positions the input at its end and reads its size. Positions are 64-bit
/// here but judged as the 32-bit ones that flows rely on: an end at 2^32 - 1
/// or beyond cannot be reached (kCannotSeekEnd), and one from 2^31 on is no
/// byte count (kCannotTell).
MeasuredSize MeasureInput(FILE* input);

}  // namespace wadrix

#endif  // WADRIX_CLI_INPUT_FILE_H_
