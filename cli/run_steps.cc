#include "cli/run_steps.h"

#include "cli/exit_status.h"
#include "cli/report.h"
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

OutputStep OpenOutput(const char* path, const std::vector<SourceFile>& sources, FILE* messages) {
  std::vector<const Storage*> inputs;
  for (const SourceFile& source : sources) inputs.push_back(&source.file->storage);
  JudgedOutput judged = OpenJudgedOutput(path, inputs, messages);
  switch (judged.refusal) {
    case OutputRefusal::kNone:
      return {std::move(judged.file), kExitDone};
    case OutputRefusal::kCannotOpen:
      return {OutputFile(), Fail(messages, kCreateOutputFailed, kExitCreateOutput)};
    case OutputRefusal::kSharesAnInput:
      return {OutputFile(),
              Fail(messages, sources[judged.input].same_file_message, kExitCreateOutput)};
    case OutputRefusal::kIsWhereMessagesGo:
      break;
  }
  return {OutputFile(), Fail(messages, kSameAsMessages, kExitCreateOutput)};
}

}  // namespace wadrix
