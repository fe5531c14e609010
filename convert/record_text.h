// What the Intel HEX and S-record readers share: reading a file's lines in
// blocks, hex digits decoded eight at a time, and the bytes placed in runs.
// The program itself needs only record_file.h.
#ifndef WADRIX_CONVERT_RECORD_TEXT_H_
#define WADRIX_CONVERT_RECORD_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "convert/record_file.h"

namespace wadrix::internal {

/// The file is read this many bytes at a time.
inline constexpr size_t kRecordReadBlock = 256 * 1024;

/// Bytes kept readable past the parse position, but at the file's end: a line
/// shorter than this lies whole in the block. The longest sound record line,
/// ':' and 2 * 260 digits and CR LF, is far shorter.
inline constexpr size_t kRecordLookahead = 1024;

/// The most bytes a sound record holds (HEX: count, address, type, 255 data
/// bytes, checksum), and room for the decoder's 4-byte steps past them.
inline constexpr size_t kRecordBytesRoom = 272;

/// A line too long to lie in the block, as far as a reader needs it to name
/// its fault: every such line that is not blank is one.
struct LongLine {
  uint64_t number = 0;                  // 1-based
  uint64_t length = 0;                  // bytes before its LF (or CR LF, or the file's end)
  char start[kRecordQuoteLength] = {};  // its first bytes
  uint64_t first_bad = 0;  // index of the first byte from index 2 on that is no hex digit
                           // (a CR not before LF is one), or `length` when all are
  char bad = 0;            // that byte
};

/// Sets `fault` to `kind` on `line`; returns false, for `return Fault(...)`.
bool Fault(RecordFault& fault, RecordFaultKind kind, uint64_t line);

/// Lines of a file read in blocks.
struct RecordText {
  int fd = -1;
  uint64_t size = 0;    // bytes to read, from offset 0
  uint64_t offset = 0;  // file offset of the byte after `end`
  std::unique_ptr<char[]> block;
  size_t capacity = 0;        // bytes the block holds, not counting the decoder's slack
  const char* pos = nullptr;  // first byte of the next line
  const char* end = nullptr;  // end of the bytes read
  uint64_t line = 1;          // number of the next line
  bool ended_with_lf = true;  // the last line read ended in LF (so none is left open)
  LongLine long_line;         // the last line handed out as kLong
};

/// What NextLine found.
enum class LineKind {
  kRecord,      // a line that is not blank, whole in the block
  kLong,        // a line that is not blank and too long for the block: RecordText::long_line
  kEnd,         // the file's end
  kReadFailed,  // the file failed, or ended before its size
};

/// A line handed out: with kRecord, [begin, end) is the line without its line
/// end, shorter than kRecordLookahead, and 16 bytes past `end` are readable.
struct TextLine {
  LineKind kind;
  const char* begin = nullptr;
  const char* end = nullptr;
  uint64_t number = 0;
};

/// The smallest read block: a line of kRecordLookahead bytes and as many more.
inline constexpr size_t kSmallestRecordBlock = 2 * kRecordLookahead;

/// Takes the block for `size` bytes of `fd`: `block` bytes (at least
/// kSmallestRecordBlock), or fewer for a file that is smaller. False when the
/// memory cannot be had.
bool OpenRecordText(RecordText& text, int fd, uint64_t size, size_t block);

/// ReadIntelHex and ReadSrecord with read blocks of `block` bytes, so that
/// their tests and fuzz targets cross block edges with small files.
RecordFileResult ReadIntelHexInBlocks(int fd, uint64_t size, size_t block);
RecordFileResult ReadSrecordInBlocks(int fd, uint64_t size, size_t block);

/// The next line that is not blank (empty, or only spaces and tabs).
TextLine NextLine(RecordText& text);

/// The number of the file's last line once NextLine has given kEnd: 0 for a
/// file without any.
uint64_t LastLine(const RecordText& text);

/// Reads the lines of `size` bytes of `fd`, in blocks of `block` bytes, and
/// hands those that are not blank
/// to the format whose state `reading` is, through functions found beside its
/// type: TakeLine(reading, begin, end, number) for a line in the block,
/// TakeLongLine(reading, long_line) for one too long for it, and
/// FinishLines(reading, last_line) at the end. Each returns false once it has
/// set reading.result.fault, which ends the reading. `first_capacity` of the
/// reading sizes the first block of placed bytes.
template <typename Reading>
void ReadLines(int fd, uint64_t size, size_t block, Reading& reading) {
  RecordFault& fault = reading.result.fault;
  // Two digits a byte: a file places fewer bytes than half its size.
  reading.first_capacity = static_cast<size_t>(std::min<uint64_t>(size / 2, 16 << 20)) + 256;
  RecordText text;
  if (!OpenRecordText(text, fd, size, block)) {
    Fault(fault, RecordFaultKind::kNoMemory, 0);
    return;
  }
  for (;;) {
    const TextLine line = NextLine(text);
    bool sound = true;
    switch (line.kind) {
      case LineKind::kRecord:
        sound = TakeLine(reading, line.begin, line.end, line.number);
        break;
      case LineKind::kLong:
        sound = TakeLongLine(reading, text.long_line);
        break;
      case LineKind::kReadFailed:
        sound = Fault(fault, RecordFaultKind::kReadFailed, 0);
        break;
      case LineKind::kEnd:
        FinishLines(reading, LastLine(text));
        return;
    }
    if (!sound) return;
  }
}

/// Whether [begin, end) holds only spaces and tabs.
bool IsBlank(const char* begin, const char* end);

/// The hex digit's value, or -1.
int HexDigit(char c);

/// The ways hex digits are decoded: 16 at a time with SSE2, or 8 at a time
/// in a 64-bit word (where the program is built without SSE2, kSse2 is that
/// way too).
enum class HexDecoder { kSse2, kPortable };

/// The decoder the readers use: SSE2 where the build may use it.
HexDecoder ProgramHexDecoder();

/// What decoding hex digits gave: whether all were digits, and the sum of
/// the bytes, modulo 256.
struct DecodedHex {
  bool sound;
  uint8_t sum;
};

/// Decodes the 2 * count hex digits at `digits` into `count` bytes at `out`,
/// and sums them; not sound when one is no hex digit. Reads up to 15 bytes
/// past the digits and writes up to 7 bytes past the count.
DecodedHex DecodeHex(const char* digits, size_t count, uint8_t* out, HexDecoder decoder);

/// Judges the hex digits of a kRecord line [begin, end) from index `from` on
/// and decodes them into `out` (kRecordBytesRoom bytes). Returns how many
/// bytes they make and their sum, or a count of -1 with the fault set:
/// kBadCharacter, kOddDigitCount, or kByteCountWrong when they make more
/// bytes than a record holds, whose `found` is the bytes less `uncounted`
/// (those the format's count leaves out).
struct RecordBytes {
  int count;
  uint8_t sum;
};
RecordBytes DecodeRecordDigits(const char* begin, const char* end, size_t from, uint64_t line,
                               size_t uncounted, uint8_t* out, RecordFault& fault);

/// Judges a record's `decoded` bytes: at least `needed` of them, a count
/// byte (the first) that counts all but `uncounted`, and bytes that sum to
/// `good_sum` (the checksum that would be right is the one that makes them
/// so). False, with the fault, when one is broken.
bool JudgeRecordBytes(const RecordBytes& decoded, const uint8_t* record, size_t needed,
                      size_t uncounted, uint8_t good_sum, uint64_t line, RecordFault& fault);

/// Sets `fault` to kNoStartCode on the line that begins with `length` bytes at
/// `start` (of which only the first kRecordQuoteLength are looked at).
bool NoStartCode(RecordFault& fault, uint64_t line, const char* start, uint64_t length);

/// Sets the fault of a line too long for any record whose start code, and type
/// for S-records, are sound and whose digits begin at `from` (1 or 2): as
/// DecodeRecordDigits would. Returns false.
bool LongLineFault(const LongLine& line, size_t from, size_t uncounted, RecordFault& fault);

/// Adds `count` bytes at `address` to the image: to its last run when they
/// follow it, else as a new run that names `line`. False when the memory
/// cannot be had. `first_capacity` sizes the byte block when it is first
/// taken.
bool PlaceBytes(RecordImage& image, uint64_t address, const uint8_t* bytes, size_t count,
                uint64_t line, size_t first_capacity);

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_RECORD_TEXT_H_
