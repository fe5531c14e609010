// One run of the converter, from its command line to its exit status.
#ifndef WADRIX_CLI_RUN_H_
#define WADRIX_CLI_RUN_H_

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "convert/ik_dump.h"
#include "convert/placement.h"

namespace wadrix {

/// Runs the program on its argument vector (argv[0] is the program's name):
/// prints the banner, the report and every message to `messages`, writes the
/// dump and returns the exit status. Closes whatever it opened. An output
/// that is the file or pipe `messages` writes to is refused.
int RunWadrix(int argc, const char* const argv[], FILE* messages);

/// The run from the report on, for an input that is open and measured and an
/// output that is open and empty: prints the report, positions the input at
/// placement.file_offset, writes the dump with `buffers` and closes both,
/// input first. A dump that fails leaves a regular output file empty.
/// Returns the status.
int ConvertOpenFiles(InputFile input, OutputFile output, const Placement& placement,
                     const DumpBuffers& buffers, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_RUN_H_
