#include "convert/ik_dump.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "convert/ik_dump_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define WADRIX_HAS_SSE2 1
#else
#define WADRIX_HAS_SSE2 0
#endif

namespace wadrix {
namespace internal {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

uint32_t LoadWord(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Writes value in lower-case hex without leading zeros; returns the end.
char* FormatAddress(char* out, uint32_t value) {
  char digits[8];
  size_t n = 0;
  do {
    digits[n++] = kHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The word's eight digits, most significant first, and the line end.
char* FormatWord(char* out, const unsigned char* bytes) {
  const uint32_t word = LoadWord(bytes);
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHexDigits[(word >> shift) & 15];
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// One line, the plain way: for the lines before the address reaches a multiple
// of 16 and for the last few of a block.
char* FormatLine(char* out, uint32_t address, const unsigned char* bytes) {
  *out++ = '@';
  out = FormatAddress(out, address);
  *out++ = ' ';
  return FormatWord(out, bytes);
}

// The 16 lines of the addresses address..address+15 (address a multiple of
// 16) share every address digit but the last, so their "@<address> " prefix
// is built once and only its last digit changes from line to line.
struct GroupPrefix {
  char text[16];
  size_t digit_at;  // where the last address digit goes
  size_t length;
};

GroupPrefix MakeGroupPrefix(uint32_t address) {
  GroupPrefix prefix = {{'@'}, 0, 0};
  char* end = prefix.text + 1;
  if (address >> 4 != 0) end = FormatAddress(end, address >> 4);
  prefix.digit_at = static_cast<size_t>(end - prefix.text);
  *end++ = '0';
  *end++ = ' ';
  prefix.length = static_cast<size_t>(end - prefix.text);
  return prefix;
}

char* FormatGroupPortable(char* out, uint32_t address, const unsigned char* bytes) {
  const GroupPrefix prefix = MakeGroupPrefix(address);
  for (size_t line = 0; line < 16; ++line) {
    std::memcpy(out, prefix.text, sizeof prefix.text);
    out[prefix.digit_at] = kHexDigits[line];
    out = FormatWord(out + prefix.length, bytes + 4 * line);
  }
  return out;
}

#if WADRIX_HAS_SSE2
char* FormatGroupSse2(char* out, uint32_t address, const unsigned char* bytes) {
  const GroupPrefix prefix = MakeGroupPrefix(address);
  const __m128i prefix_vector = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.text));
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i ascii_zero = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  const __m128i crlf = _mm_set1_epi16(0x0a0d);  // "\r\n\r\n..." in memory
  for (size_t quad = 0; quad < 4; ++quad) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * quad));
    // Most significant byte first within each word: swap the 16-bit halves,
    // then the bytes within each half.
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low_nibble);
    const __m128i low = _mm_and_si128(x, low_nibble);
    const __m128i nibbles[2] = {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)};
    for (size_t pair = 0; pair < 2; ++pair) {
      const __m128i n = nibbles[pair];
      const __m128i text = _mm_add_epi8(_mm_add_epi8(n, ascii_zero),
                                        _mm_and_si128(_mm_cmpgt_epi8(n, nine), letter_gap));
      const __m128i words[2] = {_mm_unpacklo_epi64(text, crlf), _mm_unpackhi_epi64(text, crlf)};
      for (size_t half = 0; half < 2; ++half) {
        const size_t line = quad * 4 + pair * 2 + half;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), prefix_vector);
        out[prefix.digit_at] = kHexDigits[line];
        out += prefix.length;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words[half]);
        out += kWordText;
      }
    }
  }
  return out;
}
#endif

// The lines of `words` words, with the group formatter fixed at compile time
// so that it is inlined into the loop.
template <GroupFormatter kFormatter>
char* FormatLinesWith(char* out, uint32_t address, const unsigned char* bytes, size_t words) {
  while (words > 0 && address % 16 != 0) {
    out = FormatLine(out, address++, bytes);
    bytes += 4;
    --words;
  }
  // A group never wraps inside: ffffffff is the last address of its group.
  for (; words >= 16; words -= 16, address += 16, bytes += 64) {
#if WADRIX_HAS_SSE2
    if constexpr (kFormatter == GroupFormatter::kSse2) {
      out = FormatGroupSse2(out, address, bytes);
      continue;
    }
#endif
    out = FormatGroupPortable(out, address, bytes);
  }
  for (; words > 0; --words, bytes += 4) out = FormatLine(out, address++, bytes);
  return out;
}

}  // namespace

bool HasSse2Formatter() { return WADRIX_HAS_SSE2 != 0; }

GroupFormatter ProgramFormatter() {
  return WADRIX_USE_SSE2 && WADRIX_HAS_SSE2 ? GroupFormatter::kSse2 : GroupFormatter::kPortable;
}

char* FormatLines(char* out, uint32_t address, const unsigned char* bytes, size_t words,
                  GroupFormatter formatter) {
  return formatter == GroupFormatter::kSse2
             ? FormatLinesWith<GroupFormatter::kSse2>(out, address, bytes, words)
             : FormatLinesWith<GroupFormatter::kPortable>(out, address, bytes, words);
}

DumpResult WriteBlocks(FILE* input, uint64_t byte_count, std::optional<uint8_t> pad,
                       uint32_t& address, const OutputSink& output, const DumpBuffers& buffers,
                       GroupFormatter formatter) {
  unsigned char* const block = buffers.input.get();
  char* const lines = buffers.lines.get();
  uint64_t remaining = byte_count;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kInputBlock, remaining));
    // Less than was asked for is a failure whether the input reports an error
    // or an end: the dump would silently leave out the rest of the image.
    if (input != nullptr && std::fread(block, 1, want, input) < want) {
      return DumpResult::kReadFailed;
    }
    size_t words = want / 4;
    if (want % 4 != 0 && pad) {
      // Only the last block of a run can end inside a word, and a block holds
      // whole words, so the completed word is still inside it.
      std::memset(block + want, *pad, 4 - want % 4);
      ++words;
    }
    const char* end = FormatLines(lines, address, block, words, formatter);
    address += static_cast<uint32_t>(words);
    if (!WriteAll(output, lines, static_cast<size_t>(end - lines))) {
      return DumpResult::kWriteFailed;
    }
    remaining -= want;
  }
  return DumpResult::kFinished;
}

}  // namespace internal

DumpBuffers AllocateDumpBuffers() {
  DumpBuffers buffers;
  buffers.input.reset(new (std::nothrow) unsigned char[internal::kInputBlock]);
  buffers.lines.reset(new (std::nothrow) char[internal::kLinesBlock]);
  if (!buffers.input || !buffers.lines) return {};
  return buffers;
}

DumpResult WriteIkDump(FILE* input, const OutputSink& output, uint32_t first_address,
                       uint64_t byte_count, const DumpBuffers& buffers) {
  uint32_t address = first_address;
  return internal::WriteBlocks(input, byte_count, std::nullopt, address, output, buffers,
                               internal::ProgramFormatter());
}

}  // namespace wadrix
