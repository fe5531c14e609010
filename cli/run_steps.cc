#include "cli/run_steps.h"

#include "cli/report.h"
#include "cli/run.h"
#include "cli/storage.h"

namespace wadrix {

int Fail(FILE* messages, const std::string& message, int status) {
  std::fputs(message.c_str(), messages);
  return status;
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
    switch (OutputNameLeadsTo(path, source.file->storage)) {
      case NameCheck::kClear:
        break;
      case NameCheck::kLeadsTo:
        return {OutputFile(), Fail(messages, source.same_file_message, kExitCreateOutput)};
      case NameCheck::kCannotTell:
        return {OutputFile(), Fail(messages, kCreateOutputFailed, kExitCreateOutput)};
    }
  }
  OutputFile output = OutputFile::Open(path);
  if (!output.is_open()) {
    return {OutputFile(), Fail(messages, kCreateOutputFailed, kExitCreateOutput)};
  }
  // Then the file actually opened, whatever its name leads to by now: only
  // once it is known to be none of the files read, nor where the messages
  // go, is it emptied.
  const char* refusal = nullptr;
  std::string same_file;
  for (const SourceFile& source : sources) {
    if (refusal == nullptr && output.SharesStorageWith(source.file->storage)) {
      same_file = source.same_file_message;
      refusal = same_file.c_str();
    }
  }
  if (refusal == nullptr && output.IsWhereMessagesGo(messages)) refusal = kSameAsMessages;
  if (refusal == nullptr && empty && !output.Empty()) refusal = kCreateOutputFailed;
  if (refusal == nullptr) return {std::move(output), kExitDone};
  output.Refuse();
  return {OutputFile(), Fail(messages, refusal, kExitCreateOutput)};
}

}  // namespace wadrix
