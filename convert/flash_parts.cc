// A flash in parts: windows of the flash assembled from the pieces, split
// into the parts, and each part's lines written to its own output.
#include <algorithm>
#include <cstring>

#include "convert/flash_dump.h"
#include "convert/flash_dump_internal.h"
#include "convert/ik_dump_internal.h"
#include "convert/sse2.h"

namespace wadrix::internal {
namespace {

// The next piece to read in a flash written a window at a time, and how many
// of its bytes earlier windows took.
struct PieceCursor {
  size_t next = 0;
  uint64_t done = 0;
};

// What reading a window found: a failure, or how many of its bytes the
// pieces gave.
struct WindowRead {
  FlashDumpResult failure;
  size_t covered;
};

// Reads the pieces' bytes that lie in the window of `size` flash bytes from
// `start` into `bytes` where they lie in it: from the piece's file, which is
// positioned once, at the piece's first byte, or from the memory that holds
// them. A piece that goes on past the window is read on by the next.
WindowRead ReadWindow(const std::vector<FlashPiece>& pieces, FILE* const files[],
                      PieceCursor& cursor, uint64_t start, size_t size, unsigned char* bytes) {
  WindowRead read = {{DumpResult::kFinished, 0}, 0};
  for (; cursor.next < pieces.size(); ++cursor.next, cursor.done = 0) {
    const FlashPiece& piece = pieces[cursor.next];
    const uint64_t from = piece.address + cursor.done;
    if (piece.length == 0) continue;
    if (from >= start + size) break;
    const uint64_t to = std::min(piece.address + piece.length, start + size);
    const auto at = static_cast<size_t>(from - start);
    const auto count = static_cast<size_t>(to - from);
    if (piece.source == PieceSource::kMemory) {
      std::memcpy(bytes + at, piece.bytes + cursor.done, count);
    } else if ((cursor.done == 0 && !SeekToPiece(files[piece.file], piece)) ||
               std::fread(bytes + at, 1, count, files[piece.file]) < count) {
      read.failure = {DumpResult::kReadFailed, piece.file};
      return read;
    }
    read.covered += count;
    cursor.done += count;
    if (cursor.done < piece.length) break;
  }
  return read;
}

// Marks in `covered` (0xff) the window's bytes that the pieces from
// `first_piece` on give, and the others 0.
void MarkCovered(const std::vector<FlashPiece>& pieces, size_t first_piece, uint64_t start,
                 size_t size, unsigned char* covered) {
  std::memset(covered, 0, size);
  for (size_t i = first_piece; i < pieces.size() && pieces[i].address < start + size; ++i) {
    const uint64_t from = std::max(pieces[i].address, start);
    const uint64_t to = std::min(pieces[i].address + pieces[i].length, start + size);
    if (to > from) std::memset(covered + (from - start), 0xff, static_cast<size_t>(to - from));
  }
}

// The lines of a part's words in a window, from word address `first_word`:
// every word, where the pieces or a fill byte give every byte.
char* FormatEveryWord(char* out, uint32_t first_word, const unsigned char* bytes,
                      const unsigned char*, size_t size, const LineFormat& format) {
  return FormatLines(out, first_word, bytes, size / format.word_bytes, format);
}

// Without a fill byte, the words that the pieces cover wholly: those inside
// a run of covered bytes.
char* FormatCoveredWords(char* out, uint32_t first_word, const unsigned char* bytes,
                         const unsigned char* covered, size_t size, const LineFormat& format) {
  const size_t word = format.word_bytes;
  for (size_t at = 0; at < size;) {
    const void* set = std::memchr(covered + at, 0xff, size - at);
    if (set == nullptr) break;
    const auto run_start = static_cast<size_t>(static_cast<const unsigned char*>(set) - covered);
    const void* unset = std::memchr(covered + run_start, 0, size - run_start);
    const size_t run_end =
        unset == nullptr ? size
                         : static_cast<size_t>(static_cast<const unsigned char*>(unset) - covered);
    const size_t first = (run_start + word - 1) / word;
    const size_t last = run_end / word;
    if (last > first) {
      out = FormatLines(out, first_word + static_cast<uint32_t>(first), bytes + first * word,
                        last - first, format);
    }
    at = run_end;
  }
  return out;
}

// Rows from `first_row` on, a group at a time.
template <size_t kLanes, size_t kLaneBytes>
void SplitRowsPortable(const unsigned char* flash, size_t first_row, size_t rows,
                       unsigned char* parts) {
  const size_t part_size = rows * kLaneBytes;
  for (size_t row = first_row; row < rows; ++row) {
    for (size_t part = 0; part < kLanes; ++part) {
      std::memcpy(parts + part * part_size + row * kLaneBytes,
                  flash + (row * kLanes + part) * kLaneBytes, kLaneBytes);
    }
  }
}

#if WADRIX_HAS_SSE2
// The even and the odd kUnit-byte units of a and then b, each in order.
template <size_t kUnit>
[[gnu::always_inline]] inline void DealTwoWays(__m128i a, __m128i b, __m128i& even, __m128i& odd) {
  if constexpr (kUnit == 1) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  } else if constexpr (kUnit == 2) {
    // Sign-extended halves pack back unchanged.
    even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    odd = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  } else if constexpr (kUnit == 4) {
    const __m128 x = _mm_castsi128_ps(a);
    const __m128 y = _mm_castsi128_ps(b);
    even = _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
    odd = _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
  } else {
    even = _mm_unpacklo_epi64(a, b);
    odd = _mm_unpackhi_epi64(a, b);
  }
}

// Deals kLanes registers of whole rows to the parts, 16 bytes to each: the
// even units to the even parts and the odd to the odd, and so on down.
template <size_t kLanes, size_t kUnit>
[[gnu::always_inline]] inline void DealRegisters(const __m128i (&in)[kLanes],
                                                 __m128i (&out)[kLanes]) {
  if constexpr (kLanes == 1) {
    out[0] = in[0];
  } else {
    __m128i halves[2][kLanes / 2];
    for (size_t i = 0; i < kLanes / 2; ++i) {
      DealTwoWays<kUnit>(in[2 * i], in[2 * i + 1], halves[0][i], halves[1][i]);
    }
    __m128i parts[2][kLanes / 2];
    DealRegisters<kLanes / 2, kUnit>(halves[0], parts[0]);
    DealRegisters<kLanes / 2, kUnit>(halves[1], parts[1]);
    for (size_t p = 0; p < kLanes / 2; ++p) {
      out[2 * p] = parts[0][p];
      out[2 * p + 1] = parts[1][p];
    }
  }
}

// 16 x kLanes bytes at a time, then the rows left a group at a time.
template <size_t kLanes, size_t kLaneBytes>
void SplitRowsSse2(const unsigned char* flash, size_t rows, unsigned char* parts) {
  const size_t part_size = rows * kLaneBytes;
  const size_t blocks = part_size / 16;
  for (size_t block = 0; block < blocks; ++block) {
    __m128i in[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
      in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flash + 16 * (kLanes * block + i)));
    }
    __m128i out[kLanes];
    DealRegisters<kLanes, kLaneBytes>(in, out);
    for (size_t p = 0; p < kLanes; ++p) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(parts + p * part_size + 16 * block), out[p]);
    }
  }
  SplitRowsPortable<kLanes, kLaneBytes>(flash, blocks * 16 / kLaneBytes, rows, parts);
}
#endif

