// A run with options: the input and any added files laid out in a flash,
// judged before the output is touched, and dumped in address order.
#ifndef WADRIX_CLI_FLASH_RUN_H_
#define WADRIX_CLI_FLASH_RUN_H_

#include <cstdio>
#include <vector>

#include "cli/arguments.h"
#include "cli/input_file.h"

namespace wadrix {

/// Runs the conversion with options, for `files` opened as the input and
/// then each --add file in order (what OpenInput gave, failed or not).
/// Returns the exit status.
int RunWholeFlash(const Arguments& arguments, std::vector<OpenedInput> files, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_FLASH_RUN_H_
