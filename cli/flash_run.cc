#include "cli/flash_run.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "cli/exit_status.h"
#include "cli/report.h"
#include "cli/run_steps.h"
#include "convert/flash_dump.h"
#include "convert/layout.h"

namespace wadrix {
namespace {

uint64_t RoundUpToWords(uint64_t bytes) { return bytes + (4 - bytes % 4) % 4; }

// An option's size for the layout, which judges signed values: one past
// what they hold is as much too large as the largest whole words they hold.
int64_t Saturated(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX - 3));
}

// A size as the command line gave it, or as it was worked out.
struct ShownSizes {
  std::string flash;
  std::string image;
};

// The line that refuses a layout, naming the file and the numbers as given.
std::string LayoutMessage(const Layout& layout, const LayoutRequest& request,
                          const ShownSizes& shown, const std::vector<std::string>& names) {
  const std::string& flash = shown.flash;
  const std::string& name = names[layout.file];
  const auto bytes_of = [&](size_t file) {
    return file == 0 ? static_cast<uint64_t>(request.image_size) : request.added[file - 1].size;
  };
  const auto address_of = [&](size_t file) {
    return file == 0 ? request.input_address.value_or(layout.input_address)
                     : request.added[file - 1].address;
  };
  const auto placed = [&](size_t file) {
    return names[file] + ": " + std::to_string(bytes_of(file)) + " bytes at " +
           HexAddress(address_of(file));
  };
  switch (layout.error) {
    case LayoutError::kNone:
      break;
    case LayoutError::kFlashNegative:
      return "Error - FlashSize " + flash + " is negative";
    case LayoutError::kFlashNotWords:
      return FlashNotWordsMessage(flash);
    case LayoutError::kFlashTooLarge:
      return FlashTooLargeMessage(flash);
    case LayoutError::kImageNegative:
      return "Error - " + name + ": ImageSize " + shown.image + " is negative";
    case LayoutError::kImageLargerThanFile:
      return "Error - " + name + ": ImageSize " + shown.image + " is larger than its " +
             std::to_string(request.input_size) + " bytes";
    case LayoutError::kAddressNotWords:
      return "Error - " + name + ": address " + HexAddress(address_of(layout.file)) +
             " is not a multiple of 4";
    case LayoutError::kPartialWordWithoutFill:
      return "Error - " + name + ": " + std::to_string(bytes_of(layout.file)) +
             " bytes are not whole 4-byte words; --fill completes the last one";
    case LayoutError::kDoesNotFit:
      return "Error - " + name + ": " + std::to_string(bytes_of(layout.file)) +
             " bytes do not fit in the flash of " + flash + " bytes";
    case LayoutError::kPastFlash:
      return "Error - " + placed(layout.file) + " end past the flash of " + flash + " bytes";
    case LayoutError::kOverlap:
      return "Error - " + placed(layout.file) + " overlap " + placed(layout.other_file);
  }
  return "";
}

void PrintFlashReport(const LayoutRequest& request, const Layout& layout,
                      const std::vector<std::string>& names, std::optional<uint8_t> fill,
                      FILE* messages) {
  const auto print = [&](const char* label, int64_t value) {
    std::fprintf(messages, "%-10s = %" PRId64 "\n", label, value);
  };
  print("FlashSize", request.flash_size);
  print("ImageSize", request.image_size);
  print("FileSize", static_cast<int64_t>(request.input_size));
  print("Offset", static_cast<int64_t>(layout.input_address / 4));
  print("FileOffset", static_cast<int64_t>(request.input_size) - request.image_size);
  for (size_t i = 0; i < request.added.size(); ++i) {
    std::fprintf(messages, "Added      = %s, FileSize %" PRIu64 ", Offset %" PRIu64 "\n",
                 names[i + 1].c_str(), request.added[i].size, request.added[i].address / 4);
  }
  if (fill) std::fprintf(messages, "Fill       = 0x%02x\n", static_cast<unsigned>(*fill));
}

