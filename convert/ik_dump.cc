#include "convert/ik_dump.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "convert/ik_dump_internal.h"
#include "convert/sse2.h"

namespace wadrix {
namespace internal {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// "000102...ff": each byte's two digits at twice its value.
struct HexPairs {
  char text[512];
};
constexpr HexPairs MakeHexPairs() {
  HexPairs pairs{};
  for (size_t byte = 0; byte < 256; ++byte) {
    pairs.text[2 * byte] = kHexDigits[byte >> 4];
    pairs.text[2 * byte + 1] = kHexDigits[byte & 15];
  }
  return pairs;
}
constexpr HexPairs kHexPairs = MakeHexPairs();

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

// The word's 2 x kWordBytes digits, most significant first, and the line end.
template <size_t kWordBytes, ByteOrder kOrder>
char* FormatWord(char* out, const unsigned char* bytes) {
  for (size_t i = 0; i < kWordBytes; ++i) {
    const unsigned char byte = bytes[kOrder == ByteOrder::kLittle ? kWordBytes - 1 - i : i];
    std::memcpy(out + 2 * i, &kHexPairs.text[2 * byte], 2);
  }
  std::memcpy(out + 2 * kWordBytes, "\r\n", 2);
  return out + 2 * kWordBytes + 2;
}

// One line, the plain way: for the lines before the address reaches a multiple
// of 16 and for the last few of a block.
template <size_t kWordBytes, ByteOrder kOrder>
char* FormatLine(char* out, uint32_t address, const unsigned char* bytes) {
  *out++ = '@';
  out = FormatAddress(out, address);
  *out++ = ' ';
  return FormatWord<kWordBytes, kOrder>(out, bytes);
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

template <size_t kWordBytes, ByteOrder kOrder>
char* FormatGroupPortable(char* out, uint32_t address, const unsigned char* bytes) {
  const GroupPrefix prefix = MakeGroupPrefix(address);
  for (size_t line = 0; line < 16; ++line) {
    std::memcpy(out, prefix.text, sizeof prefix.text);
    out[prefix.digit_at] = kHexDigits[line];
    out = FormatWord<kWordBytes, kOrder>(out + prefix.length, bytes + kWordBytes * line);
  }
  return out;
}

#if WADRIX_HAS_SSE2
// The digits of 16 bytes, two per byte, high nibble first: bytes 0 to 7 in
// text[0], 8 to 15 in text[1].
inline void HexDigits(__m128i bytes, __m128i text[2]) {
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
  const __m128i low = _mm_and_si128(bytes, low_nibble);
  const __m128i nibbles[2] = {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)};
  for (size_t half = 0; half < 2; ++half) {
    const __m128i n = nibbles[half];
    text[half] = _mm_add_epi8(
        _mm_add_epi8(n, _mm_set1_epi8('0')),
        _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10)));
  }
}

// The bytes of each kWordBytes-byte word of x in reverse order, so that the
// last (most significant in little-endian order) comes first.
template <size_t kWordBytes>
__m128i ReverseWords(__m128i x) {
  if constexpr (kWordBytes == 8) x = _mm_shuffle_epi32(x, 0xB1);   // swap 32-bit halves
  if constexpr (kWordBytes == 16) x = _mm_shuffle_epi32(x, 0x1B);  // reverse 32-bit quarters
  if constexpr (kWordBytes >= 4) x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  if constexpr (kWordBytes >= 2) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return x;
}

void Store(char* out, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x); }

// For words of one and two bytes, each line from its last address digit on
// ("5 ab\r\n", "5 abcd\r\n") fits in 8 bytes, made two lines to a register:
// each line then takes two stores, its prefix and that.
struct LineParts {
  char digit_spaces[32];  // "0 1 2 ... f ": each line's last digit and the space
  char ends[128];         // for words of two bytes: the digit, the space, 4 zeros, CR LF
};
constexpr LineParts MakeLineParts() {
  LineParts parts{};
  for (size_t line = 0; line < 16; ++line) {
    parts.digit_spaces[2 * line] = kHexDigits[line];
    parts.digit_spaces[2 * line + 1] = ' ';
    char* end = parts.ends + 8 * line;
    end[0] = kHexDigits[line];
    end[1] = ' ';
    end[6] = '\r';
    end[7] = '\n';
  }
  return parts;
}
alignas(16) constexpr LineParts kLineParts = MakeLineParts();

__m128i LoadPart(const char* part) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(part));
}

