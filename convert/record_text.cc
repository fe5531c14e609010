/*
 * Hands out a record file's lines from one block that Refill keeps filled by pread, and decodes
 * their hex digits into bytes. NextLine keeps at least kRecordLookahead bytes past pos, or else
 * the rest of the file, so a shorter line is returned in place. A longer line is walked byte by
 * byte through ScanLongLine into text.long_line, which keeps only its first bytes, its length and
 * its first bad byte. Readers take each kRecord line through DecodeRecordDigits and then
 * JudgeRecordBytes, and place its data with PlaceBytes. The fault helpers fill a RecordFault and
 * return false, which ends the reading.
 */
#include "convert/record_text.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "convert/dump_lines.h"
#include "convert/sse2.h"

namespace wadrix::internal {
namespace {

// The decoder reads up to 15 bytes past a line's end, and past the block's.
constexpr size_t kBlockSlack = 32;

// A sound record holds at most this many bytes (HEX: 5 and 255 of data).
constexpr size_t kMostRecordBytes = 260;
// DecodeHex writes up to 7 bytes past its count: with SSE2 each step stores 8 bytes, so a count of
// 1 stores 8, and the record buffer must hold a full record plus that.
static_assert(kRecordBytesRoom >= kMostRecordBytes + 7);
// The longest sound line, a two-byte start with 520 digits and CR LF, always lies inside the
// lookahead, so no sound record reaches ScanLongLine.
static_assert(kRecordLookahead > 2 + 2 * kMostRecordBytes + 2);

// Moves the unread tail to the block's start and reads on behind it, as far
// as the block or the file goes. False when a read fails, or the file ends
// before its size.
bool Refill(RecordText& text) {
  char* const base = text.block.get();
  const size_t kept = static_cast<size_t>(text.end - text.pos);
  // The tail is moved down rather than dropped, since it holds the start of a line not yet handed
  // out; memmove because source and target may overlap.
  std::memmove(base, text.pos, kept);
  char* at = base + kept;
  // Reads at most the free room or the bytes left before `size`: with capacity 2048, 100 bytes
  // kept, offset 5000 and size 5500, want is min(1948, 500) = 500.
  size_t want =
      static_cast<size_t>(std::min<uint64_t>(text.capacity - kept, text.size - text.offset));
  // pread may return fewer bytes than asked, so the loop goes on until want is met; a return of 0
  // means the file is shorter than `size`, which is a failure.
  while (want > 0) {
    const ssize_t got = pread(text.fd, at, want, static_cast<off_t>(text.offset));
    // A read cut short by a signal is tried again rather than counted as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    want -= static_cast<size_t>(got);
    text.offset += static_cast<uint64_t>(got);
  }
  text.pos = base;
  text.end = at;
  return true;
}

// offset counts the bytes put in the block, so at the file's end bytes may still wait between pos
// and end.
bool AtFileEnd(const RecordText& text) { return text.offset == text.size; }

// What a long line's bytes show, one at a time.
struct LongLineScan {
  // Stays true while every byte is a space or tab; a CR that does not end the line clears it.
  bool blank = true;
  bool cr_pending = false;  // the byte before was a CR, which is the line's end if LF follows
  bool ended = false;
};

// Counts each byte toward the length, but stores it only while it lies within kRecordQuoteLength.
// A CR is judged only once the next byte shows it is not part of a CR LF end. On LF the line ends
// with the CR counted, and ScanLongLine takes it off. On any other byte the CR is judged at its
// own index, before that byte.
void TakeLongLineByte(LongLine& line, LongLineScan& scan, char c) {
  const auto judge = [&](char byte, uint64_t index) {
    if (byte != ' ' && byte != '\t') scan.blank = false;
    // Indexes 0 and 1 are left to LongLineFault, which checks them from start; from index 2 on,
    // only the first non-hex byte is kept.
    if (index >= 2 && line.first_bad == UINT64_MAX && HexDigit(byte) < 0) {
      line.first_bad = index;
      line.bad = byte;
    }
  };
  if (c == '\n') {
    scan.ended = true;
    return;
  }
  if (scan.cr_pending) judge('\r', line.length - 1);
  scan.cr_pending = c == '\r';
  if (line.length < kRecordQuoteLength) line.start[line.length] = c;
  ++line.length;
  if (!scan.cr_pending) judge(c, line.length - 1);
}

// Reads a line too long for the block to its end. kLong, or kRecord with no
// bytes when it was blank (the caller reads on), or kReadFailed.
LineKind ScanLongLine(RecordText& text) {
  LongLine& line = text.long_line;
  // Reset, with first_bad at UINT64_MAX as the mark that no bad byte has been seen yet.
  line = LongLine{};
  line.number = text.line;
  line.first_bad = UINT64_MAX;
  LongLineScan scan;
  while (!scan.ended) {
    if (text.pos == text.end) {
      // A line with no LF ends at the file's end; otherwise the block, emptied by this walk, is
      // refilled whole.
      if (AtFileEnd(text)) break;
      if (!Refill(text)) return LineKind::kReadFailed;
    }
    TakeLongLineByte(line, scan, *text.pos++);
  }
  if (scan.cr_pending && !scan.ended) {
    // A CR that ends the file ends no line.
    scan.blank = false;
    // The CR's index is length - 1; like any other byte it counts as bad only from index 2 on, and
    // only when none came before.
    if (line.first_bad == UINT64_MAX && line.length - 1 >= 2) {
      line.first_bad = line.length - 1;
      line.bad = '\r';
    }
  } else if (scan.cr_pending) {
    // CR LF: the CR was counted into length but belongs to the line's end, so it comes off.
    --line.length;
  }
  // With no bad byte, first_bad becomes length, which LongLineFault reads as all digits.
  if (line.first_bad == UINT64_MAX) line.first_bad = line.length;
  text.ended_with_lf = scan.ended;
  // The line counter moves only past an LF, so a last line without one keeps its number for
  // LastLine.
  if (scan.ended) ++text.line;
  // A blank line gives kRecord with no bytes, which NextLine skips.
  return scan.blank ? LineKind::kRecord : LineKind::kLong;
}

// ---------------------------------------------------------------------------
// Hex digits, eight at a time in a 64-bit word, by carry-free byte-wise sums
// (FindHexBytes and its helpers are the dump reader's, in dump_lines.h).

// The four bytes that the eight hex digits of x give, the first digits first.
uint32_t PackDigits(uint64_t x, uint64_t letters) {
  // x is eight digit characters loaded first byte low. A digit's low nibble is its value, while a
  // letter's is 1 to 6 for a to f in either case. Each high bit of `letters` adds 9 to its byte,
  // giving 10 to 15.
  const uint64_t nibbles = (x & EveryByte(0x0f)) + (letters >> 7) * 9;
  // Each 16-bit lane becomes its first digit shifted into the high nibble, joined with its second:
  // "1f" gives 0x01 and 0x0f, then 0x1f. The next two lines close the gaps between lanes, leaving
  // four bytes in order in the low 32 bits.
  uint64_t pairs = ((nibbles & 0x00ff00ff00ff00ff) << 4) | ((nibbles >> 8) & 0x00ff00ff00ff00ff);
  pairs = (pairs | (pairs >> 8)) & 0x0000ffff0000ffff;
  return static_cast<uint32_t>(pairs | (pairs >> 16));
}

void StoreBytes(uint8_t* out, uint32_t bytes) {
  // Stores the lowest byte first, so the first pair of digits lands at out[0] whatever the host's
  // byte order.
  out[0] = static_cast<uint8_t>(bytes);
  out[1] = static_cast<uint8_t>(bytes >> 8);
  out[2] = static_cast<uint8_t>(bytes >> 16);
  out[3] = static_cast<uint8_t>(bytes >> 24);
}

// The high bit of each of the first `left` bytes of a word, all eight from 8.
uint64_t FirstBytes(size_t left) {
  // 8 or more is handled apart because shifting a 64-bit word by 64 is undefined; left 2 gives
  // 0x8080.
  return left >= 8 ? kHighBits : kHighBits & ((uint64_t{1} << (8 * left)) - 1);
}

DecodedHex DecodeHexPortable(const char* digits, size_t count, uint8_t* out) {
  const size_t total = 2 * count;
  uint64_t all_hex = kHighBits;
  unsigned sum = 0;
  // Each step takes 8 digits and writes 4 bytes, so a count of 5 takes two steps, reads 6 bytes
  // past the digits and writes 3 past the count.
  for (size_t done = 0; done < total; done += 8, digits += 8, out += 4) {
    const uint64_t x = LoadLittle64(digits);
    const HexBytes found = FindHexBytes(x);
    // Bytes read past the digits are forced to count as hex, so whatever lies past a line cannot
    // make it unsound.
    all_hex &= found.hex | ~FirstBytes(total - done);
    const uint32_t bytes = PackDigits(x, found.letters);
    StoreBytes(out, bytes);
    // Only bytes whose two digits lie before total are summed: with total 10 the second step adds
    // just its first byte. The sum wraps in the uint8_t cast.
    for (size_t i = 0; i < 4 && done + 2 * i < total; ++i) sum += bytes >> (8 * i) & 0xff;
  }
  return {all_hex == kHighBits, static_cast<uint8_t>(sum)};
}

#if WADRIX_HAS_SSE2
DecodedHex DecodeHexSse2(const char* digits, size_t count, uint8_t* out) {
  const size_t total = 2 * count;
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i zero = _mm_setzero_si128();
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i sums = zero;
  bool sound = true;
  for (size_t done = 0; done < total; done += 16, digits += 16, out += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // Unsigned: a digit's byte less '0' is at most 9, a letter's (folded to
    // lower case) less 'a' at most 5.
    const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    // OR 0x20 folds upper-case letters to lower case before 'a' is taken away.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    // min equals the value only where the value is at most 9, giving 0xff in those lanes.
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
    const unsigned hex =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
    const size_t left = total - done;
    // Lanes past the digits are left out of the test; a final step with 4 digits left wants 0xf.
    const unsigned wanted = left >= 16 ? 0xffff : (1u << left) - 1;
    sound = sound && (hex & wanted) == wanted;
    // Each lane holds its digit's value, a letter's with 10 added, and 0 where the byte is no hex
    // digit.
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(digit, is_digit),
                     _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
    // Each 16-bit lane holds a byte's two digits, the first in its low half.
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0xf0)),
                     _mm_srli_epi16(nibbles, 8));
    // Every pair fits a byte, so packus never saturates; the high 8 bytes come from zero.
    const __m128i bytes = _mm_packus_epi16(pairs, zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    // The sum of the bytes of this step's digits, not of those past them.
    const __m128i kept =
        _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(left < 16 ? left / 2 : 8)));
    // sad_epu8 against zero sums each 8-byte half into a 64-bit lane. The high half is zero, so
    // the low lane, read at the end, holds the running sum, cut to 8 bits.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(bytes, kept), zero));
  }
  return {sound, static_cast<uint8_t>(_mm_cvtsi128_si32(sums))};
}
#else
// Without SSE2 the portable decoder does the work, so kSse2 still decodes.
DecodedHex DecodeHexSse2(const char* digits, size_t count, uint8_t* out) {
  return DecodeHexPortable(digits, count, out);
}
#endif

