#include "cli/run.h"

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "cli/arguments.h"
#include "cli/report.h"
#include "cli/storage.h"

namespace wadrix {
namespace {

// Ends a run with its one message line.
int Fail(FILE* messages, const char* message, int status) {
  std::fputs(message, messages);
  return status;
}

// Refuses an output that would write into the input or into the messages, or
// that cannot be emptied, leaving it as it was; kExitDone when it may be used.
int JudgeOutput(OutputFile& output, const OpenedInput& input, FILE* messages) {
  const char* refusal = nullptr;
  if (output.SharesStorageWith(fileno(input.file.get()), input.info)) {
    refusal = kSameFile;
  } else if (output.IsWhereMessagesGo(messages)) {
    refusal = kSameAsMessages;
  } else if (!output.Empty()) {
    refusal = kCreateOutputFailed;
  }
  if (refusal == nullptr) return kExitDone;
  output.Refuse();
  return Fail(messages, refusal, kExitCreateOutput);
}

}  // namespace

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
  const DumpResult result = WriteIkDump(input.get(), output.sink(), first_address,
                                        left > 0 ? static_cast<uint64_t>(left) : 0, buffers);
  input.reset();
  if (result == DumpResult::kReadFailed) {
    output.CloseEmptied();
    return Fail(messages, kReadFailed, kExitRead);
  }
  if (result == DumpResult::kWriteFailed) {
    output.CloseEmptied();
    return Fail(messages, kWriteFailed, kExitWrite);
  }
  if (!output.Close()) return Fail(messages, kWriteFailed, kExitWrite);
  std::fputs("Done.\n", messages);
  return kExitDone;
}

int RunWadrix(int argc, const char* const argv[], FILE* messages) {
  const Arguments arguments = ReadArguments(argc, argv);
  // The input is opened before anything is printed: were standard output the
  // input itself, every message, the banner first, would land in the image,
  // so such a run prints nothing at all.
  OpenedInput input = arguments.input != nullptr ? OpenInput(arguments.input) : OpenedInput{};
  if (input.file && S_ISREG(input.info.st_mode) &&
      IsWhereMessagesGo(fileno(input.file.get()), input.info, messages)) {
    return kExitOpenInput;
  }
  std::fputs(kBanner, messages);
  if (!arguments.count_ok) return Fail(messages, kUsage, kExitUsage);
  if (input.result == OpenResult::kNoMemory) return Fail(messages, kNoMemory, kExitNoMemory);
  if (input.result != OpenResult::kOpened) return Fail(messages, kOpenInputFailed, kExitOpenInput);
  // First by name, so that an output that is the input but cannot be opened
  // for writing is still reported as what it is.
  if (OutputNameLeadsTo(arguments.output, fileno(input.file.get()), input.info)) {
    return Fail(messages, kSameFile, kExitCreateOutput);
  }
  const DumpBuffers buffers = AllocateDumpBuffers();
  if (!buffers.input) return Fail(messages, kNoMemory, kExitNoMemory);
  OutputFile output = OutputFile::Open(arguments.output);
  if (!output.is_open()) return Fail(messages, kCreateOutputFailed, kExitCreateOutput);
  // Then the file actually opened, whatever its name leads to by now: only
  // once it is known to be neither the input nor where the messages go is it
  // emptied.
  if (const int refused = JudgeOutput(output, input, messages); refused != kExitDone) {
    return refused;
  }
  const MeasuredSize measured = MeasureInput(input.file.get());
  if (measured.result == MeasureResult::kCannotSeekEnd) {
    return Fail(messages, kSeekEndFailed, kExitSeekEnd);
  }
  if (measured.result == MeasureResult::kCannotTell) return Fail(messages, kTellFailed, kExitSize);
  int32_t flash_size = measured.size;
  int32_t image_size = measured.size;
  if (arguments.sizes_given) {
    if (!arguments.flash_size) return Fail(messages, kBadFlashSize, kExitSize);
    if (!arguments.image_size) return Fail(messages, kBadImageSize, kExitSize);
    flash_size = *arguments.flash_size;
    image_size = *arguments.image_size;
  }
  return ConvertOpenFiles(std::move(input.file), std::move(output),
                          ComputePlacement(flash_size, image_size, measured.size), buffers,
                          messages);
}

}  // namespace wadrix
