// One run of the converter, from its command line to its exit status.
#ifndef WADRIX_CLI_RUN_H_
#define WADRIX_CLI_RUN_H_

#include <cstdio>

#include "cli/input_file.h"
#include "cli/output_file.h"
#include "convert/ik_dump.h"
#include "convert/placement.h"

namespace wadrix {

/// Every status the program ends with. Scripts tell failures apart by these.
enum ExitStatus : int {
  kExitDone = 0,
  kExitUsage = 1,         // argument count other than 2 or 4, or a bad option
  kExitOpenInput = 2,     // input missing, unreadable or a directory
  kExitCreateOutput = 3,  // output cannot be created, or is the input or standard output
  kExitSeekEnd = 4,       // input cannot be positioned at its end, or its end lies where a
                          // 32-bit position cannot reach (4 GiB - 1 or more)
  kExitSize = 5,          // input size unreadable or no 32-bit byte count, a bad size argument,
                          // or a layout that does not fit the flash
  kExitSeekOffset = 6,    // input cannot be positioned where the image starts
  kExitWrite = 7,         // the dump could not be written in full
  kExitRead = 8,          // the input failed, or ended early, while it was read
  kExitNoMemory = 9,      // the conversion's buffers could not be had
  kExitBadDump = 10,      // with --to-binary: the dump is not one, or gives a word it may not
};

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
