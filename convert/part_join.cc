#include "convert/part_join.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "convert/dump_blocks.h"
#include "convert/dump_image.h"
#include "convert/dump_lines.h"
#include "convert/dump_pages.h"
#include "convert/dump_tokens.h"
#include "convert/flash_limits.h"

namespace wadrix {
namespace {

using internal::DumpBlocks;
using internal::DumpReading;
using internal::WordImage;

// Units each part reads ahead of the stretch being put together.
constexpr size_t kAheadUnits = 16 * 1024;
// Bytes of the flash put together at a time: whole rows of every shape.
constexpr size_t kStretchBytes = 256 * 1024;

// The sink of a part read as it comes: each unit kept, in ascending order,
// until the stretch that holds it is put together.
struct AheadSink {
  BinaryResult* result = nullptr;
  uint64_t flash_words = 0;  // a unit at or past this is a fault
  uint32_t unit = 4;
  ByteWindow window;          // the part's bytes that are written
  uint64_t* units = nullptr;  // address << 32 | value, a ring of kAheadUnits
  size_t head = 0;
  size_t count = 0;
  internal::AscendingWords given;
  uint64_t in_window = 0;  // units given that lie in the window, whole or in part

  bool Full() const { return count + 4 > kAheadUnits; }

  const char* TakeLines(const char* p, const char*, uint64_t&, uint64_t&) { return p; }

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    // Judging found the addresses ascending: one that does not now is a
    // part that changed, told as the reading's fault.
    if (!internal::TakeAscendingWord(address, line, flash_words, unit, given, *result)) {
      return false;
    }
    result->highest = address;
    const uint64_t first = uint64_t{address} * unit;
    if (first < window.end && first + unit > window.start) ++in_window;
    units[(head + count) % kAheadUnits] = uint64_t{address} << 32 | value;
    ++count;
    return true;
  }