template <size_t kLanes, size_t kLaneBytes>
void SplitRows(const unsigned char* flash, size_t size, unsigned char* parts,
               GroupFormatter formatter) {
  const size_t rows = size / (kLanes * kLaneBytes);
#if WADRIX_HAS_SSE2
  if (formatter == GroupFormatter::kSse2) {
    return SplitRowsSse2<kLanes, kLaneBytes>(flash, rows, parts);
  }
#endif
  SplitRowsPortable<kLanes, kLaneBytes>(flash, 0, rows, parts);
}

template <size_t kLanes>
void SplitRowsOfLanes(const unsigned char* flash, size_t size, uint32_t lane_bytes,
                      unsigned char* parts, GroupFormatter formatter) {
  switch (lane_bytes) {
    case 1:
      return SplitRows<kLanes, 1>(flash, size, parts, formatter);
    case 2:
      return SplitRows<kLanes, 2>(flash, size, parts, formatter);
    case 4:
      return SplitRows<kLanes, 4>(flash, size, parts, formatter);
    default:
      return SplitRows<kLanes, 8>(flash, size, parts, formatter);
  }
}

}  // namespace

size_t PartsWindowBytes(const DumpShape& shape) {
  return std::min(kLargestPartsWindow, shape.lanes * BlockBytes(shape.word_bytes));
}

