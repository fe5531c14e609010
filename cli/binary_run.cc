#include "cli/binary_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/read_back.h"
#include "cli/run_steps.h"
#include "cli/storage.h"
#include "convert/dump_window.h"
#include "convert/readmemh.h"

namespace wadrix {
namespace {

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
  request = RequestedReading(arguments);
  const RequestJudgement judgement = JudgeBinaryRequest(request);
  if (judgement.fault != RequestFault::kNone) {
    return Fail(messages, RequestMessage(judgement, request, request.word_bytes) + "\n",
                kExitLayout);
  }
  return RefuseOutputByName(arguments.output, {{&dump, kSameFile}}, messages);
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
    return RefuseDump(judged.result, request, shown, DumpSpan::kFlash, messages);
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
    return RefuseDump(written, request, shown, DumpSpan::kFlash, messages);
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
