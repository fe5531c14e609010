/*
 * Loops the sink's write call until every byte is taken, resuming after partial writes and
 * retrying calls that fail with EINTR.
 */
#include "convert/output_sink.h"

#include <cerrno>

namespace wadrix {

bool WriteAll(const OutputSink& sink, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = sink.write(sink.fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace wadrix
