#include "cli/output_set.h"

#include <utility>

#include "cli/exit_status.h"
#include "cli/messages.h"

namespace wadrix {
namespace {

// The refusal of the output `part` for `judged`, with its message.
int RefuseOutput(const JudgedOutput& judged, size_t part, const std::vector<std::string>& shown,
                 const std::vector<SourceFile>& sources, FILE* messages) {
  // Past the files read, the inputs it was judged against are the parts
  // opened before it.
  if (judged.refusal == OutputRefusal::kSharesAnInput && judged.input >= sources.size()) {
    PrintOutputsSameFile(shown[part], shown[judged.input - sources.size()], messages);
    return kExitCreateOutput;
  }
  return FailForRefusal(judged, sources, messages);
}

}  // namespace

bool IsPartNamePattern(std::string_view name) {
  const size_t first = name.find('%');
  return first != std::string_view::npos && first + 1 < name.size() && name[first + 1] == 'd' &&
         name.find('%', first + 1) == std::string_view::npos;
}

std::vector<std::string> PartNames(const char* pattern, uint32_t parts) {
  const std::string_view name = pattern;
  if (parts == 1) return {std::string(name)};
  const size_t at = name.find("%d");
  std::vector<std::string> names;
  for (uint32_t part = 0; part < parts; ++part) {
    std::string part_name(name.substr(0, at));
    part_name.append(std::to_string(part)).append(name.substr(at + 2));
    names.push_back(std::move(part_name));
  }
  return names;
}

OutputSetStep OpenOutputSet(const std::vector<std::string>& names,
                            const std::vector<std::string>& shown,
                            const std::vector<SourceFile>& sources, FILE* messages) {
  OutputSetStep step{{}, {}, kExitDone};
  // Each output is judged against the files read and the outputs before it.
  std::vector<const Storage*> judged_against;
  judged_against.reserve(sources.size() + names.size());
  for (const SourceFile& source : sources) judged_against.push_back(&source.file->storage);
  step.outputs.reserve(names.size());
  step.sinks.reserve(names.size());
  for (size_t part = 0; part < names.size(); ++part) {
    JudgedOutput judged = OpenJudgedOutputUnemptied(names[part].c_str(), judged_against, messages);
    if (judged.refusal != OutputRefusal::kNone) {
      // The ones opened before are abandoned untouched.
      step.outputs.clear();
      step.status = RefuseOutput(judged, part, shown, sources, messages);
      return step;
    }
    step.outputs.push_back(std::move(judged.file));
    judged_against.push_back(&step.outputs.back().storage());
  }
  for (OutputFile& output : step.outputs) {
    if (!output.Truncate()) {
      step.outputs.clear();
      step.status = Fail(messages, kCreateOutputFailed, kExitCreateOutput);
      return step;
    }
    step.sinks.push_back(output.sink());
  }
  return step;
}

int EndDumpSet(DumpResult result, std::string_view failed_added, std::vector<OutputFile>& outputs,
               FILE* messages) {
  // The first output is ended last, by EndDump, which prints the message.
  if (result != DumpResult::kFinished) {
    for (size_t part = 1; part < outputs.size(); ++part) outputs[part].Abandon();
    return EndDump(result, failed_added, outputs[0], messages);
  }
  // Every other part is closed but kept, so that it can still be emptied
  // when a later close, the first part's too, reports lost data.
  for (size_t part = 1; part < outputs.size(); ++part) {
    if (!outputs[part].Close()) {
      for (OutputFile& output : outputs) output.Abandon();
      return Fail(messages, kWriteError, kExitWrite);
    }
  }
  const int status = EndDump(result, failed_added, outputs[0], messages);
  for (size_t part = 1; part < outputs.size(); ++part) {
    if (status == kExitDone) {
      outputs[part].Release();
    } else {
      outputs[part].Abandon();
    }
  }
  return status;
}

}  // namespace wadrix
