// The IK dump: one text line per 32-bit word of the input, each with its word
// address, in the form the emulator's flash model loads.
#ifndef WADRIX_CONVERT_IK_DUMP_H_
#define WADRIX_CONVERT_IK_DUMP_H_

#include <cstdint>
#include <cstdio>
#include <memory>

#include "convert/output_sink.h"

namespace wadrix {

/// The memory a dump is assembled in: one block of input and the lines made
/// from it. Obtained once per run, before the output is touched, so that a
/// run short of memory fails without harm.
struct DumpBuffers {
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<char[]> lines;
};

/// Empty buffers (null pointers) when the memory cannot be had; never throws.
DumpBuffers AllocateDumpBuffers();

/// How a dump ended.
enum class DumpResult {
  kFinished,     // every whole word of the byte count was written
  kReadFailed,   // the input reported an error, or ended before the byte count
  kWriteFailed,  // a write failed or took no byte; the dump stopped there
};

/// Reads exactly byte_count bytes of the input, from its current position,
/// and writes their dump lines "@<address> <word>\r\n" to `output`: the address in lower-case hex
/// without leading zeros, counting words from first_address and wrapping after ffffffff; the word
/// as eight lower-case hex digits, its first input byte least significant. The last one to three
/// bytes, if they make no word, are read but not converted. Bytes past byte_count are never read,
/// so an input that grows, or a device that never ends, cannot make the dump run on. Lines leave in
/// large blocks through plain write calls, each result looked at. Both files stay open.
DumpResult WriteIkDump(FILE* input, const OutputSink& output, uint32_t first_address,
                       uint64_t byte_count, const DumpBuffers& buffers);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_IK_DUMP_H_
