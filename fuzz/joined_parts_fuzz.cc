// The reading of a flash's parts back into the flash, on arbitrary bytes: a
// shape of two lanes or more, a flash size, a fill byte or none, and pieces
// read from the input's own bytes, as for the writer's target; each part's
// dump as the writer makes it, some of them with their lines turned around
// (so that they are read in memory); and a window of the flash. The parts
// must be judged sound, and joined they must give the window of the flash as
// laid out here byte by byte, the join's fill where no file gives a byte,
// with every word of every part counted.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/dump_window.h"
#include "convert/flash_dump.h"
#include "convert/part_join.h"
#include "convert/readmemh.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/shaped_case.h"

namespace {

using shaped_case::ByteReader;
using shaped_case::Case;

// The dump's lines, last first: every line carries its own address.
WADRIX_NOT_COVERED std::string Reversed(const std::string& dump) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < dump.size();) {
    const size_t end = dump.find('\n', at) + 1;
    lines.push_back(dump.substr(at, end - at));
    at = end;
  }
  std::string reversed;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) reversed += *line;
  return reversed;
}

// A file in memory holding `text`, or -1.
int MemoryFile(const std::string& text) {
  const int fd = memfd_create("part", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  return fd;
}

// Judges a part as a run does: in order while its addresses ascend, else in
// memory. Every part the writer made is sound.
wadrix::PartDump JudgePart(int fd, const wadrix::ReadBackBlocks& blocks,
                           const wadrix::BinaryRequest& request, uint64_t& words) {
  wadrix::PartDump part{fd, wadrix::DumpOrder::kAscending};
  wadrix::BinaryResult judged = wadrix::JudgeDump(fd, blocks, request, part.order);
  if (judged.outcome == wadrix::BinaryOutcome::kNotAscending) {
    part.order = wadrix::DumpOrder::kAnyOrder;
    judged = wadrix::JudgeDump(fd, blocks, request, part.order);
  }
  FUZZ_CHECK(judged.outcome == wadrix::BinaryOutcome::kDone);
  words += judged.words_read;
  return part;
}

// The window asked for: the whole flash, or rows of it from a row.
wadrix::BinaryRequest Request(const Case& c, ByteReader& in) {
  wadrix::BinaryRequest request;
  request.flash_size = c.flash_size;
  request.fill = static_cast<uint8_t>(in.Next());
  request.word_bytes = c.shape.word_bytes;
  request.byte_order = c.shape.byte_order;
  const uint64_t step = wadrix::FlashSizeStep(c.shape);
  const uint64_t rows = c.flash_size / step;
  if ((in.Next() & 1) != 0 && rows > 0) {
    request.address = in.Next16() % rows * step;
    request.image_size = in.Next16() % (rows - *request.address / step + 1) * step;
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{data, size};
  Case c = shaped_case::ReadCase(in);
  if (c.shape.lanes == 1) c.shape.lanes = 2;
  c.flash_size = c.flash_size / wadrix::FlashSizeStep(c.shape) * wadrix::FlashSizeStep(c.shape);
  std::erase_if(c.pieces, [&](const wadrix::FlashPiece& piece) {
    return piece.address + piece.length > c.flash_size;
  });
  if (wadrix::JudgeShape(c.shape, c.flash_size, c.pieces, c.fill.has_value()).fault !=
      wadrix::ShapeFault::kNone) {
    return 0;
  }
  const uint32_t turned = in.Next();
  const wadrix::BinaryRequest request = Request(c, in);
  FUZZ_CHECK(wadrix::JudgeJoinRequest(request, c.shape).fault == wadrix::RequestFault::kNone);
  const wadrix::ShapedDumpBuffers buffers = wadrix::AllocateShapedDumpBuffers();
  const std::vector<std::string> dumps =
      shaped_case::Write(c, shaped_case::Writer::kProgram, buffers);
  const wadrix::BinaryRequest part_request = wadrix::PartRequest(request, c.shape);
  std::vector<wadrix::ReadBackBlocks> blocks;
  std::vector<wadrix::PartDump> parts;
  uint64_t words = 0;
  for (uint32_t p = 0; p < c.shape.lanes; ++p) {
    const int fd = MemoryFile((turned >> p & 1) != 0 ? Reversed(dumps[p]) : dumps[p]);
    blocks.push_back(wadrix::AllocateReadBackBlocks(dumps[p].size(), part_request));
    parts.push_back(JudgePart(fd, blocks.back(), part_request, words));
  }
  const wadrix::ByteWindow window = *wadrix::JudgeWindow(request, std::nullopt).window;
  const int out = memfd_create("flash", MFD_CLOEXEC);
  FUZZ_CHECK(out >= 0);
  const wadrix::JoinResult joined =
      wadrix::WriteJoinedImage(parts, blocks, wadrix::AllocateJoinBlocks(c.shape), request, c.shape,
                               window, wadrix::OutputSink{out});
  FUZZ_CHECK(joined.result.outcome == wadrix::BinaryOutcome::kDone);
  FUZZ_CHECK(joined.result.words_read == words);
  FUZZ_CHECK(joined.result.bytes_written == window.end - window.start);
  const shaped_case::Flash flash = shaped_case::LayOut(c);
  std::string want;
  for (uint64_t b = window.start; b < window.end; ++b) {
    const bool given = c.fill.has_value() || flash.covered[b] != 0;
    want += static_cast<char>(given ? flash.bytes[b] : request.fill);
  }
  std::string got(want.size(), '\0');
  FUZZ_CHECK(pread(out, got.data(), got.size(), 0) == static_cast<ssize_t>(got.size()));
  FUZZ_CHECK(got == want);
  close(out);
  for (const wadrix::PartDump& part : parts) close(part.fd);
  return 0;
}
