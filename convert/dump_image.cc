#include "convert/dump_image.h"

#include "convert/dump_tokens.h"

namespace wadrix::internal {

size_t OutputBlockSize(std::optional<ByteWindow> window) {
  // A small window takes a small block.
  if (!window) return kImageWriteBlock;
  return static_cast<size_t>(
      std::clamp<uint64_t>(window->end - window->start, kSmallestWriteBlock, kImageWriteBlock));
}

void StartOutputBlock(ImageUse use, const OutputSink& output, char* data, size_t capacity,
                      OutputBlock& block) {
  block.use = use;
  block.output = output;
  block.data = data;
  block.capacity = capacity;
  block.used = 0;
  block.written = 0;
}

bool Flush(OutputBlock& block) {
  if (block.used == 0) return true;
  if (block.use == ImageUse::kWrite && !WriteAll(block.output, block.data, block.used)) {
    return false;
  }
  block.written += block.used;
  block.used = 0;
  return true;
}

bool PutFill(OutputBlock& block, uint8_t fill, uint64_t count) {
  if (block.use == ImageUse::kJudge) {
    CountOnly(block, count);
    return true;
  }
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.capacity - block.used, count));
    std::memset(block.data + block.used, fill, n);
    block.used += n;
    count -= n;
    if (block.used == block.capacity && !Flush(block)) return false;
  }
  return true;
}

namespace {

// Stores the `unit` (1 or 2) bytes of a unit, least significant first.
void StoreUnit(char* out, uint32_t value, uint32_t unit) {
  out[0] = static_cast<char>(value);
  if (unit == 2) out[1] = static_cast<char>(value >> 8);
}

bool WriteFailed(BinaryResult& result) {
  result.outcome = BinaryOutcome::kWriteFailed;
  return false;
}

// The sink of a streamed reading: each word written as it comes, gaps filled.
struct StreamSink {
  BinaryResult* result = nullptr;
  OutputBlock* out = nullptr;
  uint64_t flash_words = 0;  // a unit at or past this is a fault
  uint32_t unit = 4;         // bytes of each unit the reading hands on
  ByteWindow window;         // end UINT64_MAX while the flash's end is not known
  uint8_t fill = 0xFF;
  uint64_t next_byte = 0;  // the window byte that comes next
  uint64_t in_window = 0;  // words given that lie in the window, whole or in part
  AscendingWords given;
  // While a word at fast_address, below fast_end, would go whole into the
  // window straight after the one before, it is stored at once; next_byte and
  // last are brought up to date when that ends.
  uint64_t fast_address = 0;
  uint64_t fast_end = 0;

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    if (address == fast_address && address < fast_end) {
      if (unit == 4) {
        StoreLittle32(out->data + out->used, value);
      } else {
        StoreUnit(out->data + out->used, value, unit);
      }
      out->used += unit;
      ++fast_address;
      ++in_window;
      ++result->words_read;
      return true;
    }
    return SlowWord(address, value, line);
  }

  void LeaveFastPath() {
    if (fast_end == 0) return;
    next_byte = fast_address * unit;
    given.last = static_cast<uint32_t>(fast_address - 1);
    fast_end = 0;
  }

  bool SlowWord(uint32_t address, uint32_t value, uint64_t line);

  // Takes the lines of the dump writer's shape at p whose words go straight
  // into the block, as many as come in a row, and returns where it stopped.
  const char* TakeLines(const char* p, const char* end, uint64_t& line, uint64_t& next_address) {
    if (fast_end == 0 || unit != 4) return p;
    const RunEnd run =
        out->use == ImageUse::kWrite
            ? TakeRun<RunWords::kStored>(p, end, out->data, out->used, fast_address, fast_end)
            : TakeRun<RunWords::kCounted>(p, end, nullptr, out->used, fast_address, fast_end);
    const uint64_t taken = run.address - fast_address;
    out->used = run.used;
    fast_address = run.address;
    in_window += taken;
    result->words_read += taken;
    line += taken;
    if (taken > 0) next_address = run.address;
    return run.p;
  }
};

bool FillTo(StreamSink& sink, uint64_t target) {
  if (target <= sink.next_byte) return true;
  if (!PutFill(*sink.out, sink.fill, target - sink.next_byte)) return WriteFailed(*sink.result);
  sink.next_byte = target;
  return true;
}

bool StreamSink::SlowWord(uint32_t address, uint32_t value, uint64_t line) {
  LeaveFastPath();
  if (!TakeAscendingWord(address, line, flash_words, unit, given, *result)) return false;
  const uint64_t first = uint64_t{address} * unit;
  const uint64_t lo = std::max(first, window.start);
  const uint64_t hi = std::min(first + unit, window.end);
  if (lo >= hi) return true;
  ++in_window;
  if (!FillTo(*this, lo)) return false;
  if (!PutWordPart(*out, value, first, lo, hi)) return WriteFailed(*result);
  next_byte = hi;
  // Units that follow one another go straight into the block.
  if (hi == first + unit) {
    fast_address = uint64_t{address} + 1;
    fast_end = std::min(
        {flash_words, window.end / unit, fast_address + (out->capacity - out->used) / unit});
  }
  return true;
}

}  // namespace

void StreamDump(DumpBlocks& blocks, const BinaryRequest& request, std::optional<ByteWindow> window,
                uint64_t flash_words, OutputBlock& out, BinaryResult& result) {
  StreamSink sink;
  sink.result = &result;
  sink.out = &out;
  sink.flash_words = flash_words;
  sink.unit = UnitBytes(request);
  // Without a flash size the window's end is that of the highest word, known
  // only at the end; until then no word lies past it.
  sink.window = window.value_or(ByteWindow{request.address.value_or(0), UINT64_MAX});
  sink.next_byte = sink.window.start;
  sink.fill = request.fill;
  const bool parsed = ParseDump(blocks, sink, result, request.word_bytes, request.byte_order);
  sink.LeaveFastPath();
  if (sink.given.any) result.highest = sink.given.last;
  if (!parsed) {
    result.bytes_written = out.written;
    return;
  }
  if (!window) {
    window = WindowAfterReading(
        request, sink.given.any ? (uint64_t{sink.given.last} + 1) * sink.unit : 0, result);
    if (!window) return;
    sink.window = *window;
  }
  if (!FillTo(sink, window->end) || !Flush(out)) {
    result.outcome = BinaryOutcome::kWriteFailed;
    result.bytes_written = out.written;
    return;
  }
  result.bytes_written = out.written;
  result.words_filled = WindowWords(*window, sink.unit) - sink.in_window;
}

}  // namespace wadrix::internal
