// Reading Intel HEX and S-record files: text files of records, each a line of
// hex digits that gives bytes at addresses of the file's own address space.
//
// A reader checks every record strictly and holds the bytes the file places,
// in runs: records that follow each other in the file and in the address
// space make one run. Records may come in any order and may give a byte
// twice; the runs say so as they are, and the layout judges them. Memory grows
// with the bytes the records give, never with the addresses they give them at.
#ifndef WADRIX_CONVERT_RECORD_FILE_H_
#define WADRIX_CONVERT_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/held_array.h"

namespace wadrix {

/// Bytes that follow each other in the address space, given by records that
/// follow each other in the file.
struct RecordRun {
  uint64_t address;      // of the first byte, in the file's own address space (below 2^32)
  uint64_t length;       // bytes, at least 1
  uint64_t data_offset;  // where the run's bytes begin in RecordImage::bytes
  uint64_t line;         // 1-based line of the run's first record, to name the place
};

/// What a file places: its runs in the order of the file, and their bytes,
/// each run's `length` bytes from its `data_offset`, one run after the other.
struct RecordImage {
  HeldArray<RecordRun> runs;
  HeldArray<uint8_t> bytes;
};

/// What is wrong with a file: the first fault in the order of its lines and,
/// within a record, in the order below (but HEX's record type, judged after
/// its checksum). `line` is the 1-based line (lines end at LF) of the record
/// at fault. The numbers a kind carries are named beside it; the others are 0.
/// A line's fault does not depend on its length: a line of any length that is
/// not blank is judged as a record.
enum class RecordFaultKind {
  kNone,
  kReadFailed,        // the file failed, or ended before its measured size; no line
  kNoMemory,          // the bytes or runs given so far could not be held; no line
  kNoStartCode,       // a line neither blank nor beginning with ':' (HEX) or 'S' (S-record);
                      // `text`: the line's first bytes
  kUnknownType,       // S-record: 'S' and no digit or a digit of no record (S4); `text`:
                      // those two bytes. HEX: `given`: the record type byte, checked
                      // after the checksum
  kBadCharacter,      // a byte that is no hex digit among the record's digits (a CR counts
                      // unless LF follows it); `column`: its 1-based column, `text`: it
  kOddDigitCount,     // the digits after the start code (HEX) or the type (S-record) make
                      // no whole bytes; `found`: how many there are
  kTooShort,          // fewer bytes than the record's type needs for its fixed fields (HEX:
                      // count, address, type, checksum; S-record: count, address,
                      // checksum); `found`: bytes, `expected`: needed
  kByteCountWrong,    // the count byte (HEX: data bytes; S-record: bytes after it) says
                      // `given`, the record holds `found` (also for lines of more bytes
                      // than any record holds)
  kChecksumWrong,     // the checksum byte is `given`, the record's other bytes sum to
                      // `found` (modulo 256), so the checksum would be `expected`
  kTypeLengthWrong,   // a record of its type holds `expected` data bytes (HEX 01: 0, 02
                      // and 04: 2, 03 and 05: 4; S5 to S9: 0), this one `given`
  kAfterEnd,          // a record after the end record (HEX 01; S-record S7, S8, S9), which
                      // is on `other_line`
  kNoEndRecord,       // HEX: the file has no 01 record; `line`: its last line (0 for an
                      // empty file)
  kRecordCountWrong,  // S5, S6: the record counts `given` data records, `found` came before
  kDataAfterCount,    // S-record: a data record after the count record on `other_line`
  kPastAddressSpace,  // a data record's bytes run past 2^32: its first byte's address is
                      // `given`, its length `found`
};

/// Items quoted in a fault are cut to this many bytes (`text_cut` says so).
inline constexpr size_t kRecordQuoteLength = 40;

/// A fault, with what a message needs to name it; see RecordFaultKind.
struct RecordFault {
  RecordFaultKind kind = RecordFaultKind::kNone;
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t given = 0;
  uint64_t found = 0;
  uint64_t expected = 0;
  uint64_t other_line = 0;
  std::string text;       // the offending bytes as they stand in the file, not escaped
  bool text_cut = false;  // the item went on past the kRecordQuoteLength bytes in `text`
};

/// A file read whole: its image, or the first fault (the image then holds
/// what came before it, and is of no use but to free).
struct RecordFileResult {
  RecordFault fault;
  RecordImage image;
};

/// Reads `size` bytes of the Intel HEX file open on `fd` from offset 0, with
/// pread (the descriptor's position is left alone), in blocks.
///
/// Records: ':', then hex digits in either case, two a byte: a byte count,
/// a 16-bit address, a type, that many bytes, and a checksum that makes the
/// record's bytes sum to 0 modulo 256. Lines end in LF or CR LF (the last may
/// have neither); blank lines, empty or of spaces and tabs, may stand
/// anywhere; nothing else may stand on a line, before or after a record.
/// Types: 00 data, placed at the base plus the record's address, running on
/// across 64 KiB boundaries; 01 end of file, with no bytes, required and
/// last; 02 (2 bytes: the base is their value times 16) and 04 (2 bytes: the
/// base is their value times 65536), each replacing the base that the one
/// before set (the base is 0 before either); 03 and 05 (4 bytes, a start
/// address), accepted and not placed. The address field of 01 to 05 is not
/// looked at.
RecordFileResult ReadIntelHex(int fd, uint64_t size);

/// Reads `size` bytes of the S-record file open on `fd`, as ReadIntelHex does.
///
/// Records: 'S', a type digit, then hex digits in either case, two a byte: a
/// byte count of the bytes after it, an address of 2 (S0, S1, S5, S9), 3 (S2,
/// S6, S8) or 4 (S3, S7) bytes, the data, and a checksum that makes the bytes
/// from the count on sum to ff modulo 256. Lines as in ReadIntelHex. Types:
/// S0 header, anywhere, not placed; S1, S2, S3 data, placed at their address,
/// mixed as the file likes; S5, S6 (no data) the count of the data records
/// before them in their address field, which no data record may follow; S7,
/// S8, S9 (no data) termination, of any type whatever the data records' is,
/// optional, and when there the last record.
RecordFileResult ReadSrecord(int fd, uint64_t size);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_RECORD_FILE_H_
