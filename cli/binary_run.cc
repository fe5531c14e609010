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

// Refuses, before the dump is read, an output whose name leads to the dump or
// to where the messages go; the opened output is judged again later.
int RefuseOutputByName(const char* path, const OpenedInput& dump, FILE* messages) {
  const JudgedOutput judged = JudgeOutputName(path, {&dump.storage});
  if (judged.refusal != OutputRefusal::kNone) {
    return FailForRefusal(judged, {{&dump, kSameFile}}, messages);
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
                  BadDumpMessage(dump_name, result.line, result.fault, request.word_bytes),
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

// The dump measured and the sizes asked for judged before anything is read:
// `request` is what the command line asks for. Returns the status.
int JudgeRequestStep(const Arguments& arguments, const OpenedInput& dump, BinaryRequest& request,
                     FILE* messages) {
  if (dump.result == OpenResult::kNoMemory) return Fail(messages, kOutOfMemory, kExitNoMemory);
  if (dump.result != OpenResult::kOpened) return Fail(messages, kOpenInputFailed, kExitOpenInput);
  // A dump is text, often far larger than the image: its size is read in
  // 64 bits, though it is read to its end whatever size it reports.
  if (fseeko(dump.file.get(), 0, SEEK_END) != 0 || ftello(dump.file.get()) < 0) {
    return Fail(messages, kSeekEndFailed, kExitSeekEnd);
  }
  request.flash_size = arguments.flash_size;
  request.image_size = arguments.image_size;
  request.address = arguments.at;
  if (arguments.fill) request.fill = *arguments.fill;
  const DumpShape shape = RequestedShape(arguments);
  request.word_bytes = shape.word_bytes;
  request.byte_order = shape.byte_order;
  const RequestJudgement judgement = JudgeBinaryRequest(request);
  if (judgement.fault != RequestFault::kNone) {
    return Fail(messages, RequestMessage(judgement, request) + "\n", kExitLayout);
  }
  return RefuseOutputByName(arguments.output, dump, messages);
}

// A dump judged whole, and what writing it takes: the blocks of both
// readings (had before the output is opened, so that writing takes no
// memory of its own), the order to read it in, and the file as it was.
struct JudgedDump {
  ReadBackBlocks blocks;
  DumpOrder order = DumpOrder::kAscending;
  BinaryResult result;
  struct stat before {};
};

int JudgeDumpStep(const OpenedInput& dump, const BinaryRequest& request, const std::string& shown,
                  JudgedDump& judged, FILE* messages) {
  const int fd = fileno(dump.file.get());
  if (fstat(fd, &judged.before) != 0) return Fail(messages, kReadError, kExitRead);
  judged.blocks = AllocateReadBackBlocks(static_cast<uint64_t>(judged.before.st_size), request);
  if (!judged.blocks.dump) return Fail(messages, kOutOfMemory, kExitNoMemory);
  judged.result = JudgeWholeDump(fd, judged.blocks, request, judged.order);
  if (judged.result.outcome != BinaryOutcome::kDone) {
    return RefuseDump(judged.result, request, shown, messages);
  }
  if (ChangedWhileJudged(fd, judged.before, judged.result)) return FailAsChanged(shown, messages);
  return kExitDone;
}

}  // namespace

int RunToBinary(const Arguments& arguments, OpenedInput dump, FILE* messages) {
  const std::string shown = EscapedName(arguments.input);
  BinaryRequest request;
  if (const int status = JudgeRequestStep(arguments, dump, request, messages)) return status;
  // The whole dump is judged before the output is opened: a bad one leaves
  // it untouched, and nothing is written that a refusal would have to undo.
  PrintConverting(messages);
  JudgedDump judged;
  if (const int status = JudgeDumpStep(dump, request, shown, judged, messages)) return status;
  // Opened, judged as the conversion judges its output, and emptied.
  OutputStep step = OpenOutput(arguments.output, {{&dump, kSameFile}}, messages);
  if (step.status != kExitDone) return step.status;
  const int dump_fd = fileno(dump.file.get());
  const BinaryResult written =
      WriteDumpImage(dump_fd, judged.blocks, request, judged.order, step.output.sink());
  struct stat after {};
  const bool stat_after = fstat(dump_fd, &after) == 0;
  dump.file.reset();
  if (written.outcome == BinaryOutcome::kWriteFailed ||
      written.outcome == BinaryOutcome::kNoMemory ||
      written.outcome == BinaryOutcome::kReadFailed) {
    step.output.Abandon();
    return RefuseDump(written, request, shown, messages);
  }
  if (!stat_after || !SameDumpAsJudged(judged.before, after, judged.result, written)) {
    step.output.Abandon();
    return FailAsChanged(shown, messages);
  }
  if (!step.output.Commit()) return Fail(messages, kWriteError, kExitWrite);
  PrintBinaryReport(written, messages);
  if (request.word_bytes != 4 || request.byte_order != ByteOrder::kLittle) {
    PrintShapeReport(RequestedShape(arguments), messages);
  }
  PrintDone(messages);
  return kExitDone;
}

}  // namespace wadrix
