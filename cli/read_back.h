// The steps every reading of dumps back shares, of one dump or of the parts
// of a flash: the output refused by its name, each dump judged whole, the
// faults told, and a dump that changed between its two readings caught.
#ifndef WADRIX_CLI_READ_BACK_H_
#define WADRIX_CLI_READ_BACK_H_

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/run_steps.h"
#include "convert/dump_result.h"
#include "convert/dump_window.h"
#include "convert/readmemh.h"

namespace wadrix {

/// The reading the command line asks for: sizes, window, fill and shape.
BinaryRequest RequestedReading(const Arguments& arguments);

/// Refuses, before the dumps are read, an output whose name leads to one of
/// them or to where the messages go; the opened output is judged again
/// later. Returns the status.
int RefuseOutputByName(const char* path, const std::vector<SourceFile>& dumps, FILE* messages);

/// The dump judged whole: streaming while its addresses ascend, as in every
/// dump Wadrix writes, otherwise in memory. `order` is then the way to read
/// it again to write it.
BinaryResult JudgeWholeDump(int fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder& order);

/// The ending of a run whose reading of the dump named `dump_name`, of
/// `span`, did not end in kDone: its status and message (a part's failed
/// read names it).
int RefuseDump(const BinaryResult& result, const BinaryRequest& request,
               const std::string& dump_name, DumpSpan span, FILE* messages);

/// A dump that changed while it was read: status 8. Prints without taking
/// memory: the output may be open.
int FailAsChanged(const std::string& dump_name, FILE* messages);

/// Whether the dump changed while it was judged: a file that now tells
/// another size or time of change, or that ended before the size it told.
bool ChangedWhileJudged(int fd, const struct stat& before, const BinaryResult& judged);

/// Whether the dump is the one that was judged, as far as its words go: the
/// same size and times of change, and a second reading that gave the same
/// words, addresses and bytes read.
bool SameWordsAsJudged(const struct stat& before, const struct stat& after,
                       const BinaryResult& judged, const BinaryResult& read);

/// Whether the dump is the one that was judged: the same size and times of
/// change, and a second reading that gave all the first one did.
bool SameDumpAsJudged(const struct stat& before, const struct stat& after,
                      const BinaryResult& judged, const BinaryResult& written);

}  // namespace wadrix

#endif  // WADRIX_CLI_READ_BACK_H_
