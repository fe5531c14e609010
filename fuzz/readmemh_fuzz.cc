// JudgeDump and WriteDumpImage on arbitrary text and on the dump writer's own output.
//
// Text: whatever it holds, streaming, in memory and judging only agree: the
// same outcome, fault line and text, counts and bytes, wherever streaming did
// not stop at a word out of order (which in memory must then take). Windows
// are kept small whenever bytes are written, since a word at ffffffff asks
// for 16 GiB of image below it.
//
// Round trip: bytes dumped by WriteIkDump from any first word address read
// back to the same bytes, streaming and in memory, as placed and at the top of
// a flash with fill around them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "convert/ik_dump.h"
#include "convert/readmemh.h"
#include "fuzz/fuzz_check.h"

namespace {

using wadrix::BinaryOutcome;
using wadrix::BinaryRequest;
using wadrix::BinaryResult;

// Files in memory, made once and emptied for each use, so that a run costs
// no file creation.
int Emptied(int& fd, const char* name) {
  if (fd < 0) fd = memfd_create(name, MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

std::string Contents(int fd) {
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return bytes;
}

struct Reading {
  BinaryResult result;
  std::string bytes;
};

Reading Read(int dump_fd, uint64_t dump_size, const BinaryRequest& request, bool write,
             bool in_memory) {
  static int image_fd = -1;
  const wadrix::OutputSink sink{Emptied(image_fd, "image")};
  Reading reading;
  const wadrix::DumpOrder order =
      in_memory ? wadrix::DumpOrder::kAnyOrder : wadrix::DumpOrder::kAscending;
  reading.result = write ? wadrix::WriteDumpImage(dump_fd, dump_size, request, order, sink)
                         : wadrix::JudgeDump(dump_fd, dump_size, request, order);
  if (write) reading.bytes = Contents(image_fd);
  return reading;
}

void CheckSameEnd(const BinaryResult& a, const BinaryResult& b) {
  FUZZ_CHECK(a.outcome == b.outcome);
  if (a.outcome == BinaryOutcome::kBadDump) {
    FUZZ_CHECK(a.line == b.line);
    FUZZ_CHECK(a.fault == b.fault);
  }
  if (a.outcome == BinaryOutcome::kDone) {
    FUZZ_CHECK(a.words_read == b.words_read);
    FUZZ_CHECK(a.lowest == b.lowest && a.highest == b.highest);
    FUZZ_CHECK(a.bytes_written == b.bytes_written);
    FUZZ_CHECK(a.words_filled == b.words_filled);
  }
}

template <typename T>
std::optional<T> Pick(uint8_t choice, std::initializer_list<T> values) {
  const size_t at = choice % (values.size() + 1);
  if (at == values.size()) return std::nullopt;
  return values.begin()[at];
}

void CheckText(const uint8_t* data, size_t size) {
  if (size < 4) return;
  BinaryRequest request;
  request.flash_size = Pick<uint64_t>(data[0], {0, 16, 64, 4096, uint64_t{1} << 32});
  request.image_size = Pick<uint64_t>(data[1], {0, 4, 6, 64, 1000});
  request.address = Pick<uint64_t>(data[2], {0, 4, 8, 60, 4096, uint64_t{0x3ffffff0} * 4});
  request.fill = data[3];
  if (!request.address && !request.flash_size) request.image_size.reset();  // the driver's rule
  // Bytes are written only where the window is sure to be small.
  const bool write = request.image_size || request.flash_size.value_or(UINT64_MAX) <= 4096;

  static int dump_fd = -1;
  const int dump = Emptied(dump_fd, "dump");
  const size_t text_size = size - 4;
  FUZZ_CHECK(pwrite(dump, data + 4, text_size, 0) == static_cast<ssize_t>(text_size));

  const Reading streamed = Read(dump, text_size, request, write, false);
  const Reading judged = Read(dump, text_size, request, false, false);
  FUZZ_CHECK(streamed.result.outcome != BinaryOutcome::kNoMemory);
  CheckSameEnd(streamed.result, judged.result);
  if (streamed.result.outcome == BinaryOutcome::kNotAscending) {
    FUZZ_CHECK(streamed.result.line == judged.result.line);
  }

  const Reading held = Read(dump, text_size, request, write, true);
  const Reading held_judged = Read(dump, text_size, request, false, true);
  FUZZ_CHECK(held.result.outcome != BinaryOutcome::kNotAscending);
  CheckSameEnd(held.result, held_judged.result);
  if (held.result.outcome == BinaryOutcome::kDone && write) {
    FUZZ_CHECK(held.bytes.size() == held.result.bytes_written);
  }
  if (streamed.result.outcome != BinaryOutcome::kNotAscending) {
    CheckSameEnd(streamed.result, held.result);
    if (streamed.result.outcome == BinaryOutcome::kDone) FUZZ_CHECK(streamed.bytes == held.bytes);
  }
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  if (size < 5) return;
  const uint8_t* image = data + 5;
  const size_t image_size = (size - 5) / 4 * 4;
  const uint64_t words = image_size / 4;
  uint32_t first = 0;
  std::memcpy(&first, data + 1, 4);
  // Addresses that wrap after ffffffff do not ascend, and need a 16 GiB flash.
  first = static_cast<uint32_t>(std::min<uint64_t>(first, (uint64_t{1} << 32) - words));

  static int dump_fd = -1;
  const int dump = Emptied(dump_fd, "dump");
  FILE* in = fmemopen(const_cast<uint8_t*>(image), std::max<size_t>(image_size, 1), "rb");
  FUZZ_CHECK(in != nullptr);
  static const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  FUZZ_CHECK(wadrix::WriteIkDump(in, {dump}, first, image_size, buffers) ==
             wadrix::DumpResult::kFinished);
  std::fclose(in);
  const uint64_t dump_size = static_cast<uint64_t>(lseek(dump, 0, SEEK_END));
  const std::string bytes(reinterpret_cast<const char*>(image), image_size);

  for (const bool in_memory : {false, true}) {
    BinaryRequest placed;
    placed.address = uint64_t{first} * 4;
    const Reading reading = Read(dump, dump_size, placed, true, in_memory);
    if (words == 0 && first > 0) {
      FUZZ_CHECK(reading.result.outcome == BinaryOutcome::kWindowOutsideFlash);
    } else {
      FUZZ_CHECK(reading.result.outcome == BinaryOutcome::kDone);
      FUZZ_CHECK(reading.bytes == bytes);
      FUZZ_CHECK(reading.result.words_read == words && reading.result.words_filled == 0);
    }

    // The top of a flash one word larger on each side, where that fits in 4 GiB.
    if (first == 0 || uint64_t{first} + words + 1 > (uint64_t{1} << 30)) continue;
    BinaryRequest top;
    top.flash_size = (uint64_t{first} + words + 1) * 4;
    top.image_size = image_size + 8;
    top.fill = data[0];
    const Reading topped = Read(dump, dump_size, top, true, in_memory);
    FUZZ_CHECK(topped.result.outcome == BinaryOutcome::kDone);
    const std::string fill(4, static_cast<char>(data[0]));
    FUZZ_CHECK(topped.bytes == fill + bytes + fill);
    FUZZ_CHECK(topped.result.words_filled == 2);
  }
}

}  // namespace

// Input: a byte whose lowest bit chooses text (0) or round trip (1), then for
// text 4 bytes choosing the flash size, image size, address and fill, and the
// text; for a round trip 4 bytes of first word address and a byte not used,
// then the image (the first byte is also the fill).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    CheckText(data + 1, size - 1);
  } else {
    CheckRoundTrip(data, size);
  }
  return 0;
}
