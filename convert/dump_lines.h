// Lines of exactly the shape the dump writer gives, "@<1 to 8 hex digits>
// <8 hex digits>\r\n", taken eight bytes at a time: one found where it
// stands, and runs of them whose addresses follow one another, told by
// comparing each line's start with the text its address would have.
#ifndef WADRIX_CONVERT_DUMP_LINES_H_
#define WADRIX_CONVERT_DUMP_LINES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace wadrix::internal {

/// "@ffffffff 12345678\r\n": the most a line of the dump writer's shape spans.
inline constexpr size_t kFastLineSpan = 20;

inline constexpr uint64_t kHighBits = 0x8080808080808080;

constexpr uint64_t EveryByte(uint64_t byte) { return 0x0101010101010101 * byte; }

inline uint64_t LoadLittle64(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

/// Stores a word as the flash holds it, least significant byte first.
inline void StoreLittle32(char* out, uint32_t word) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
      static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  std::memcpy(out, bytes, 4);
}

/// The high bit of each byte of x that is a hex digit, and of each that is a
/// letter digit, found with carry-free byte-wise additions.
struct HexBytes {
  uint64_t hex;
  uint64_t letters;
};

inline HexBytes FindHexBytes(uint64_t x) {
  const uint64_t low7 = x & ~kHighBits;
  const uint64_t digits = (low7 + EveryByte(0x80 - '0')) & ~(low7 + EveryByte(0x80 - '9' - 1));
  const uint64_t folded = low7 | EveryByte(0x20);  // upper case to lower case
  const uint64_t letters = (folded + EveryByte(0x80 - 'a')) & ~(folded + EveryByte(0x80 - 'f' - 1));
  const uint64_t ascii = ~x & kHighBits;
  return {(digits | letters) & ascii, letters & ascii};
}

/// The value of the first `count` (1 to 8) hex digits of x, byte 0 the most
/// significant digit.
inline uint32_t CombineDigits(uint64_t x, uint64_t letters, unsigned count) {
  uint64_t n = (x & EveryByte(0x0f)) + (letters >> 7) * 9;
  n <<= 8 * (8 - count);  // drops the bytes after the digits, puts zeros before them
  n = ((n << 4) | (n >> 8)) & 0x00ff00ff00ff00ff;
  n = ((n << 8) | (n >> 16)) & 0x0000ffff0000ffff;
  return static_cast<uint32_t>((n << 16) | (n >> 32));
}

/// The start of a line, "@<1 to 8 hex digits> ": the count of its digits
/// with their value in `address`, or 0 when p holds no such start. 10 bytes
/// at p must be readable.
inline unsigned MatchLineAddress(const char* p, uint32_t& address) {
  if (p[0] != '@') return 0;
  const uint64_t a = LoadLittle64(p + 1);
  const HexBytes a_hex = FindHexBytes(a);
  const uint64_t not_hex = ~a_hex.hex & kHighBits;
  const unsigned digits = not_hex == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_hex)) / 8;
  if (digits == 0 || p[1 + digits] != ' ') return 0;
  address = CombineDigits(a, a_hex.letters, digits);
  return digits;
}

/// The length of the line at p, with its address and word, or 0 when p holds
/// no line of that shape. kFastLineSpan bytes at p must be readable.
inline size_t MatchFastLine(const char* p, uint32_t& address, uint32_t& word) {
  uint32_t at = 0;
  const unsigned digits = MatchLineAddress(p, at);
  if (digits == 0) return 0;
  const char* w = p + 2 + digits;
  const uint64_t x = LoadLittle64(w);
  const HexBytes x_hex = FindHexBytes(x);
  if (x_hex.hex != kHighBits || w[8] != '\r' || w[9] != '\n') return 0;
  address = at;
  word = CombineDigits(x, x_hex.letters, 8);
  return digits + 12;
}

/// The most bytes a line of the dump writer's shape in words of word_bytes
/// spans, or is read ahead of, from its '@': "@ffffffff ", the word's 2 x
/// word_bytes digits read eight at a time, and CR LF.
inline size_t ShapedLineSpan(uint32_t word_bytes) {
  return 12 + (2 * size_t{word_bytes} < 8 ? 8 : 2 * size_t{word_bytes});
}

