// The steps that every kind of run takes alike: ending with a message, and
// opening the output only once it is known to harm none of the files read.
#ifndef WADRIX_CLI_RUN_STEPS_H_
#define WADRIX_CLI_RUN_STEPS_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/input_file.h"
#include "cli/output_file.h"
#include "convert/ik_dump.h"

namespace wadrix {

/// Ends a run with its one message line. Takes no memory for it.
int Fail(FILE* messages, std::string_view message, int status);

/// Ends a run with options for a file it reads that `opened` could not open,
/// naming it as `shown` (escaped as EscapedName does): status 9 for a
/// shortage of memory, else 2, with the cause when it is too many open files.
int FailToOpen(FILE* messages, const OpenedInput& opened, const std::string& shown);

/// The end of every dump once it is written: a failed one (naming
/// `failed_added`, the added file whose reading failed, or the input when
/// empty) leaves a regular output empty; a whole one is committed and ends
/// with "Done.". Returns the status.
int EndDump(DumpResult result, std::string_view failed_added, OutputFile& output, FILE* messages);

/// A file the run reads, and the line that refuses an output that shares its
/// storage.
struct SourceFile {
  const OpenedInput* file;
  std::string same_file_message;
};

/// True when standard output (`messages`) writes into one of the regular
/// files the run sources: every message would land in it, so the run must
/// print nothing at all.
bool MessagesGoIntoARead(const std::vector<SourceFile>& sources, FILE* messages);

/// The output, opened and emptied once it is known to be none of the files
/// read (by its name, then as opened) and not where the messages go; when it
/// is refused, it is left as it was, and `status` tells the refusal, whose
/// message is printed.
struct OutputStep {
  OutputFile output;
  int status;
};
OutputStep OpenOutput(const char* path, const std::vector<SourceFile>& sources, FILE* messages);

/// Ends a run for an output `judged` refused, with the line of its refusal:
/// the source's own line for an output that shares a file read (`judged.input`
/// among `sources`). Returns the status.
int FailForRefusal(const JudgedOutput& judged, const std::vector<SourceFile>& sources,
                   FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_RUN_STEPS_H_