// Stores two lines, each its prefix and then its 8 bytes from `pair`.
inline void StoreLinePair(char*& out, __m128i prefix_text, size_t digit_at, size_t line_length,
                          __m128i pair) {
  Store(out, prefix_text);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + digit_at), pair);
  out += line_length;
  Store(out, prefix_text);
  // The high half moved down and stored as the low one: a store of it as a
  // double would be a misaligned double.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + digit_at), _mm_unpackhi_epi64(pair, pair));
  out += line_length;
}

// The group of 16 lines of words of one or two bytes.
template <size_t kWordBytes, ByteOrder kOrder>
char* FormatShortGroupSse2(char* out, const GroupPrefix& prefix, const unsigned char* bytes) {
  const __m128i prefix_text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.text));
  const size_t digit_at = prefix.digit_at;
  const size_t line_length = digit_at + 2 * kWordBytes + 4;  // "@", digits, " ", word, CR LF
  const __m128i crlf = _mm_set1_epi16(0x0a0d);
  size_t line = 0;
  for (size_t block = 0; block < kWordBytes; ++block) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * block));
    if constexpr (kOrder == ByteOrder::kLittle) x = ReverseWords<kWordBytes>(x);
    __m128i text[2];
    HexDigits(x, text);
    for (size_t half = 0; half < 2; ++half) {
      if constexpr (kWordBytes == 1) {
        // "5 ab" for four lines at a time, then CR LF after each.
        const __m128i digit_spaces = LoadPart(kLineParts.digit_spaces + 2 * line);
        for (const __m128i four : {_mm_unpacklo_epi16(digit_spaces, text[half]),
                                   _mm_unpackhi_epi16(digit_spaces, text[half])}) {
          StoreLinePair(out, prefix_text, digit_at, line_length, _mm_unpacklo_epi32(four, crlf));
          StoreLinePair(out, prefix_text, digit_at, line_length, _mm_unpackhi_epi32(four, crlf));
          line += 4;
        }
      } else {
        // Each word's four digits put between its "5 " and its CR LF.
        const __m128i zero = _mm_setzero_si128();
        for (const __m128i two :
             {_mm_unpacklo_epi32(text[half], zero), _mm_unpackhi_epi32(text[half], zero)}) {
          const __m128i ends = LoadPart(kLineParts.ends + 8 * line);
          StoreLinePair(out, prefix_text, digit_at, line_length,
                        _mm_or_si128(_mm_slli_epi64(two, 16), ends));
          line += 2;
        }
      }
    }
  }
  return out;
}

// Line `line` of a group, at `out`: its "@<address> " is stored whole from a
// register and its last digit set; the line's word and CR LF, line_text
// bytes, follow. Returns where they go, and moves `out` past the line.
inline char* BeginLine(char*& out, size_t line, __m128i prefix_text, size_t digit_at,
                       size_t prefix_length, size_t line_text) {
  Store(out, prefix_text);
  out[digit_at] = kHexDigits[line];
  char* word = out + prefix_length;
  out = word + line_text;
  return word;
}

// The group of 16 lines of words of four bytes or more. Each word's digits
// and CR LF are stored whole from registers at their line, what lies past
// the line's end being overwritten by the next line or left in the slack
// past the last.
template <size_t kWordBytes, ByteOrder kOrder>
char* FormatWideGroupSse2(char* out, const GroupPrefix& prefix, const unsigned char* bytes) {
  constexpr size_t kLineText = 2 * kWordBytes + 2;  // the word's digits and CR LF
  constexpr size_t kLinesPerHalf = 8 / kWordBytes;  // lines in 8 bytes' digits (0 for 16)
  const __m128i prefix_text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.text));
  const size_t digit_at = prefix.digit_at;
  const size_t length = prefix.length;
  const __m128i crlf = _mm_set1_epi16(0x0a0d);  // "\r\n\r\n..." in memory
  const auto begin_line = [&](size_t line) {
    return BeginLine(out, line, prefix_text, digit_at, length, kLineText);
  };
  for (size_t block = 0; block < kWordBytes; ++block) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * block));
    if constexpr (kOrder == ByteOrder::kLittle) x = ReverseWords<kWordBytes>(x);
    __m128i text[2];
    HexDigits(x, text);
    if constexpr (kWordBytes == 16) {
      char* word = begin_line(block);
      Store(word, text[0]);
      Store(word + 16, text[1]);
      Store(word + 32, crlf);
      continue;
    }
    for (size_t half = 0; half < 2; ++half) {
      const size_t line = (2 * block + half) * kLinesPerHalf;
      if constexpr (kWordBytes == 4) {
        // Two words' digits each joined to CR LF in one register.
        Store(begin_line(line), _mm_unpacklo_epi64(text[half], crlf));
        Store(begin_line(line + 1), _mm_unpackhi_epi64(text[half], crlf));
      } else {
        char* word = begin_line(line);
        Store(word, text[half]);
        Store(word + 16, crlf);
      }
    }
  }
  return out;
}

