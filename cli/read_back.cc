/*
 * Builds the reading request from the arguments, refuses an output by its name before anything is
 * opened, judges a dump and turns its outcome into a message and exit status, and tells whether
 * the dump file changed between passes. A dump is first judged whole (JudgeWholeDump), then
 * checked against its earlier fstat (ChangedWhileJudged). A later pass over it is compared with
 * the judged one by file state and counts (SameWordsAsJudged, SameDumpAsJudged), so a file changed
 * between the passes is caught rather than used.
 */
#include "cli/read_back.h"

#include <sys/stat.h>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/run_steps.h"
#include "cli/storage.h"

namespace wadrix {
namespace {

// Both seconds and nanoseconds must match, so a change within the same second still counts.
bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file tells the same size and times of change as before: its
// data's, and its inode's, which no one can set back.
bool SameFileState(const struct stat& before, const struct stat& now) {
  // Access time is left out, since reading the file may itself change it.
  return now.st_size == before.st_size && SameTime(now.st_mtim, before.st_mtim) &&
         SameTime(now.st_ctim, before.st_ctim);
}

}  // namespace

BinaryRequest RequestedReading(const Arguments& arguments) {
  BinaryRequest request;
  request.flash_size = arguments.flash_size;
  request.image_size = arguments.image_size;
  request.address = arguments.at;
  // Without a fill argument the request keeps its own default fill.
  if (arguments.fill) request.fill = *arguments.fill;
  const DumpShape shape = RequestedShape(arguments);
  request.word_bytes = shape.word_bytes;
  request.byte_order = shape.byte_order;
  return request;
}

// Returns kExitDone when the name passes. A name that does not resolve yet passes the messages
// check, since nothing is there to share with standard output.
int RefuseOutputByName(const char* path, const std::vector<SourceFile>& dumps, FILE* messages) {
  std::vector<const Storage*> storages;
  for (const SourceFile& dump : dumps) storages.push_back(&dump.file->storage);
  const JudgedOutput judged = JudgeOutputName(path, storages);
  if (judged.refusal != OutputRefusal::kNone) return FailForRefusal(judged, dumps, messages);
  Storage named_storage;
  if (ResolvePathStorage(path, named_storage) == ResolveResult::kResolved &&
      IsWhereMessagesGo(named_storage, messages)) {
    return Fail(messages, kSameAsMessages, kExitCreateOutput);
  }
  return kExitDone;
}

// Only a kNotAscending outcome sends it round again in any order; `order` then tells the caller
// which pass the returned result came from.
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

// Outcomes that are not refusals give kExitDone; each other one prints its message and gives its
// status.
int RefuseDump(const BinaryResult& result, const BinaryRequest& request,
               const std::string& dump_name, DumpSpan span, FILE* messages) {
  switch (result.outcome) {
    case BinaryOutcome::kDone:
    case BinaryOutcome::kNotAscending:
      break;
    case BinaryOutcome::kBadDump:
      return Fail(messages,
                  BadDumpMessage(dump_name, result.line, result.fault, request.word_bytes, span),
                  kExitBadDump);
    case BinaryOutcome::kWindowOutsideFlash:
      return Fail(messages, WindowMessage(result.window_fault, request, span) + "\n", kExitLayout);
    case BinaryOutcome::kNoMemory:
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    case BinaryOutcome::kReadFailed:
      // One dump keeps the line it always had; a part is named, as an
      // added file of a conversion is.
      if (span == DumpSpan::kFlash) return Fail(messages, kReadError, kExitRead);
      PrintAddedReadFailure(dump_name, messages);
      return kExitRead;
    case BinaryOutcome::kWriteFailed:
      return Fail(messages, kWriteError, kExitWrite);
  }
  return kExitDone;
}

int FailAsChanged(const std::string& dump_name, FILE* messages) {
  PrintDumpChanged(dump_name, messages);
  return kExitRead;
}

// A file in /proc tells 0, and is read to its end.
bool ChangedWhileJudged(int fd, const struct stat& before, const BinaryResult& judged) {
  struct stat now {};
  // A file that can no longer be looked at is taken as changed.
  if (fstat(fd, &now) != 0) return true;
  // A regular file read short of the size it had before counts as changed, even when its state
  // still matches.
  const bool cut_short =
      S_ISREG(before.st_mode) && judged.bytes_read < static_cast<uint64_t>(before.st_size);
  return cut_short || !SameFileState(before, now);
}

bool SameWordsAsJudged(const struct stat& before, const struct stat& after,
                       const BinaryResult& judged, const BinaryResult& read) {
  // The later read must have finished and match the judged pass in bytes, words and the lowest and
  // highest addresses.
  return SameFileState(before, after) && read.outcome == BinaryOutcome::kDone &&
         read.bytes_read == judged.bytes_read && read.words_read == judged.words_read &&
         read.lowest == judged.lowest && read.highest == judged.highest;
}

bool SameDumpAsJudged(const struct stat& before, const struct stat& after,
                      const BinaryResult& judged, const BinaryResult& written) {
  // A pass that also wrote must match in bytes written and words filled as well.
  return SameWordsAsJudged(before, after, judged, written) &&
         written.bytes_written == judged.bytes_written &&
         written.words_filled == judged.words_filled;
}

}  // namespace wadrix
