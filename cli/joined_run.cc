#include "cli/joined_run.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/output_set.h"
#include "cli/read_back.h"
#include "cli/run_steps.h"
#include "convert/dump_shape.h"
#include "convert/part_join.h"

namespace wadrix {
namespace {

// The parts as files the output may not be: each refused by its name.
std::vector<SourceFile> PartSources(const std::vector<OpenedInput>& parts,
                                    const std::vector<std::string>& shown) {
  std::vector<SourceFile> sources;
  for (size_t p = 0; p < parts.size(); ++p) {
    sources.push_back({&parts[p], SameAsAddedFileMessage(shown[p])});
  }
  return sources;
}

// The sizes asked for judged before any part is read: the flash's split
// into parts as a conversion judges it, then every size and address a
// multiple of the parts' rows of whole words. A part that cannot be
// measured (a pipe) is named. Returns the status.
int JudgeJoinStep(const Arguments& arguments, const std::vector<OpenedInput>& parts,
                  const std::vector<std::string>& shown, const DumpShape& shape,
                  BinaryRequest& request, FILE* messages) {
  for (size_t p = 0; p < parts.size(); ++p) {
    if (fseeko(parts[p].file.get(), 0, SEEK_END) != 0 || ftello(parts[p].file.get()) < 0) {
      return Fail(messages, NamedSeekEndMessage(shown[p]), kExitSeekEnd);
    }
  }
  request = RequestedReading(arguments);
  if (request.flash_size) {
    const ShapeJudgement split = JudgeShape(shape, *request.flash_size, {}, true);
    if (split.fault != ShapeFault::kNone) {
      const ShownSizes sizes{std::to_string(*request.flash_size), ""};
      return Fail(messages, ShapeMessage(split, shape, sizes, {}) + "\n", kExitLayout);
    }
  }
  const RequestJudgement judgement = JudgeJoinRequest(request, shape);
  if (judgement.fault != RequestFault::kNone) {
    return Fail(messages, RequestMessage(judgement, request, FlashSizeStep(shape)) + "\n",
                kExitLayout);
  }
  return kExitDone;
}

// Every part judged whole, and what writing them takes, had before the
// output is opened.
struct JudgedParts {
  std::vector<ReadBackBlocks> blocks;
  std::vector<PartDump> dumps;
  std::vector<BinaryResult> results;
  std::vector<struct stat> before;
  std::vector<struct stat> after;
  JoinBlocks join;
};

int JudgePartsStep(const std::vector<OpenedInput>& parts, const BinaryRequest& part_request,
                   const DumpShape& shape, const std::vector<std::string>& shown,
                   JudgedParts& judged, FILE* messages) {
  judged.before.resize(parts.size());
  judged.after.resize(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    const int fd = fileno(parts[p].file.get());
    if (fstat(fd, &judged.before[p]) != 0) {
      PrintAddedReadFailure(shown[p], messages);
      return kExitRead;
    }
    judged.blocks.push_back(
        AllocateReadBackBlocks(static_cast<uint64_t>(judged.before[p].st_size), part_request));
    if (!judged.blocks[p].dump) return Fail(messages, kOutOfMemory, kExitNoMemory);
    DumpOrder order = DumpOrder::kAscending;
    judged.results.push_back(JudgeWholeDump(fd, judged.blocks[p], part_request, order));
    judged.dumps.push_back({fd, order});
    if (judged.results[p].outcome != BinaryOutcome::kDone) {
      return RefuseDump(judged.results[p], part_request, shown[p], DumpSpan::kPart, messages);
    }
    if (ChangedWhileJudged(fd, judged.before[p], judged.results[p])) {
      return FailAsChanged(shown[p], messages);
    }
  }
  judged.join = AllocateJoinBlocks(shape);
  if (!judged.join.stretch) return Fail(messages, kOutOfMemory, kExitNoMemory);
  return kExitDone;
}

// Where a part's words end: the byte after its highest word, 0 for none.
uint64_t PartEnd(const BinaryResult& judged, uint32_t word_bytes) {
  return judged.highest ? (uint64_t{*judged.highest} + 1) * word_bytes : 0;
}

// The window of the flash, once the parts are judged: without a flash size
// the parts must end together, and the flash is their size (rounded up to
// whole rows of whole words) times their count. Returns the status.
int WindowStep(const BinaryRequest& request, const DumpShape& shape, const JudgedParts& judged,
               const std::vector<std::string>& shown, ByteWindow& window, FILE* messages) {
  std::optional<uint64_t> words_end;
  if (!request.flash_size) {
    const uint64_t end = PartEnd(judged.results[0], shape.word_bytes);
    for (size_t p = 1; p < judged.results.size(); ++p) {
      const uint64_t part_end = PartEnd(judged.results[p], shape.word_bytes);
      if (part_end != end) {
        return Fail(messages, PartEndsMessage(shown[p], part_end, shown[0], end), kExitBadDump);
      }
    }
    const uint64_t part_step = FlashSizeStep(shape) / shape.lanes;
    words_end = (end + part_step - 1) / part_step * part_step * shape.lanes;
  }
  const WindowJudgement judgement = JudgeWindow(request, words_end);
  if (judgement.fault != WindowFault::kNone) {
    return Fail(messages, WindowMessage(judgement.fault, request, DumpSpan::kPart) + "\n",
                kExitLayout);
  }
  window = judgement.window.value_or(ByteWindow{});
  return kExitDone;
}

// The end of the run once the flash is written: a part that changed since
// it was judged, or a reading or write that failed, leaves the output empty.
int EndJoin(const JoinResult& written, JudgedParts& judged, const BinaryRequest& part_request,
            const std::vector<std::string>& shown, OutputFile& output, const DumpShape& shape,
            FILE* messages) {
  bool stat_after = true;
  for (size_t p = 0; p < judged.dumps.size(); ++p) {
    stat_after = fstat(judged.dumps[p].fd, &judged.after[p]) == 0 && stat_after;
  }
  const BinaryOutcome outcome = written.result.outcome;
  if (outcome == BinaryOutcome::kWriteFailed || outcome == BinaryOutcome::kNoMemory ||
      outcome == BinaryOutcome::kReadFailed) {
    output.Abandon();
    return RefuseDump(written.result, part_request, shown[written.part], DumpSpan::kPart, messages);
  }
  if (outcome != BinaryOutcome::kDone) {
    output.Abandon();
    return FailAsChanged(shown[written.part], messages);
  }
  for (size_t p = 0; p < judged.dumps.size(); ++p) {
    if (!stat_after || !SameWordsAsJudged(judged.before[p], judged.after[p], judged.results[p],
                                          written.parts[p])) {
      output.Abandon();
      return FailAsChanged(shown[p], messages);
    }
  }
  if (!output.Commit()) return Fail(messages, kWriteError, kExitWrite);
  PrintBinaryReport(written.result, messages);
  PrintShapeReport(shape, messages);
  PrintDone(messages);
  return kExitDone;
}

}  // namespace

int RunJoinedToBinary(const Arguments& arguments, std::vector<OpenedInput> parts, FILE* messages) {
  const DumpShape shape = RequestedShape(arguments);
  std::vector<std::string> shown = PartNames(arguments.input, shape.lanes);
  for (std::string& name : shown) name = EscapedName(name);
  BinaryRequest request;
  if (const int status = JudgeJoinStep(arguments, parts, shown, shape, request, messages)) {
    return status;
  }
  const std::vector<SourceFile> sources = PartSources(parts, shown);
  if (const int status = RefuseOutputByName(arguments.output, sources, messages)) return status;
  // Every part is judged whole before the output is opened.
  PrintConverting(messages);
  const BinaryRequest part_request = PartRequest(request, shape);
  JudgedParts judged;
  if (const int status = JudgePartsStep(parts, part_request, shape, shown, judged, messages)) {
    return status;
  }
  ByteWindow window;
  if (const int status = WindowStep(request, shape, judged, shown, window, messages)) {
    return status;
  }
  OutputStep step = OpenOutput(arguments.output, sources, messages);
  if (step.status != kExitDone) return step.status;
  const JoinResult written = WriteJoinedImage(judged.dumps, judged.blocks, judged.join, request,
                                              shape, window, step.output.sink());
  return EndJoin(written, judged, part_request, shown, step.output, shape, messages);
}

}  // namespace wadrix