void SetBadCharacter(RecordFault& fault, uint64_t line, uint64_t index, char bad) {
  Fault(fault, RecordFaultKind::kBadCharacter, line);
  // The column is 1-based, one past the byte's index in the line.
  fault.column = index + 1;
  fault.text.assign(1, bad);
}

}  // namespace

bool OpenRecordText(RecordText& text, int fd, uint64_t size, size_t block) {
  text.fd = fd;
  text.size = size;
  // A block below kSmallestRecordBlock is raised to it, and a smaller file gets a smaller block.
  // Size 500 with block 262144 gives capacity 2048, while size 1048576 gives 262144.
  block = std::max(block, kSmallestRecordBlock);
  text.capacity = static_cast<size_t>(
      std::min<uint64_t>(block, std::max<uint64_t>(size, kSmallestRecordBlock)));
  // Zeroed, so that the decoder's reads past the bytes read see known bytes.
  text.block.reset(new (std::nothrow) char[text.capacity + kBlockSlack]());
  text.pos = text.end = text.block.get();
  // False when nothrow new gave no memory; pos and end are then both null.
  return text.block != nullptr;
}

TextLine NextLine(RecordText& text) {
  for (;;) {
    // Refills once fewer than kRecordLookahead bytes remain and the file has more. Since capacity
    // is at least twice that, the refill leaves at least kRecordLookahead bytes or the file's
    // whole rest.
    if (static_cast<size_t>(text.end - text.pos) < kRecordLookahead && !AtFileEnd(text) &&
        !Refill(text)) {
      return {LineKind::kReadFailed};
    }
    // After that step, an empty block can only mean the file is read through.
    if (text.pos == text.end) return {LineKind::kEnd};
    const size_t rest = static_cast<size_t>(text.end - text.pos);
    const char* begin = text.pos;
    const char* lf =
        static_cast<const char*>(std::memchr(begin, '\n', std::min(rest, kRecordLookahead)));
    // With no LF near, the rest is a last line without LF only when the file is read through and
    // the rest is short. Otherwise the line is at least kRecordLookahead bytes long and is walked
    // as a long line.
    if (lf == nullptr && !(AtFileEnd(text) && rest < kRecordLookahead)) {
      const LineKind kind = ScanLongLine(text);
      if (kind == LineKind::kRecord) continue;  // a long blank line
      return {kind, nullptr, nullptr, text.long_line.number};
    }
    const uint64_t number = text.line;
    // A last line without LF runs to the end of the bytes read.
    const char* end = lf != nullptr ? lf : text.end;
    text.pos = lf != nullptr ? lf + 1 : text.end;
    text.ended_with_lf = lf != nullptr;
    if (lf != nullptr) {
      ++text.line;
      // A CR is taken off only before LF; a CR closing the file stays in the line, as in
      // ScanLongLine.
      if (end > begin && end[-1] == '\r') --end;
    }
    // Blank lines still advance line and set ended_with_lf before the loop reads on.
    if (!IsBlank(begin, end)) return {LineKind::kRecord, begin, end, number};
  }
}

