#include "cli/binary_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/run_steps.h"
#include "cli/storage.h"
#include "convert/dump_window.h"
#include "convert/readmemh.h"

namespace wadrix {
namespace {

// The line (without its end) that refuses bytes asked for where they cannot
// be written.
std::string WindowMessage(WindowFault fault, const BinaryRequest& request) {
  const std::string count = request.image_size ? std::to_string(*request.image_size) + " " : "";
  const std::string window = request.address
                                 ? "the " + count + "bytes from " + HexAddress(*request.address)
                                 : "the top " + count + "bytes";
  switch (fault) {
    case WindowFault::kNone:
      break;
    case WindowFault::kOutsideFlash:
      return "Error - " + window + " do not lie inside the flash of " +
             std::to_string(request.flash_size.value_or(0)) + " bytes";
    case WindowFault::kPastLastWord:
      return "Error - " + window + " lie past the last word address ffffffff";
    case WindowFault::kPastHighestWord:
      return "Error - " + window + " begin past the end of the highest word of the dump";
  }
  return "";
}

// The line that refuses the sizes asked for, or empty when they can be met.
std::string RequestMessage(const BinaryRequest& request) {
  const RequestJudgement judged = JudgeBinaryRequest(request);
  const std::string flash = std::to_string(request.flash_size.value_or(0));
  switch (judged.fault) {
    case RequestFault::kNone:
      break;
    case RequestFault::kFlashNotWords:
      return FlashNotWordsMessage(flash);
    case RequestFault::kFlashTooLarge:
      return FlashTooLargeMessage(flash);
    case RequestFault::kAddressNotWords:
      return "Error - address " + HexAddress(request.address.value_or(0)) +
             " is not a multiple of 4";
    case RequestFault::kWindow:
      return WindowMessage(judged.window_fault, request);
  }
  return "";
}

// What is wrong with a refused dump, as its line tells it after the line's
// number: an item in double quotes as it stands in the dump, each byte that
// does not print as \xNN, with "..." after the bytes of one cut short.
std::string DumpFaultText(const DumpFaultDetail& fault) {
  std::string quoted = "\"";
  for (const char c : fault.item) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f) {
      quoted += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    quoted += escaped;
  }
  quoted += fault.item_cut ? "...\"" : "\"";
  char numbers[96] = "";
  switch (fault.kind) {
    case DumpFault::kNone:
      break;
    case DumpFault::kNotHexWord:
      return quoted + " is not a hex word";
    case DumpFault::kNotHexAddress:
      return quoted + " is not a hex address";
    case DumpFault::kNoAddress:
      return quoted + " has no address";
    case DumpFault::kUnknownDigit:
      return quoted + " holds an x or z digit";
    case DumpFault::kTooManyDigits:
      return quoted + " has more than 8 hex digits";
    case DumpFault::kPastLastAddress:
      return "a word past address ffffffff";
    case DumpFault::kPastFlash:
      std::snprintf(numbers, sizeof numbers,
                    "the word at address %" PRIx32 " lies past the flash of %" PRIu64 " bytes",
                    fault.address, fault.flash_size);
      break;
    case DumpFault::kGivenTwice:
      std::snprintf(numbers, sizeof numbers,
                    "the word at address %" PRIx32 " was %08" PRIx32 " before, now %08" PRIx32,
                    fault.address, fault.before, fault.now);
      break;
    case DumpFault::kCommentNotClosed:
      return "the comment opened here is never closed";
  }
  return numbers;
}

// Refuses, before the dump is read, an output whose name leads to the dump or
// to where the messages go; the opened output is judged again later.
int RefuseOutputByName(const char* path, const OpenedInput& dump, FILE* messages) {
  switch (OutputNameLeadsTo(path, dump.storage)) {
    case NameCheck::kClear:
      break;
    case NameCheck::kLeadsTo:
      return Fail(messages, kSameFile, kExitCreateOutput);
    case NameCheck::kCannotTell:
      return Fail(messages, kCreateOutputFailed, kExitCreateOutput);
  }
  Storage named_storage;
  if (ResolvePathStorage(path, named_storage) == ResolveResult::kResolved &&
      IsWhereMessagesGo(named_storage, messages)) {
    return Fail(messages, kSameAsMessages, kExitCreateOutput);
  }
  return kExitDone;
}

// The dump judged whole: streaming while its addresses ascend, as in every
// dump Wadrix writes, otherwise in memory. `order` is then the way to read it
// again to write it.
BinaryResult JudgeWholeDump(int fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder& order) {
  order = DumpOrder::kAscending;
  BinaryResult judged = JudgeDump(fd, blocks, request, order);
  if (judged.outcome == BinaryOutcome::kNotAscending) {
    order = DumpOrder::kAnyOrder;
    judged = JudgeDump(fd, blocks, request, order);
  }
  return judged;
}

// The ending of a run that has judged or written nothing: the status and
// message of a reading that did not end in kDone.
int RefuseDump(const BinaryResult& result, const BinaryRequest& request,
               const std::string& dump_name, FILE* messages) {
  switch (result.outcome) {
    case BinaryOutcome::kDone:
    case BinaryOutcome::kNotAscending:
      break;
    case BinaryOutcome::kBadDump:
      return Fail(messages,
                  "Error - " + dump_name + " line " + std::to_string(result.line) + ": " +
                      DumpFaultText(result.fault) + "\n",
                  kExitBadDump);
    case BinaryOutcome::kWindowOutsideFlash:
      return Fail(messages, WindowMessage(result.window_fault, request) + "\n", kExitLayout);
    case BinaryOutcome::kNoMemory:
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    case BinaryOutcome::kReadFailed:
      return Fail(messages, kReadError, kExitRead);
    case BinaryOutcome::kWriteFailed:
      return Fail(messages, kWriteError, kExitWrite);
  }
  return kExitDone;
}

// Prints without taking memory: the output may be open.
int FailAsChanged(const std::string& dump_name, FILE* messages) {
  PrintDumpChanged(dump_name, messages);
  return kExitRead;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file tells the same size and times of change as before: its
// data's, and its inode's, which no one can set back.
bool SameFileState(const struct stat& before, const struct stat& now) {
  return now.st_size == before.st_size && SameTime(now.st_mtim, before.st_mtim) &&
         SameTime(now.st_ctim, before.st_ctim);
}

// Whether the dump changed while it was judged: a file that now tells
// another size or time of change, or that ended before the size it told
// (a file in /proc tells 0, and is read to its end).
bool ChangedWhileJudged(int fd, const struct stat& before, const BinaryResult& judged) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return true;
  const bool cut_short =
      S_ISREG(before.st_mode) && judged.bytes_read < static_cast<uint64_t>(before.st_size);
  return cut_short || !SameFileState(before, now);
}

// Whether the dump is the one that was judged: the same size and times of
// change, and a second reading that gave all the first one did.
bool SameDumpAsJudged(const struct stat& before, const struct stat& after,
                      const BinaryResult& judged, const BinaryResult& written) {
  return SameFileState(before, after) && written.outcome == BinaryOutcome::kDone &&
         written.bytes_read == judged.bytes_read && written.words_read == judged.words_read &&
         written.lowest == judged.lowest && written.highest == judged.highest &&
         written.bytes_written == judged.bytes_written &&
         written.words_filled == judged.words_filled;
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
  // 64 bits. It is read to its end whatever size it reports.
  FILE* const stream = dump.file.get();
  const off_t size = fseeko(stream, 0, SEEK_END) == 0 ? ftello(stream) : -1;
  if (size < 0) return Fail(messages, kSeekEndFailed, kExitSeekEnd);
  BinaryRequest request;
  request.flash_size = arguments.flash_size;
  request.image_size = arguments.image_size;
  request.address = arguments.at;
  if (arguments.fill) request.fill = *arguments.fill;
  if (const std::string refusal = RequestMessage(request); !refusal.empty()) {
    return Fail(messages, refusal + "\n", kExitLayout);
  }
  if (const int status = RefuseOutputByName(arguments.output, dump, messages)) return status;
  const std::string shown = EscapedName(arguments.input);

  // The whole dump is judged before the output is opened: a bad one leaves
  // it untouched, and nothing is written that a refusal would have to undo.
  PrintConverting(messages);
  const int dump_fd = fileno(stream);
  const auto dump_size = static_cast<uint64_t>(size);
  struct stat before {};
  if (fstat(dump_fd, &before) != 0) return Fail(messages, kReadError, kExitRead);
  // The blocks of both readings are had now, so that writing takes no
  // memory of its own.
  const ReadBackBlocks blocks = AllocateReadBackBlocks(dump_size, request);
  if (!blocks.dump) return Fail(messages, kOutOfMemory, kExitNoMemory);
  DumpOrder order = DumpOrder::kAscending;
  const BinaryResult judged = JudgeWholeDump(dump_fd, blocks, request, order);
  if (judged.outcome != BinaryOutcome::kDone) {
    return RefuseDump(judged, request, shown, messages);
  }
  if (ChangedWhileJudged(dump_fd, before, judged)) {
    return FailAsChanged(shown, messages);
  }
  // Opened, judged as the conversion judges its output, and emptied.
  OutputStep step = OpenOutput(arguments.output, {{&dump, kSameFile}}, messages);
  if (step.status != kExitDone) return step.status;
  const BinaryResult written = WriteDumpImage(dump_fd, blocks, request, order, step.output.sink());
  struct stat after {};
  const bool stat_after = fstat(dump_fd, &after) == 0;
  dump.file.reset();
  if (written.outcome == BinaryOutcome::kWriteFailed ||
      written.outcome == BinaryOutcome::kNoMemory ||
      written.outcome == BinaryOutcome::kReadFailed) {
    step.output.Abandon();
    return RefuseDump(written, request, shown, messages);
  }
  if (!stat_after || !SameDumpAsJudged(before, after, judged, written)) {
    step.output.Abandon();
    return FailAsChanged(shown, messages);
  }
  if (!step.output.Commit()) return Fail(messages, kWriteError, kExitWrite);
  PrintBinaryReport(written, messages);
  PrintDone(messages);
  return kExitDone;
}

}  // namespace wadrix