/// The length of the line at p in the dump writer's shape in words of
/// word_bytes (1, 2, 4, 8 or 16), "@<1 to 8 hex digits> <2 x word_bytes hex
/// digits>\r\n", with its address and the value of each 8 digits of its word
/// in `chunks`, the most significant first (of 2 or 4 digits, one chunk); 0
/// when p holds no such line. ShapedLineSpan(word_bytes) bytes at p must be
/// readable.
inline size_t MatchShapedLine(const char* p, uint32_t word_bytes, uint32_t& address,
                              uint32_t* chunks) {
  const unsigned digits = MatchLineAddress(p, address);
  if (digits == 0) return 0;
  const char* w = p + 2 + digits;
  const unsigned word_digits = 2 * word_bytes;
  for (unsigned at = 0; at < word_digits; at += 8) {
    const unsigned count = word_digits - at < 8 ? word_digits - at : 8;
    const uint64_t x = LoadLittle64(w + at);
    const HexBytes x_hex = FindHexBytes(x);
    const uint64_t need = count == 8 ? kHighBits : kHighBits & ((uint64_t{1} << (8 * count)) - 1);
    if ((x_hex.hex & need) != need) return 0;
    chunks[at / 8] = CombineDigits(x, x_hex.letters, count);
  }
  if (w[word_digits] != '\r' || w[word_digits + 1] != '\n') return 0;
  return digits + 4 + word_digits;
}

/// The text that starts the line of one word address, "@<hex digits> ", as
/// two 8-byte loads and the masks of the bytes it covers in each: a line that
/// follows the one before is told by comparing, not by reading its address.
/// Plain numbers, which a run keeps in registers.
struct LineStart {
  size_t length = 0;  // 3 to 10
  uint64_t low = 0, high = 0;
  uint64_t low_mask = 0, high_mask = 0;
};

/// The start of the line of `address`, in lower case hex without leading
/// zeros, as the dump writer gives it.
inline LineStart FormatLineStart(uint32_t address) {
  char text[16] = {};
  text[0] = '@';
  const int count = std::snprintf(text + 1, sizeof text - 1, "%x", static_cast<unsigned>(address));
  text[count + 1] = ' ';
  LineStart start;
  start.length = static_cast<size_t>(count) + 2;
  start.low = LoadLittle64(text);
  start.high = LoadLittle64(text + 8);
  start.low_mask = start.length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * start.length)) - 1;
  start.high_mask = start.length <= 8 ? 0 : (uint64_t{1} << (8 * (start.length - 8))) - 1;
  return start;
}

/// The byte at `shift` of `half` counted up by one hex digit; `carry` tells
/// whether it went from f to 0.
inline uint64_t NextDigit(uint64_t half, unsigned shift, bool& carry) {
  const auto digit = static_cast<char>(half >> shift);
  const char next = digit == 'f' ? '0' : digit == '9' ? 'a' : static_cast<char>(digit + 1);
  carry = digit == 'f';
  return (half & ~(uint64_t{0xff} << shift)) | uint64_t{static_cast<unsigned char>(next)} << shift;
}

/// The start of the line of `address`, which is one above the address of
/// `start`: the last digit counted up, carrying leftwards; formatted anew
/// when a digit more is needed.
inline void NextLineStart(uint32_t address, LineStart& start) {
  bool carry = false;
  for (size_t at = start.length - 2; at >= 1; --at) {
    const unsigned shift = 8 * static_cast<unsigned>(at % 8);
    if (at < 8) {
      start.low = NextDigit(start.low, shift, carry);
    } else {
      start.high = NextDigit(start.high, shift, carry);
    }
    if (!carry) return;
  }
  start = FormatLineStart(address);
}

/// What a run of lines does with its words: writing, they are stored in the
/// output block; judging, only checked and counted.
enum class RunWords { kStored, kCounted };

/// Where a run of lines stopped: the first byte not taken, the block's bytes
/// used, and the address of the next word.
struct RunEnd {
  const char* p;
  size_t used;
  uint64_t address;
};

/// Takes the lines at p of the words from `address` on, below `stop`, as long
/// as each follows the one before in the dump writer's shape; `used` moves on
/// 4 bytes a word. With kStored each word goes to `block` at `used`, which has
/// room for them all. The counts are taken and given by value: a store into
/// the block could otherwise be taken for a store into them, to be read back
/// at each line.
template <RunWords kWords>
RunEnd TakeRun(const char* p, const char* end, char* block, size_t used, uint64_t address,
               uint64_t stop) {
  const uint64_t first = address;
  LineStart start = FormatLineStart(static_cast<uint32_t>(address));
  while (address < stop && static_cast<size_t>(end - p) >= kFastLineSpan) {
    if (((LoadLittle64(p) ^ start.low) & start.low_mask) != 0 ||
        ((LoadLittle64(p + 8) ^ start.high) & start.high_mask) != 0) {
      break;
    }
    const char* w = p + start.length;
    const uint64_t x = LoadLittle64(w);
    const HexBytes x_hex = FindHexBytes(x);
    if (x_hex.hex != kHighBits || w[8] != '\r' || w[9] != '\n') break;
    if constexpr (kWords == RunWords::kStored) {
      StoreLittle32(block + used, CombineDigits(x, x_hex.letters, 8));
      used += 4;
    }
    ++address;
    p = w + 10;
    NextLineStart(static_cast<uint32_t>(address), start);
  }
  // Counted, the words are only counted once the run ends.
  if constexpr (kWords == RunWords::kCounted) used += 4 * (address - first);
  return {p, used, address};
}

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_LINES_H_