  void Pop() {
    head = (head + 1) % kAheadUnits;
    --count;
  }
};

// One part on its way into the flash: read as it comes, or, when its
// words do not ascend, held whole in memory first.
struct PartReading {
  BinaryRequest request;  // the part's
  DumpOrder order = DumpOrder::kAscending;
  DumpBlocks blocks;
  DumpReading reading;
  AheadSink sink;
  std::unique_ptr<WordImage> image;  // kAnyOrder: the part's words
  BinaryResult result;
};

void StartPart(const PartDump& part, const ReadBackBlocks& read_back, uint64_t* ahead,
               const BinaryRequest& request, const ByteWindow& window, PartReading& reading) {
  reading.request = request;
  reading.order = part.order;
  internal::StartDumpBlocks(part.fd, read_back.dump.get(), read_back.dump_capacity, reading.blocks);
  internal::StartReading(reading.reading, request.word_bytes, request.byte_order);
  reading.sink.result = &reading.result;
  reading.sink.flash_words = FlashWords(request);
  reading.sink.unit = UnitBytes(request);
  reading.sink.window = window;
  reading.sink.units = ahead;
}

// Puts `count` bytes of a part read as it comes, from its byte `from`, into
// `dest`; bytes below `from` are never asked for again. False when the
// reading ends in a fault.
bool AheadBytes(PartReading& part, uint64_t from, size_t count, char* dest) {
  AheadSink& sink = part.sink;
  const uint32_t unit = sink.unit;
  const uint64_t stop = from + count;
  uint64_t pos = from;
  while (pos < stop) {
    if (sink.count == 0) {
      if (!part.reading.ended) {
        if (!internal::ReadOn(part.blocks, part.reading, sink, part.result)) return false;
        continue;
      }
      break;
    }
    const uint64_t held = sink.units[sink.head];
    const uint64_t first = (held >> 32) * unit;
    if (first + unit <= pos) {
      sink.Pop();
      continue;
    }
    if (first >= stop) break;
    if (first > pos) {
      std::memset(dest + (pos - from), part.request.fill, first - pos);
      pos = first;
    }
    const uint64_t hi = std::min(first + unit, stop);
    unsigned char bytes[4];
    internal::StoreLittle32(reinterpret_cast<char*>(bytes), static_cast<uint32_t>(held));
    std::memcpy(dest + (pos - from), bytes + (pos - first), hi - pos);
    pos = hi;
    if (hi == first + unit) sink.Pop();
  }
  std::memset(dest + (pos - from), part.request.fill, stop - pos);
  return true;
}

// Puts a part's bytes [from, from + count) into `dest`. False on a fault.
bool PartBytes(PartReading& part, uint64_t from, size_t count, char* dest) {
  if (part.order == DumpOrder::kAscending) return AheadBytes(part, from, count, dest);
  internal::ImageBytes(*part.image, part.sink.unit, part.request.fill, from, count, dest);
  return true;
}

// A part held in memory is read whole before the first stretch.
bool HoldPart(PartReading& part) {
  part.image = internal::HoldDump(part.blocks, part.request, part.sink.flash_words, part.result);
  if (!part.image) return false;
  part.reading.ended = true;
  return true;
}

// Reads the rest of a part read as it comes, past the window: every word is
// still checked and counted. False on a fault.
bool ReadToEnd(PartReading& part) {
  while (!part.reading.ended) {
    part.sink.count = 0;
    if (!internal::ReadOn(part.blocks, part.reading, part.sink, part.result)) return false;
  }
  return true;
}

// Deals the parts' shares of a stretch of `rows` rows into the flash's bytes.
void Interleave(const char* shares, size_t share_bytes, const DumpShape& shape, size_t rows,
                char* stretch) {
  const size_t group = shape.lane_bytes;
  for (size_t row = 0; row < rows; ++row) {
    for (uint32_t part = 0; part < shape.lanes; ++part) {
      std::memcpy(stretch + (row * shape.lanes + part) * group,
                  shares + part * share_bytes + row * group, group);
    }
  }
}

bool Failed(JoinResult& joined, uint32_t part, const BinaryResult& result) {
  joined.part = part;
  joined.result.outcome = result.outcome;
  joined.result.line = result.line;
  joined.result.fault = result.fault;
  return false;
}

// Puts the window of the flash together a stretch at a time and writes it.
// False when a part's reading or a write fails.
bool WriteStretches(std::array<PartReading, kMostLanes>& parts, const JoinBlocks& blocks,
                    const DumpShape& shape, const ByteWindow& window, const OutputSink& output,
                    JoinResult& joined) {
  const uint64_t row = uint64_t{shape.lanes} * shape.lane_bytes;
  const size_t share_bytes = blocks.stretch_bytes / shape.lanes;
  for (uint64_t start = window.start / row * row; start < window.end;) {
    const uint64_t end = std::min(start + blocks.stretch_bytes, (window.end + row - 1) / row * row);
    const size_t rows = static_cast<size_t>((end - start) / row);
    for (uint32_t p = 0; p < shape.lanes; ++p) {
      char* share = blocks.shares.get() + p * share_bytes;
      if (!PartBytes(parts[p], start / row * shape.lane_bytes, rows * shape.lane_bytes, share)) {
        return Failed(joined, p, parts[p].result);
      }
    }
    Interleave(blocks.shares.get(), share_bytes, shape, rows, blocks.stretch.get());
    const uint64_t lo = std::max(start, window.start);
    const uint64_t hi = std::min(end, window.end);
    if (!WriteAll(output, blocks.stretch.get() + (lo - start), static_cast<size_t>(hi - lo))) {
      joined.result.outcome = BinaryOutcome::kWriteFailed;
      return false;
    }
    joined.result.bytes_written += hi - lo;
    start = end;
  }
  return true;
}

// Adds a part's counts, in its dump's words, to the whole's.
void AddPartCounts(const PartReading& part, const ByteWindow& part_window, JoinResult& joined,
                   BinaryResult& counted) {
  counted = part.result;
  counted.bytes_read = part.blocks.offset;
  const uint32_t unit = part.sink.unit;
  const uint64_t given = part.order == DumpOrder::kAscending
                             ? part.sink.in_window
                             : internal::CountHeld(*part.image, part_window, unit);
  counted.words_filled = WindowWords(part_window, unit) - given;
  internal::CountInDumpWords(part.request, counted);
  BinaryResult& whole = joined.result;
  whole.words_read += counted.words_read;
  whole.words_filled += counted.words_filled;
  whole.memory_held += counted.memory_held;
  whole.bytes_read += counted.bytes_read;
  if (counted.lowest) whole.lowest = std::min(whole.lowest.value_or(UINT32_MAX), *counted.lowest);
  if (counted.highest) whole.highest = std::max(whole.highest.value_or(0), *counted.highest);
}

}  // namespace

