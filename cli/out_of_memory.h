// A shortage of memory anywhere in a run. The program has no exceptions: an
// allocation that fails ends the run on the spot, with status 9 and its line
// on standard output, never an abort. Each step that holds the output open
// takes no memory, so that at that moment the output is either not opened
// yet (and so untouched) or already closed, whole or emptied.
#ifndef WADRIX_CLI_OUT_OF_MEMORY_H_
#define WADRIX_CLI_OUT_OF_MEMORY_H_

#include <cstdio>

namespace wadrix {

/// For std::set_new_handler at the start of main: ends the run for an
/// allocation that failed before the banner was printed. Prints the banner
/// and the out-of-memory line, or nothing at all when standard output may
/// write into a file the run reads (a regular file that an argument names,
/// or one that cannot be told from such), as a run that finds that prints
/// nothing; exits with status 9.
[[noreturn]] void EndShortOfMemoryBeforeBanner();

/// Ends the run for an allocation that failed once the banner is out: the
/// out-of-memory line, status 9.
[[noreturn]] void EndShortOfMemory();

/// Tells that the banner has been printed on `messages`: when that is
/// standard output, a shortage of memory from here on ends the run with
/// EndShortOfMemory.
void BannerPrinted(FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_OUT_OF_MEMORY_H_
