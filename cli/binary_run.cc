#include "cli/binary_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <string>

#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/run_steps.h"
#include "cli/storage.h"
#include "convert/readmemh.h"

namespace wadrix {
namespace {

constexpr uint64_t kLargestFlash = uint64_t{1} << 32;

// The line (without its end) that refuses bytes asked for outside the flash.
std::string WindowMessage(const BinaryRequest& request) {
  const std::string count = request.image_size ? std::to_string(*request.image_size) + " " : "";
  const std::string window = request.address
                                 ? "the " + count + "bytes from " + HexAddress(*request.address)
                                 : "the top " + count + "bytes";
  if (request.flash_size) {
    return "Error - " + window + " do not lie inside the flash of " +
           std::to_string(*request.flash_size) + " bytes";
  }
  return "Error - " + window + " begin past the end of the highest word of the dump";
}

// The line that refuses the sizes asked for, or empty when they can be met.
std::string JudgeRequest(const BinaryRequest& request) {
  if (request.flash_size) {
    const std::string flash = std::to_string(*request.flash_size);
    if (*request.flash_size % 4 != 0) return FlashNotWordsMessage(flash);
    if (*request.flash_size > kLargestFlash) {
      return FlashTooLargeMessage(flash);
    }
  }
  if (request.address && *request.address % 4 != 0) {
    return "Error - address " + HexAddress(*request.address) + " is not a multiple of 4";
  }
  // With a flash size, where the bytes asked for lie is known before reading.
  if (request.flash_size) {
    const uint64_t flash = *request.flash_size;
    const uint64_t start = request.address.value_or(0);
    const uint64_t count = request.image_size.value_or(0);
    const bool inside = start <= flash && count <= flash - start;
    if (!inside) return WindowMessage(request);
  } else if (request.address && request.image_size) {
    // Without one, no word lies past address ffffffff, the end of 16 GiB.
    constexpr uint64_t kEndOfWords = uint64_t{1} << 34;
    if (*request.address > kEndOfWords || *request.image_size > kEndOfWords - *request.address) {
      return "Error - the " + std::to_string(*request.image_size) + " bytes from " +
             HexAddress(*request.address) + " lie past the last word address ffffffff";
    }
  }
  return "";
}

// Where the output goes. A regular file of this user's with no other name,
// or a new one, is written as a new file beside it that takes its name once
// the dump is whole: one reading does. Any other output (a FIFO, a device, a
// file with other links or owner, one in a folder this user may not write)
// is written in place, and only after a first reading has judged the whole
// dump; a regular one is emptied only then.
struct BinaryOutput {
  OutputFile file;
  bool replaces = false;
  int status = kExitDone;
};

bool MayBeReplaced(const char* path) {
  struct stat named;
  if (*path == '\0') return false;
  if (stat(path, &named) != 0) return lstat(path, &named) != 0;  // a link to nothing is kept
  return S_ISREG(named.st_mode) && named.st_nlink == 1 && named.st_uid == geteuid();
}

BinaryOutput OpenBinaryOutput(const char* path, const OpenedInput& dump, FILE* messages) {
  if (MayBeReplaced(path)) {
    if (OutputNameLeadsTo(path, dump.storage)) {
      return {OutputFile(), true, Fail(messages, kSameFile, kExitCreateOutput)};
    }
    Storage named_storage;
    if (ResolvePathStorage(path, named_storage) == ResolveResult::kResolved &&
        IsWhereMessagesGo(named_storage, messages)) {
      return {OutputFile(), true, Fail(messages, kSameAsMessages, kExitCreateOutput)};
    }
    OutputFile file = OutputFile::OpenReplacement(path);
    if (file.is_open()) return {std::move(file), true, kExitDone};
  }
  OutputStep step = OpenOutput(path, {{&dump, kSameFile}}, messages, false);
  return {std::move(step.output), false, step.status};
}

void PrintBinaryReport(const BinaryResult& result, FILE* messages) {
  std::fprintf(messages, "WordsRead  = %" PRIu64 "\n", result.words_read);
  if (result.lowest) {
    std::fprintf(messages, "Lowest     = %" PRIu32 "\n", *result.lowest);
    std::fprintf(messages, "Highest    = %" PRIu32 "\n", *result.highest);
  } else {
    std::fputs("Lowest     = none\nHighest    = none\n", messages);
  }
  std::fprintf(messages, "Written    = %" PRIu64 "\n", result.bytes_written);
  std::fprintf(messages, "Filled     = %" PRIu64 "\n", result.words_filled);
}

}  // namespace

int RunToBinary(const Arguments& arguments, OpenedInput dump, FILE* messages) {
  if (dump.result == OpenResult::kNoMemory) return Fail(messages, kOutOfMemory, kExitNoMemory);
  if (dump.result != OpenResult::kOpened) return Fail(messages, kOpenInputFailed, kExitOpenInput);
  // A dump is text, often far larger than the image: its size is read in
  // 64 bits.
  FILE* const stream = dump.file.get();
  const off_t size = fseeko(stream, 0, SEEK_END) == 0 ? ftello(stream) : -1;
  if (size < 0) return Fail(messages, kSeekEndFailed, kExitSeekEnd);
  BinaryRequest request;
  request.flash_size = arguments.flash_size_option;
  request.image_size = arguments.image_size_option;
  request.address = arguments.at;
  if (arguments.fill) request.fill = *arguments.fill;
  if (const std::string refusal = JudgeRequest(request); !refusal.empty()) {
    return Fail(messages, refusal + "\n", kExitSize);
  }
  BinaryOutput output = OpenBinaryOutput(arguments.output, dump, messages);
  if (output.status != kExitDone) return output.status;

  std::fputs("Converting...\n", messages);
  const int dump_fd = fileno(stream);
  const auto dump_size = static_cast<uint64_t>(size);
  const OutputSink sink = output.file.sink();
  // Read in one pass while the addresses ascend, as in every dump Wadrix
  // writes; otherwise again, in memory. A FIFO or a device receives nothing
  // until a first reading has found the whole dump sound.
  bool in_memory = false;
  BinaryResult result;
  if (!output.replaces) {
    result = DumpToBinary(dump_fd, dump_size, request, nullptr, false);
    if (result.outcome == BinaryOutcome::kNotAscending) {
      in_memory = true;
      result = DumpToBinary(dump_fd, dump_size, request, nullptr, true);
    }
  }
  if (result.outcome == BinaryOutcome::kDone && !output.file.Empty()) {
    output.file.Refuse();
    return Fail(messages, kCreateOutputFailed, kExitCreateOutput);
  }
  const bool judged_only = result.outcome != BinaryOutcome::kDone;
  if (!judged_only) {
    result = DumpToBinary(dump_fd, dump_size, request, &sink, in_memory);
    if (result.outcome == BinaryOutcome::kNotAscending) {
      if (output.file.Restart()) {
        result = DumpToBinary(dump_fd, dump_size, request, &sink, true);
      } else {
        result.outcome = BinaryOutcome::kWriteFailed;
      }
    }
  }
  dump.file.reset();
  switch (result.outcome) {
    case BinaryOutcome::kDone:
    case BinaryOutcome::kNotAscending:
      break;
    case BinaryOutcome::kBadDump:
      output.file.Refuse();
      return Fail(messages,
                  "Error - " + EscapedName(arguments.input) + " line " +
                      std::to_string(result.line) + ": " + result.what + "\n",
                  kExitBadDump);
    case BinaryOutcome::kWindowOutsideFlash:
      output.file.Refuse();
      return Fail(messages, WindowMessage(request) + "\n", kExitSize);
    case BinaryOutcome::kNoMemory:
      output.file.Refuse();
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    case BinaryOutcome::kReadFailed:
      // Failed while only judged, nothing has been written yet.
      judged_only ? output.file.Refuse() : output.file.CloseEmptied();
      return Fail(messages, kReadError, kExitRead);
    case BinaryOutcome::kWriteFailed:
      output.file.CloseEmptied();
      return Fail(messages, kWriteError, kExitWrite);
  }
  if (!output.file.Close()) return Fail(messages, kWriteError, kExitWrite);
  PrintBinaryReport(result, messages);
  std::fputs("Done.\n", messages);
  return kExitDone;
}

}  // namespace wadrix
