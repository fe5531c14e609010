// The outputs of a dump in parts: one for each part of a flash, named by one
// pattern, all judged and opened before any of them is touched, and ended
// together, so that a refused or failed run leaves no part of a flash behind.
#ifndef WADRIX_CLI_OUTPUT_SET_H_
#define WADRIX_CLI_OUTPUT_SET_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_file.h"
#include "cli/run_steps.h"
#include "convert/ik_dump.h"
#include "convert/output_sink.h"

namespace wadrix {

/// Whether `name` can name the parts of a flash: it holds `%d` exactly once,
/// and no other `%`.
bool IsPartNamePattern(std::string_view name);

/// The outputs' names: for one part, `pattern` itself, as it is written; for
/// several, `pattern` with its `%d` replaced by each part's number, from 0.
std::vector<std::string> PartNames(const char* pattern, uint32_t parts);

/// The outputs, each open and emptied, and their sinks in part order; when
/// one is refused, every one is left as it was, and `status` tells the
/// refusal, whose message is printed.
struct OutputSetStep {
  std::vector<OutputFile> outputs;
  std::vector<OutputSink> sinks;
  int status;
};

/// Opens the outputs `names` (escaped as messages show them in `shown`)
/// once each is known to be none of the files read, none of the outputs
/// before it (by any name or link: their storage is compared once they are
/// open), and not where the messages go. Each is judged as OpenOutput judges
/// the one output of a run; only when all are sound are they emptied.
OutputSetStep OpenOutputSet(const std::vector<std::string>& names,
                            const std::vector<std::string>& shown,
                            const std::vector<SourceFile>& sources, FILE* messages);

/// The end of a dump in parts, as EndDump ends one: a failed dump leaves
/// every regular output empty; a whole one commits every output and ends
/// with "Done.". Returns the status.
int EndDumpSet(DumpResult result, std::string_view failed_added, std::vector<OutputFile>& outputs,
               FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_OUTPUT_SET_H_