// The group of 16 lines in SSE2 registers.
template <size_t kWordBytes, ByteOrder kOrder>
char* FormatGroupSse2(char* out, uint32_t address, const unsigned char* bytes) {
  const GroupPrefix prefix = MakeGroupPrefix(address);
  if constexpr (kWordBytes <= 2) {
    return FormatShortGroupSse2<kWordBytes, kOrder>(out, prefix, bytes);
  } else {
    return FormatWideGroupSse2<kWordBytes, kOrder>(out, prefix, bytes);
  }
}
#endif

// The lines of `words` words, with the word and the group formatter fixed at
// compile time so that they are inlined into the loop.
template <GroupFormatter kFormatter, size_t kWordBytes, ByteOrder kOrder>
char* FormatLinesWith(char* out, uint32_t address, const unsigned char* bytes, size_t words) {
  while (words > 0 && address % 16 != 0) {
    out = FormatLine<kWordBytes, kOrder>(out, address++, bytes);
    bytes += kWordBytes;
    --words;
  }
  // A group never wraps inside: ffffffff is the last address of its group.
  for (; words >= 16; words -= 16, address += 16, bytes += 16 * kWordBytes) {
#if WADRIX_HAS_SSE2
    if constexpr (kFormatter == GroupFormatter::kSse2) {
      out = FormatGroupSse2<kWordBytes, kOrder>(out, address, bytes);
      continue;
    }
#endif
    out = FormatGroupPortable<kWordBytes, kOrder>(out, address, bytes);
  }
  for (; words > 0; --words, bytes += kWordBytes) {
    out = FormatLine<kWordBytes, kOrder>(out, address++, bytes);
  }
  return out;
}

using LinesFormatter = char* (*)(char*, uint32_t, const unsigned char*, size_t);

template <size_t kWordBytes>
LinesFormatter LinesFormatterOf(const LineFormat& format) {
  const bool little = format.byte_order == ByteOrder::kLittle;
  if (format.formatter == GroupFormatter::kSse2) {
    return little ? &FormatLinesWith<GroupFormatter::kSse2, kWordBytes, ByteOrder::kLittle>
                  : &FormatLinesWith<GroupFormatter::kSse2, kWordBytes, ByteOrder::kBig>;
  }
  return little ? &FormatLinesWith<GroupFormatter::kPortable, kWordBytes, ByteOrder::kLittle>
                : &FormatLinesWith<GroupFormatter::kPortable, kWordBytes, ByteOrder::kBig>;
}

// The formatter of a line format's words.
LinesFormatter LinesFormatterFor(const LineFormat& format) {
  switch (format.word_bytes) {
    case 1:
      return LinesFormatterOf<1>(format);
    case 2:
      return LinesFormatterOf<2>(format);
    case 8:
      return LinesFormatterOf<8>(format);
    case 16:
      return LinesFormatterOf<16>(format);
    default:
      return LinesFormatterOf<4>(format);
  }
}

}  // namespace

bool HasSse2Formatter() { return WADRIX_HAS_SSE2 != 0; }

GroupFormatter ProgramFormatter() {
  return WADRIX_USE_SSE2 && WADRIX_HAS_SSE2 ? GroupFormatter::kSse2 : GroupFormatter::kPortable;
}

char* FormatLines(char* out, uint32_t address, const unsigned char* bytes, size_t words,
                  const LineFormat& format) {
  return LinesFormatterFor(format)(out, address, bytes, words);
}

DumpResult WriteBlocks(FILE* input, uint64_t byte_count, std::optional<uint8_t> pad,
                       uint32_t& address, const OutputSink& output, const DumpBuffers& buffers,
                       const LineFormat& format) {
  unsigned char* const block = buffers.input.get();
  char* const lines = buffers.lines.get();
  const LinesFormatter format_lines = LinesFormatterFor(format);
  const size_t word = format.word_bytes;
  uint64_t remaining = byte_count;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(BlockBytes(word), remaining));
    // Less than was asked for is a failure whether the input reports an error
    // or an end: the dump would silently leave out the rest of the image.
    if (input != nullptr && std::fread(block, 1, want, input) < want) {
      return DumpResult::kReadFailed;
    }
    size_t words = want / word;
    if (want % word != 0 && pad) {
      // Only the last block of a run can end inside a word, and a block holds
      // whole words, so the completed word is still inside it.
      std::memset(block + want, *pad, word - want % word);
      ++words;
    }
    const char* end = format_lines(lines, address, block, words);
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
                               internal::IkLineFormat(internal::ProgramFormatter()));
}

}  // namespace wadrix
