#include "cli/run.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/binary_run.h"
#include "cli/flash_run.h"
#include "cli/joined_run.h"
#include "cli/messages.h"
#include "cli/out_of_memory.h"
#include "cli/output_set.h"
#include "cli/run_steps.h"

namespace wadrix {
namespace {

// A run without options: the whole input from word address 0, or its top
// ImageSize bytes at the top of a FlashSize-byte flash, in the order of steps
// and with the messages that scripts have always seen.
int ConvertTopOfFile(const Arguments& arguments, OpenedInput input, FILE* messages) {
  if (input.result == OpenResult::kNoMemory) return Fail(messages, kOutOfMemory, kExitNoMemory);
  if (input.result != OpenResult::kOpened) return Fail(messages, kOpenInputFailed, kExitOpenInput);
  const DumpBuffers buffers = AllocateDumpBuffers();
  if (!buffers.input) return Fail(messages, kOutOfMemory, kExitNoMemory);
  OutputStep step = OpenOutput(arguments.output, {{&input, kSameFile}}, messages);
  if (step.status != kExitDone) return step.status;
  const MeasuredSize measured = MeasureInput(input.file.get());
  if (measured.result == MeasureResult::kCannotSeekEnd) {
    return Fail(messages, kSeekEndFailed, kExitSeekEnd);
  }
  if (measured.result == MeasureResult::kCannotTell) return Fail(messages, kTellFailed, kExitSize);
  int32_t flash_size = measured.size;
  int32_t image_size = measured.size;
  if (const std::optional<PositionalSizes>& sizes = arguments.positional_sizes) {
    if (!sizes->flash_size) return Fail(messages, kBadFlashSize, kExitBadSize);
    if (!sizes->image_size) return Fail(messages, kBadImageSize, kExitBadSize);
    flash_size = *sizes->flash_size;
    image_size = *sizes->image_size;
  }
  return ConvertOpenFiles(std::move(input.file), std::move(step.output),
                          ComputePlacement(flash_size, image_size, measured.size), buffers,
                          messages);
}

// The names of the files a run reads, in order: the input (empty without
// one), then each added file; for --to-binary with --lanes, each part's dump.
std::vector<std::string> NamesOfFilesRead(const Arguments& arguments) {
  if (arguments.to_binary && arguments.lanes && arguments.error.fault == ArgumentFault::kNone &&
      arguments.count_ok) {
    return PartNames(arguments.input, *arguments.lanes);
  }
  std::vector<std::string> names;
  names.push_back(arguments.input != nullptr ? arguments.input : "");
  for (const AddedFileArgument& added : arguments.added) names.push_back(added.path);
  return names;
}

}  // namespace

int ConvertOpenFiles(InputFile input, OutputFile output, const Placement& placement,
                     const DumpBuffers& buffers, FILE* messages) {
  PrintReport(placement, messages);
  // A negative position is refused here too: a device such as /dev/zero
  // accepts any position and would then be read from before its start.
  if (placement.file_offset < 0 || fseeko(input.get(), placement.file_offset, SEEK_SET) != 0) {
    PrintSeekOffsetFailure(placement.file_offset, messages);
    return kExitSeekOffset;
  }
  PrintConverting(messages);
  // Exactly the bytes measured at the start are converted.
  const int64_t left = int64_t{placement.file_size} - placement.file_offset;
  // Offset is a signed word address in the report; the dump's addresses are
  // its 32-bit two's complement, so -2 starts the dump at fffffffe.
  const auto first_address = static_cast<uint32_t>(placement.offset);
  const DumpResult result = WriteIkDump(input.get(), output.sink(), first_address,
                                        left > 0 ? static_cast<uint64_t>(left) : 0, buffers);
  input.reset();
  return EndDump(result, "", output, messages);
}

int RunWadrix(int argc, const char* const argv[], FILE* messages) {
  const Arguments arguments = ReadArguments(argc, argv);
  // Every file the run reads is opened before anything is printed: were
  // standard output one of them, every message, the banner first, would land
  // in it, so such a run prints nothing at all.
  const std::vector<std::string> names = NamesOfFilesRead(arguments);
  std::vector<OpenedInput> files;
  files.push_back(arguments.input != nullptr ? OpenInput(names[0].c_str()) : OpenedInput{});
  for (size_t i = 1; i < names.size(); ++i) files.push_back(OpenInput(names[i].c_str()));
  std::vector<SourceFile> sources;
  for (const OpenedInput& file : files) sources.push_back({&file, ""});
  if (MessagesGoIntoARead(sources, messages)) return kExitOpenInput;

  std::fputs(kBanner, messages);
  BannerPrinted(messages);
  if (arguments.error.fault != ArgumentFault::kNone) {
    PrintCommandLineError(arguments.error, messages);
    return kExitUsage;
  }
  if (arguments.help) {
    PrintHelp(messages);
    return kExitDone;
  }
  if (arguments.version) {
    PrintVersion(messages);
    return kExitDone;
  }
  if (!arguments.count_ok && !arguments.any_option) return Fail(messages, kUsage, kExitUsage);
  if (!arguments.count_ok) {
    PrintCountError(arguments, messages);
    return kExitUsage;
  }
  // With options, the input is named like any file the run reads; so is
  // each part that --to-binary joins.
  if (arguments.any_option && arguments.input != nullptr) {
    const size_t named = arguments.to_binary ? files.size() : 1;
    for (size_t i = 0; i < named; ++i) {
      if (files[i].result != OpenResult::kOpened) {
        return FailToOpen(messages, files[i], EscapedName(names[i]));
      }
    }
  }
  if (arguments.to_binary && arguments.lanes) {
    return RunJoinedToBinary(arguments, std::move(files), messages);
  }
  if (arguments.to_binary) return RunToBinary(arguments, std::move(files[0]), messages);
  if (arguments.any_option) return RunWholeFlash(arguments, std::move(files), messages);
  return ConvertTopOfFile(arguments, std::move(files[0]), messages);
}

}  // namespace wadrix
