#include "cli/run_steps.h"

#include "cli/report.h"
#include "cli/run.h"
#include "cli/storage.h"

namespace wadrix {

int Fail(FILE* messages, std::string_view message, int status) {
  std::fwrite(message.data(), 1, message.size(), messages);
  return status;
}

int FailToOpen(FILE* messages, const OpenedInput& opened, const std::string& shown) {
  switch (opened.result) {
    case OpenResult::kNoMemory:
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    case OpenResult::kTooManyOpenFiles:
      std::fprintf(messages, "Error - %s: cannot be opened: too many open files\n", shown.c_str());
      return kExitOpenInput;
    case OpenResult::kOpened:
    case OpenResult::kCannotOpen:
      break;
  }
  std::fprintf(messages, "Error - %s: cannot be opened to be read\n", shown.c_str());
  return kExitOpenInput;
}

bool MessagesGoIntoARead(const std::vector<SourceFile>& sources, FILE* messages) {
  for (const SourceFile& source : sources) {
    const OpenedInput& opened = *source.file;
    if (opened.file && S_ISREG(opened.info.st_mode) &&
        IsWhereMessagesGo(opened.storage, messages)) {
      return true;
    }
  }
  return false;
}

OutputStep OpenOutput(const char* path, const std::vector<SourceFile>& sources, FILE* messages,
                      bool empty) {
  // First by name, so that an output that is a file read but cannot be
  // opened for writing is still reported as what it is.
  for (const SourceFile& source : sources) {
    if (OutputNameLeadsTo(path, source.file->storage)) {
      return {OutputFile(), Fail(messages, source.same_file_message, kExitCreateOutput)};
    }
  }
  OutputFile output = OutputFile::Open(path);
  if (!output.is_open()) {
    return {OutputFile(), Fail(messages, kCreateOutputFailed, kExitCreateOutput)};
  }
  // Then the file actually opened, whatever its name leads to by now: only
  // once it is known to be none of the files read, nor where the messages
  // go, is it emptied.
  // (Nothing here takes memory: a shortage now would end the run with the
  // file it may have made still there.)
  const char* refusal = nullptr;
  for (const SourceFile& source : sources) {
    if (refusal == nullptr && output.SharesStorageWith(source.file->storage)) {
      refusal = source.same_file_message.c_str();
    }
  }
  if (refusal == nullptr && output.IsWhereMessagesGo(messages)) refusal = kSameAsMessages;
  if (refusal == nullptr && empty && !output.Empty()) refusal = kCreateOutputFailed;
  if (refusal == nullptr) return {std::move(output), kExitDone};
  output.Refuse();
  return {OutputFile(), Fail(messages, refusal, kExitCreateOutput)};
}

}  // namespace wadrix