// Every file is opened and measured before anything else is judged: their
// sizes go into `request`. The input's measuring keeps the messages it always
// had, an added file's name it. Returns the status.
int MeasureFiles(const Arguments& arguments, const std::vector<OpenedInput>& files,
                 const std::vector<std::string>& names, LayoutRequest& request, FILE* messages) {
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string prefix = "Error - " + names[i] + ": ";
    if (files[i].result != OpenResult::kOpened) return FailToOpen(messages, files[i], names[i]);
    const MeasuredSize measured = MeasureInput(files[i].file.get());
    if (measured.result == MeasureResult::kCannotSeekEnd) {
      return Fail(messages, i == 0 ? kSeekEndFailed : prefix + "can't seek to the end of file\n",
                  kExitSeekEnd);
    }
    if (measured.result == MeasureResult::kCannotTell) {
      return Fail(messages, i == 0 ? kTellFailed : prefix + "its size is 2 GiB or more\n",
                  kExitSize);
    }
    const auto size = static_cast<uint64_t>(measured.size);
    if (i == 0) {
      request.input_size = size;
    } else {
      request.added.push_back({size, arguments.added[i - 1].address});
    }
  }
  return kExitDone;
}

}  // namespace

int RunWholeFlash(const Arguments& arguments, std::vector<OpenedInput> files, FILE* messages) {
  // Every name as the messages show it.
  std::vector<std::string> names = {EscapedName(arguments.input)};
  for (const AddedFileArgument& added : arguments.added) names.push_back(EscapedName(added.path));
  LayoutRequest request{};
  if (const int status = MeasureFiles(arguments, files, names, request, messages);
      status != kExitDone) {
    return status;
  }
  if (arguments.sizes_given && !arguments.flash_size) {
    return Fail(messages, kBadFlashSize, kExitBadSize);
  }
  if (arguments.sizes_given && !arguments.image_size) {
    return Fail(messages, kBadImageSize, kExitBadSize);
  }
  ShownSizes shown;
  if (arguments.sizes_given) {
    request.flash_size = *arguments.flash_size;
    request.image_size = *arguments.image_size;
    shown = {std::to_string(*arguments.flash_size), std::to_string(*arguments.image_size)};
  } else {
    const uint64_t flash = arguments.flash_size_option.value_or(RoundUpToWords(request.input_size));
    const uint64_t image = arguments.image_size_option.value_or(request.input_size);
    request.flash_size = Saturated(flash);
    request.image_size = Saturated(image);
    shown = {std::to_string(flash), std::to_string(image)};
  }
  request.input_address = arguments.at;
  request.fill = arguments.fill.has_value();
  const Layout layout = ComputeLayout(request);
  if (layout.error != LayoutError::kNone) {
    return Fail(messages, LayoutMessage(layout, request, shown, names) + "\n", kExitLayout);
  }
  const DumpBuffers buffers = AllocateDumpBuffers();
  if (!buffers.input) return Fail(messages, kOutOfMemory, kExitNoMemory);
  // From the output's opening on, nothing takes memory: a shortage would end
  // the run with a file it made, or part of a dump, left behind.
  std::vector<FILE*> streams;
  for (const OpenedInput& file : files) streams.push_back(file.file.get());
  std::vector<SourceFile> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.push_back(
        {&files[i], i == 0 ? std::string(kSameFile)
                           : "Error - " + names[i] + " and the output are the same file\n"});
  }
  OutputStep step = OpenOutput(arguments.output, sources, messages);
  if (step.status != kExitDone) return step.status;

  PrintFlashReport(request, layout, names, arguments.fill, messages);
  std::fputs("Converting...\n", messages);
  const FlashDumpResult result =
      WriteFlashDump(layout.pieces, streams.data(), static_cast<uint64_t>(request.flash_size),
                     arguments.fill, step.output.sink(), buffers);
  files.clear();
  if (result.result == DumpResult::kReadFailed) {
    step.output.Abandon();
    if (result.file == 0) return Fail(messages, kReadError, kExitRead);
    std::fprintf(messages, "Error - %s: reading failed, or it ended early\n",
                 names[result.file].c_str());
    return kExitRead;
  }
  if (result.result == DumpResult::kWriteFailed) {
    step.output.Abandon();
    return Fail(messages, kWriteError, kExitWrite);
  }
  if (!step.output.Commit()) return Fail(messages, kWriteError, kExitWrite);
  std::fputs("Done.\n", messages);
  return kExitDone;
}

}  // namespace wadrix