BinaryRequest PartRequest(const BinaryRequest& request, const DumpShape& shape) {
  BinaryRequest part;
  if (request.flash_size) part.flash_size = *request.flash_size / shape.lanes;
  part.fill = request.fill;
  part.word_bytes = request.word_bytes;
  part.byte_order = request.byte_order;
  return part;
}

RequestJudgement JudgeJoinRequest(const BinaryRequest& request, const DumpShape& shape) {
  const uint64_t step = FlashSizeStep(shape);
  if (request.flash_size && *request.flash_size % step != 0) {
    return {RequestFault::kFlashNotWords};
  }
  if (request.flash_size && *request.flash_size > kLargestFlash) {
    return {RequestFault::kFlashTooLarge};
  }
  if (request.address && *request.address % step != 0) return {RequestFault::kAddressNotWords};
  if (request.image_size && *request.image_size % step != 0) {
    return {RequestFault::kImageNotWords};
  }
  const WindowJudgement judged = JudgeWindow(request, std::nullopt);
  if (judged.fault != WindowFault::kNone) return {RequestFault::kWindow, judged.fault};
  return {};
}

JoinBlocks AllocateJoinBlocks(const DumpShape& shape) {
  JoinBlocks blocks;
  blocks.stretch_bytes = kStretchBytes;
  blocks.ahead.reset(new (std::nothrow) uint64_t[kAheadUnits * shape.lanes]);
  blocks.stretch.reset(new (std::nothrow) char[kStretchBytes]);
  blocks.shares.reset(new (std::nothrow) char[kStretchBytes]);
  if (!blocks.ahead || !blocks.stretch || !blocks.shares) return JoinBlocks{};
  return blocks;
}

JoinResult WriteJoinedImage(const std::vector<PartDump>& parts,
                            const std::vector<ReadBackBlocks>& part_blocks,
                            const JoinBlocks& blocks, const BinaryRequest& request,
                            const DumpShape& shape, const ByteWindow& window,
                            const OutputSink& output) {
  JoinResult joined;
  const BinaryRequest part_request = PartRequest(request, shape);
  // Nothing is allocated here but the pages of a part held in memory: the
  // output is open.
  std::array<PartReading, kMostLanes> readings;
  std::array<ByteWindow, kMostLanes> part_windows;
  for (uint32_t p = 0; p < shape.lanes; ++p) {
    part_windows[p] = {PartBytesBelow(shape, p, window.start),
                       PartBytesBelow(shape, p, window.end)};
    StartPart(parts[p], part_blocks[p], blocks.ahead.get() + p * kAheadUnits, part_request,
              part_windows[p], readings[p]);
    if (parts[p].order == DumpOrder::kAnyOrder && !HoldPart(readings[p])) {
      Failed(joined, p, readings[p].result);
      return joined;
    }
  }
  if (!WriteStretches(readings, blocks, shape, window, output, joined)) return joined;
  for (uint32_t p = 0; p < shape.lanes; ++p) {
    if (!ReadToEnd(readings[p])) {
      Failed(joined, p, readings[p].result);
      return joined;
    }
    AddPartCounts(readings[p], part_windows[p], joined, joined.parts[p]);
  }
  return joined;
}

}  // namespace wadrix
