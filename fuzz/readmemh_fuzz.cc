// JudgeDump and WriteDumpImage on arbitrary text and on the dump writer's own output.
//
// Text: whatever it holds, in words of 1, 2, 4, 8 or 16 bytes of either order, streaming, in memory
// and judging only agree: the same outcome, fault and its line, counts and bytes, wherever
// streaming did not stop at a word out of order (which in memory must then take); and the window
// rule the run judges before reading is the one the reading keeps. Windows are kept small whenever
// bytes are written, since a word at ffffffff asks for 16 GiB of image below it.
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
constexpr wadrix::DumpOrder kAscending = wadrix::DumpOrder::kAscending;
constexpr wadrix::DumpOrder kAnyOrder = wadrix::DumpOrder::kAnyOrder;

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

// What a reading does with the image: judges it only, or writes it too.
enum class Use { kJudge, kWrite };

Reading Read(int dump_fd, uint64_t dump_size, const BinaryRequest& request, Use use,
             wadrix::DumpOrder order) {
  static int image_fd = -1;
  const wadrix::OutputSink sink{Emptied(image_fd, "image")};
  Reading reading;
  const wadrix::ReadBackBlocks blocks = wadrix::AllocateReadBackBlocks(dump_size, request);
  if (use == Use::kWrite) {
    reading.result = wadrix::WriteDumpImage(dump_fd, blocks, request, order, sink);
    reading.bytes = Contents(image_fd);
  } else {
    reading.result = wadrix::JudgeDump(dump_fd, blocks, request, order);
  }
  return reading;
}

void CheckSameEnd(const BinaryResult& a, const BinaryResult& b) {
  FUZZ_CHECK(a.outcome == b.outcome);
  if (a.outcome == BinaryOutcome::kBadDump) {
    FUZZ_CHECK(a.line == b.line);
    FUZZ_CHECK(a.fault == b.fault);
  }
  if (a.outcome == BinaryOutcome::kWindowOutsideFlash) FUZZ_CHECK(a.window_fault == b.window_fault);
  if (a.outcome == BinaryOutcome::kDone) {
    FUZZ_CHECK(a.words_read == b.words_read);
    FUZZ_CHECK(a.lowest == b.lowest && a.highest == b.highest);
    FUZZ_CHECK(a.bytes_written == b.bytes_written);
    FUZZ_CHECK(a.words_filled == b.words_filled);
  }
}

// The window rule the run judges before reading is the one the reading keeps:
// a window known before is the same after, whatever the highest word, and a
// request the run lets through is refused after reading only for a window
// that begins past the highest word. A fault quotes at most 40 bytes.
void CheckRules(const BinaryRequest& request, const BinaryResult& result) {
  const wadrix::WindowJudgement before = wadrix::JudgeWindow(request, std::nullopt);
  const uint64_t words_end =
      result.highest ? (uint64_t{*result.highest} + 1) * request.word_bytes : 0;
  if (before.window) FUZZ_CHECK(wadrix::JudgeWindow(request, words_end) == before);
  const bool let_through = wadrix::JudgeBinaryRequest(request).fault == wadrix::RequestFault::kNone;
  if (result.outcome == BinaryOutcome::kWindowOutsideFlash && let_through) {
    FUZZ_CHECK(result.window_fault == wadrix::WindowFault::kPastHighestWord);
  }
  if (result.outcome == BinaryOutcome::kDone && before.window) {
    FUZZ_CHECK(result.bytes_written == before.window->end - before.window->start);
  }
  if (result.outcome == BinaryOutcome::kBadDump) {
    FUZZ_CHECK(result.fault.item.size() <= 40);
    FUZZ_CHECK(!result.fault.item_cut || result.fault.item.size() == 40);
  }
}

template <typename T>
std::optional<T> Pick(uint8_t choice, std::initializer_list<T> values) {
  const size_t at = choice % (values.size() + 1);
  if (at == values.size()) return std::nullopt;
  return values.begin()[at];
}

void CheckText(uint8_t shape, const uint8_t* data, size_t size) {
  if (size < 4) return;
  BinaryRequest request;
  constexpr uint32_t kWordBytes[] = {4, 8, 16, 4, 1, 2};
  request.word_bytes = kWordBytes[shape % 6];
  request.byte_order = shape / 6 % 2 == 0 ? wadrix::ByteOrder::kLittle : wadrix::ByteOrder::kBig;
  request.flash_size = Pick<uint64_t>(data[0], {0, 16, 64, 4096, uint64_t{1} << 32});
  request.image_size = Pick<uint64_t>(data[1], {0, 4, 6, 64, 1000});
  request.address = Pick<uint64_t>(data[2], {0, 4, 8, 60, 4096, uint64_t{0x3ffffff0} * 4});
  request.fill = data[3];
  if (!request.address && !request.flash_size) request.image_size.reset();  // the driver's rule
  // Bytes are written only where the window is sure to be small.
  const Use use = request.image_size || request.flash_size.value_or(UINT64_MAX) <= 4096
                      ? Use::kWrite
                      : Use::kJudge;

  static int dump_fd = -1;
  const int dump = Emptied(dump_fd, "dump");
  const size_t text_size = size - 4;
  FUZZ_CHECK(pwrite(dump, data + 4, text_size, 0) == static_cast<ssize_t>(text_size));

  const Reading streamed = Read(dump, text_size, request, use, kAscending);
  const Reading judged = Read(dump, text_size, request, Use::kJudge, kAscending);
  FUZZ_CHECK(streamed.result.outcome != BinaryOutcome::kNoMemory);
  CheckSameEnd(streamed.result, judged.result);
  CheckRules(request, judged.result);
  if (streamed.result.outcome == BinaryOutcome::kNotAscending) {
    FUZZ_CHECK(streamed.result.line == judged.result.line);
  }

  const Reading held = Read(dump, text_size, request, use, kAnyOrder);
  const Reading held_judged = Read(dump, text_size, request, Use::kJudge, kAnyOrder);
  FUZZ_CHECK(held.result.outcome != BinaryOutcome::kNotAscending);
  CheckSameEnd(held.result, held_judged.result);
  CheckRules(request, held_judged.result);
  if (held.result.outcome == BinaryOutcome::kDone && use == Use::kWrite) {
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

  for (const wadrix::DumpOrder order : {kAscending, kAnyOrder}) {
    BinaryRequest placed;
    placed.address = uint64_t{first} * 4;
    const Reading reading = Read(dump, dump_size, placed, Use::kWrite, order);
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
    const Reading topped = Read(dump, dump_size, top, Use::kWrite, order);
    FUZZ_CHECK(topped.result.outcome == BinaryOutcome::kDone);
    const std::string fill(4, static_cast<char>(data[0]));
    FUZZ_CHECK(topped.bytes == fill + bytes + fill);
    FUZZ_CHECK(topped.result.words_filled == 2);
  }
}

}  // namespace

// Input: a byte whose lowest bit chooses text (0) or round trip (1), and for
// text whose next two bits choose words of 4, 8, 16 or 4 bytes, and the next
// one little- (0) or big-endian (1) words; then for text 4 bytes choosing the flash size, image
// size, address and fill, and the text; for a round trip 4 bytes of first word address and a byte
// not used, then the image (the first byte is also the fill).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    CheckText(static_cast<uint8_t>(data[0] >> 1), data + 1, size - 1);
  } else {
    CheckRoundTrip(data, size);
  }
  return 0;
}
