/*
 * Ends runs and opens outputs. Fail writes a message's bytes and returns the status, and the other
 * steps pick which message and status each failure gets. OpenOutput collects the storage of every
 * source and has OpenJudgedOutput judge the output against them; a refusal goes through
 * FailForRefusal. EndDump abandons the output of a failed dump and commits a whole one, so an
 * output is kept only when both the dump and the commit succeed.
 */
#include "cli/run_steps.h"

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/storage.h"

namespace wadrix {

int Fail(FILE* messages, std::string_view message, int status) {
  // The message is written by its size, so a view need not end in a terminator; the write's result
  // is not checked.
  std::fwrite(message.data(), 1, message.size(), messages);
  return status;
}

int FailToOpen(FILE* messages, const OpenedInput& opened, const std::string& shown) {
  switch (opened.result) {
    // Only a memory shortage gets the out-of-memory line; every other result, kOpened included,
    // falls through to the cannot-open line.
    case OpenResult::kNoMemory:
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    case OpenResult::kTooManyOpenFiles:
    case OpenResult::kOpened:
    case OpenResult::kCannotOpen:
      break;
  }
  PrintCannotOpen(shown, opened.result == OpenResult::kTooManyOpenFiles, messages);
  return kExitOpenInput;
}

int EndDump(DumpResult result, std::string_view failed_added, OutputFile& output, FILE* messages) {
  switch (result) {
    case DumpResult::kFinished:
      break;
    case DumpResult::kReadFailed:
      output.Abandon();
      // An empty name means the input's read failed, and that keeps the plain read-error line.
      if (failed_added.empty()) return Fail(messages, kReadError, kExitRead);
      PrintAddedReadFailure(std::string(failed_added), messages);
      return kExitRead;
    case DumpResult::kWriteFailed:
      output.Abandon();
      return Fail(messages, kWriteError, kExitWrite);
  }
  // A commit that fails counts as a write failure even though the dump itself finished.
  if (!output.Commit()) return Fail(messages, kWriteError, kExitWrite);
  PrintDone(messages);
  return kExitDone;
}

bool MessagesGoIntoARead(const std::vector<SourceFile>& sources, FILE* messages) {
  for (const SourceFile& source : sources) {
    const OpenedInput& opened = *source.file;
    // Only a regular file counts here; a pipe or terminal shared with the messages does not stop
    // the run.
    if (opened.file && S_ISREG(opened.info.st_mode) &&
        IsWhereMessagesGo(opened.storage, messages)) {
      return true;
    }
  }
  return false;
}

OutputStep OpenOutput(const char* path, const std::vector<SourceFile>& sources, FILE* messages) {
  std::vector<const Storage*> inputs;
  // The inputs keep the order of `sources`, so the index judged.input refers to the same source
  // when FailForRefusal picks its line.
  for (const SourceFile& source : sources) inputs.push_back(&source.file->storage);
  JudgedOutput judged = OpenJudgedOutput(path, inputs, messages);
  if (judged.refusal == OutputRefusal::kNone) return {std::move(judged.file), kExitDone};
  return {OutputFile(), FailForRefusal(judged, sources, messages)};
}

int FailForRefusal(const JudgedOutput& judged, const std::vector<SourceFile>& sources,
                   FILE* messages) {
  switch (judged.refusal) {
    // kNone and kCannotOpen both end with the generic create-output line.
    case OutputRefusal::kNone:
    case OutputRefusal::kCannotOpen:
      break;
    case OutputRefusal::kSharesAnInput:
      return Fail(messages, sources[judged.input].same_file_message, kExitCreateOutput);
    case OutputRefusal::kIsWhereMessagesGo:
      return Fail(messages, kSameAsMessages, kExitCreateOutput);
  }
  return Fail(messages, kCreateOutputFailed, kExitCreateOutput);
}

}  // namespace wadrix
