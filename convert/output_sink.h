// Where dumps and images are written: a descriptor and the call that writes to
// it, so that in-process tests can stand in for the system's write.
#ifndef WADRIX_CONVERT_OUTPUT_SINK_H_
#define WADRIX_CONVERT_OUTPUT_SINK_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace wadrix {

/// The write call: write(2) in the program; in tests, one that takes a few
/// bytes per call, takes none, or fails at a chosen byte.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

/// The output's descriptor and the call that writes to it.
struct OutputSink {
  int fd = -1;
  WriteCall write = &::write;
};

/// Writes all of `data`, or fails: a call that fails or takes no byte ends it,
/// since retrying one that makes no progress could go on forever. A call
/// interrupted before it wrote anything is made again, and a partial write
/// goes on from the first byte not taken.
bool WriteAll(const OutputSink& sink, const char* data, size_t size);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_OUTPUT_SINK_H_
