// A run of --to-binary with --lanes: the dumps of flashes side by side read
// back into the one flash whose bytes they share.
#ifndef WADRIX_CLI_JOINED_RUN_H_
#define WADRIX_CLI_JOINED_RUN_H_

#include <cstdio>
#include <vector>

#include "cli/arguments.h"
#include "cli/input_file.h"

namespace wadrix {

/// Reads the part dumps opened as `parts` (each opened; part p's name is the
/// dump's pattern with p for its %d) and writes the flash they interleave to
/// the output. Every part is judged whole before the output's name holds
/// any of it. Returns the exit status.
int RunJoinedToBinary(const Arguments& arguments, std::vector<OpenedInput> parts, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_JOINED_RUN_H_