void SplitIntoParts(const unsigned char* flash, size_t size, const DumpShape& shape,
                    unsigned char* parts, GroupFormatter formatter) {
  switch (shape.lanes) {
    case 1:
      std::memcpy(parts, flash, size);
      return;
    case 2:
      return SplitRowsOfLanes<2>(flash, size, shape.lane_bytes, parts, formatter);
    case 4:
      return SplitRowsOfLanes<4>(flash, size, shape.lane_bytes, parts, formatter);
    default:
      return SplitRowsOfLanes<8>(flash, size, shape.lane_bytes, parts, formatter);
  }
}

FlashDumpResult WriteParts(const std::vector<FlashPiece>& pieces, FILE* const files[],
                           uint64_t flash_size, std::optional<uint8_t> fill, const DumpShape& shape,
                           const OutputSink outputs[], const ShapedDumpBuffers& buffers,
                           GroupFormatter formatter) {
  const LineFormat format = {shape.word_bytes, shape.byte_order, formatter};
  const uint64_t window = PartsWindowBytes(shape);
  unsigned char* const flash = buffers.lanes.get();
  unsigned char* const parts = flash + kLargestPartsWindow;
  unsigned char* const covered = parts + kLargestPartsWindow;
  unsigned char* const covered_parts = covered + kLargestPartsWindow;
  char* const lines = buffers.dump.lines.get();
  PieceCursor cursor;
  bool flash_holds_fill = false;
  for (uint64_t start = 0; start < flash_size; start += window) {
    if (!fill) {
      // Straight to the window of the next byte to read, if any is left.
      while (cursor.next < pieces.size() && pieces[cursor.next].length == 0) ++cursor.next;
      if (cursor.next == pieces.size()) break;
      start = std::max(start, (pieces[cursor.next].address + cursor.done) / window * window);
      if (start >= flash_size) break;
    } else if (!flash_holds_fill) {
      std::memset(flash, *fill, window);
      flash_holds_fill = true;
    }
    const auto size = static_cast<size_t>(std::min(window, flash_size - start));
    const size_t first_piece = cursor.next;
    const WindowRead read = ReadWindow(pieces, files, cursor, start, size, flash);
    if (read.failure.result != DumpResult::kFinished) return read.failure;
    if (read.covered > 0) flash_holds_fill = false;
    // A flash whole (one lane) is its only part: its lines are made from the
    // window itself.
    const bool whole = shape.lanes == 1;
    if (!whole) SplitIntoParts(flash, size, shape, parts, formatter);
    // Every word is written where a fill byte or the pieces give every byte;
    // else only those the pieces cover wholly, found from marks of the bytes.
    const bool every_byte = fill || read.covered == size;
    if (!every_byte) {
      MarkCovered(pieces, first_piece, start, size, covered);
      if (!whole) SplitIntoParts(covered, size, shape, covered_parts, formatter);
    }
    const unsigned char* const words = whole ? flash : parts;
    const unsigned char* const marks = whole ? covered : covered_parts;
    const auto format_part = every_byte ? &FormatEveryWord : &FormatCoveredWords;
    const size_t part_size = size / shape.lanes;
    const auto first_word = static_cast<uint32_t>(start / shape.lanes / shape.word_bytes);
    for (size_t part = 0; part < shape.lanes; ++part) {
      const size_t at = part * part_size;
      const char* end = format_part(lines, first_word, words + at, marks + at, part_size, format);
      if (!WriteAll(outputs[part], lines, static_cast<size_t>(end - lines))) {
        return {DumpResult::kWriteFailed, 0};
      }
    }
  }
  return {DumpResult::kFinished, 0};
}

}  // namespace wadrix::internal
