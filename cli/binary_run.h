// A run of --to-binary: a dump, or any $readmemh file, read back to
// the bytes it holds.
#ifndef WADRIX_CLI_BINARY_RUN_H_
#define WADRIX_CLI_BINARY_RUN_H_

#include <cstdio>

#include "cli/arguments.h"
#include "cli/input_file.h"

namespace wadrix {

/// Reads the dump opened as `dump` (what OpenInput gave, failed or not) and
/// writes its bytes to the output. The whole dump is judged before the
/// output's name holds any of it. Returns the exit status.
int RunToBinary(const Arguments& arguments, OpenedInput dump, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_BINARY_RUN_H_