// line is the next line's number, so one is taken off when the last line ended in LF: "a\nb\n"
// gives 3 - 1 = 2, and "a\nb" gives 2. An empty file, whose ended_with_lf starts true, gives 0.
uint64_t LastLine(const RecordText& text) { return text.ended_with_lf ? text.line - 1 : text.line; }

bool IsBlank(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (*p != ' ' && *p != '\t') return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HexDecoder ProgramHexDecoder() {
  // kSse2 only when both WADRIX_USE_SSE2 and WADRIX_HAS_SSE2 are nonzero.
  return WADRIX_USE_SSE2 && WADRIX_HAS_SSE2 ? HexDecoder::kSse2 : HexDecoder::kPortable;
}

DecodedHex DecodeHex(const char* digits, size_t count, uint8_t* out, HexDecoder decoder) {
  return decoder == HexDecoder::kSse2 && WADRIX_HAS_SSE2 ? DecodeHexSse2(digits, count, out)
                                                         : DecodeHexPortable(digits, count, out);
}

RecordBytes DecodeRecordDigits(const char* begin, const char* end, size_t from, uint64_t line,
                               size_t uncounted, uint8_t* out, RecordFault& fault) {
  // from is the index of the first digit, 2 after an S-record's 'S' and type.
  const size_t digits = static_cast<size_t>(end - begin) - from;
  // Fast path: an even count of digits making at most kMostRecordBytes is decoded straight into
  // out. The scans below run only when that fails, to name the fault.
  if (digits % 2 == 0 && digits / 2 <= kMostRecordBytes) {
    const DecodedHex decoded = DecodeHex(begin + from, digits / 2, out, ProgramHexDecoder());
    if (decoded.sound) return {static_cast<int>(digits / 2), decoded.sum};
  }
  for (const char* p = begin + from; p < end; ++p) {
    // The first byte that is no hex digit is the fault, reported at its index in the whole line.
    if (HexDigit(*p) < 0) {
      SetBadCharacter(fault, line, static_cast<uint64_t>(p - begin), *p);
      return {-1, 0};
    }
  }
  if (digits % 2 != 0) {
    Fault(fault, RecordFaultKind::kOddDigitCount, line);
    fault.found = digits;
    return {-1, 0};
  }
  // Here all digits are hex and even in count, so the fast path was skipped for size: more than
  // 260 bytes. For an S-record, 600 digits give `given` as the first pair's value and found = 300
  // - 1 = 299.
  Fault(fault, RecordFaultKind::kByteCountWrong, line);
  fault.given = static_cast<uint64_t>(HexDigit(begin[from]) * 16 + HexDigit(begin[from + 1]));
  fault.found = digits / 2 - uncounted;
  return {-1, 0};
}

bool Fault(RecordFault& fault, RecordFaultKind kind, uint64_t line) {
  fault.kind = kind;
  fault.line = line;
  return false;
}

bool JudgeRecordBytes(const RecordBytes& decoded, const uint8_t* record, size_t needed,
                      size_t uncounted, uint8_t good_sum, uint64_t line, RecordFault& fault) {
  const size_t bytes = static_cast<size_t>(decoded.count);
  // The length check comes first, so record[0] and the checksum byte exist for the tests after it.
  if (bytes < needed) {
    fault.found = bytes;
    fault.expected = needed;
    return Fault(fault, RecordFaultKind::kTooShort, line);
  }
  // record[0] is compared with all bytes but the uncounted ones: an S1 with count, 2 address
  // bytes, 2 data bytes and checksum is 6 bytes and needs a count of 5.
  if (record[0] != bytes - uncounted) {
    fault.given = record[0];
    fault.found = bytes - uncounted;
    return Fault(fault, RecordFaultKind::kByteCountWrong, line);
  }
  // decoded.sum includes the checksum byte. The rest sums to decoded.sum less that byte, and the
  // right checksum is good_sum less the rest: a rest of 0x30 with good_sum 0xff wants 0xcf.
  if (decoded.sum != good_sum) {
    const auto sum = static_cast<uint8_t>(decoded.sum - record[bytes - 1]);
    fault.given = record[bytes - 1];
    fault.found = sum;
    fault.expected = static_cast<uint8_t>(good_sum - sum);
    return Fault(fault, RecordFaultKind::kChecksumWrong, line);
  }
  return true;
}

bool NoStartCode(RecordFault& fault, uint64_t line, const char* start, uint64_t length) {
  fault.text.assign(start, static_cast<size_t>(std::min<uint64_t>(length, kRecordQuoteLength)));
  // text_cut marks that the line went on past the quoted bytes.
  fault.text_cut = length > kRecordQuoteLength;
  return Fault(fault, RecordFaultKind::kNoStartCode, line);
}

bool LongLineFault(const LongLine& line, size_t from, size_t uncounted, RecordFault& fault) {
  // Indexes below 2 are checked from start, since first_bad covers only index 2 on; an S-record's
  // from of 2 skips this loop.
  for (size_t i = from; i < 2; ++i) {
    if (HexDigit(line.start[i]) < 0) {
      SetBadCharacter(fault, line.number, i, line.start[i]);
      return false;
    }
  }
  // The faults come in DecodeRecordDigits's order: bad character, then odd count, then too many
  // bytes.
  if (line.first_bad < line.length) {
    SetBadCharacter(fault, line.number, line.first_bad, line.bad);
    return false;
  }
  const uint64_t digits = line.length - from;
  if (digits % 2 != 0) {
    fault.found = digits;
    return Fault(fault, RecordFaultKind::kOddDigitCount, line.number);
  }
  // Such a line is at least kRecordLookahead long, far above a sound record, so only the count is
  // left to name. By now start[from] and start[from + 1] have been judged hex.
  fault.given =
      static_cast<uint64_t>(HexDigit(line.start[from]) * 16 + HexDigit(line.start[from + 1]));
  fault.found = digits / 2 - uncounted;
  return Fault(fault, RecordFaultKind::kByteCountWrong, line.number);
}

bool PlaceBytes(RecordImage& image, uint64_t address, const uint8_t* bytes, size_t count,
                uint64_t line, size_t first_capacity) {
  // No bytes place no run.
  if (count == 0) return true;
  uint8_t* room = MakeRoom(image.bytes, count, first_capacity);
  if (room == nullptr) return false;
  std::memcpy(room, bytes, count);
  const uint64_t offset = image.bytes.size;
  image.bytes.size += count;
  if (image.runs.size > 0) {
    RecordRun& last = image.runs.data[image.runs.size - 1];
    // Only the last run is joined, and only when the new bytes start where it ends; the joined run
    // keeps its own line.
    if (last.address + last.length == address) {
      last.length += count;
      return true;
    }
  }
  RecordRun* run = MakeRoom(image.runs, 1);
  if (run == nullptr) {
    // The bytes are taken back off so that bytes and runs stay in step when no run can be had.
    image.bytes.size -= count;
    return false;
  }
  *run = {address, count, offset, line};
  ++image.runs.size;
  return true;
}

}  // namespace wadrix::internal
