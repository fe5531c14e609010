// The Intel HEX and S-record rules read the plainest way: the whole text in
// memory, split into lines, each judged a byte at a time. The fuzz targets
// check that the readers, with their blocks, look-ahead and wide decoding,
// give the same fault or the same runs.
#ifndef WADRIX_FUZZ_RECORD_REFERENCE_H_
#define WADRIX_FUZZ_RECORD_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/record_file.h"

namespace wadrix_fuzz {

// One run of contiguous bytes; `line` is the number of the record that started it, and later
// records that continue it leave it unchanged.
struct ReferenceRun {
  uint64_t address;
  std::string bytes;
  uint64_t line;
};

// On the first fault, `runs` still holds what the earlier lines placed, because ReadReference
// returns the state as it stands.
struct ReferenceResult {
  wadrix::RecordFault fault;
  std::vector<ReferenceRun> runs;
};

enum class Syntax { kIntelHex, kSrecord };

namespace reference_detail {

using wadrix::RecordFault;
using wadrix::RecordFaultKind;

// The value of one hex digit in either case, or -1 for any other character.
inline int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty line counts as blank too, since find_first_not_of then finds nothing.
inline bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

inline RecordFault Fault(RecordFaultKind kind, uint64_t line) {
  RecordFault fault;
  fault.kind = kind;
  fault.line = line;
  return fault;
}

// `end_line` and `count_line` hold 1-based line numbers, so 0 means no such record yet. `base` is
// the Intel HEX base from types 2 and 4, and `data_records` counts S1 to S3 records.
struct State {
  Syntax syntax;
  ReferenceResult result;
  uint64_t base = 0;
  uint64_t end_line = 0;
  uint64_t count_line = 0;
  uint64_t data_records = 0;
};

// A record starting exactly where the last run ends extends it: 16 bytes at 0x100 followed by
// bytes at 0x110 make one run. Any other address, including one that overlaps or goes back, starts
// a new run.
inline void Place(State& state, uint64_t address, const std::string& bytes, uint64_t line) {
  if (bytes.empty()) return;
  std::vector<ReferenceRun>& runs = state.result.runs;
  if (!runs.empty() && runs.back().address + runs.back().bytes.size() == address) {
    runs.back().bytes += bytes;
  } else {
    runs.push_back({address, bytes, line});
  }
}

// Judges the digits from `from` on; the bytes, or a fault.
inline bool Digits(std::string_view line, size_t from, uint64_t number, size_t uncounted,
                   std::vector<uint8_t>& bytes, RecordFault& fault) {
  // The checks run in a fixed order: a bad character anywhere in the line is reported before an
  // odd digit count, and both are reported before the length limit.
  for (size_t i = from; i < line.size(); ++i) {
    if (Digit(line[i]) < 0) {
      fault = Fault(RecordFaultKind::kBadCharacter, number);
      fault.column = i + 1;
      fault.text = std::string(1, line[i]);
      return false;
    }
  }
  const size_t digits = line.size() - from;
  if (digits % 2 != 0) {
    fault = Fault(RecordFaultKind::kOddDigitCount, number);
    fault.found = digits;
    return false;
  }
  for (size_t i = from; i < line.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(Digit(line[i]) * 16 + Digit(line[i + 1])));
  }
  // `uncounted` is the number of bytes the count byte does not cover: 5 for Intel HEX and 1 for
  // S-records. With 261 Intel HEX bytes, `found` is 256.
  if (bytes.size() > 260) {
    fault = Fault(RecordFaultKind::kByteCountWrong, number);
    fault.given = bytes[0];
    fault.found = bytes.size() - uncounted;
    return false;
  }
  return true;
}

inline bool HexLine(State& state, std::string_view line, uint64_t number) {
  RecordFault& fault = state.result.fault;
  std::vector<uint8_t> b;
  if (!Digits(line, 1, number, 5, b, fault)) return false;
  const size_t n = b.size();
  // A record is at least a count, two address bytes, a type and a checksum.
  if (n < 5) {
    fault = Fault(RecordFaultKind::kTooShort, number);
    fault.found = n;
    fault.expected = 5;
    return false;
  }
  if (b[0] != n - 5) {
    fault = Fault(RecordFaultKind::kByteCountWrong, number);
    fault.given = b[0];
    fault.found = n - 5;
    return false;
  }
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) sum += b[i];
  // All bytes, the checksum included, must sum to 0 mod 256. For ":00000001FF" the sum before the
  // checksum is 1, and 1 + 0xFF = 0x100, so the line passes.
  if (((sum + b[n - 1]) & 0xff) != 0) {
    fault = Fault(RecordFaultKind::kChecksumWrong, number);
    fault.given = b[n - 1];
    fault.found = sum & 0xff;
    fault.expected = (0x100 - (sum & 0xff)) & 0xff;
    return false;
  }
  const size_t length = n - 5;
  const int type = b[3];
  if (type == 0) {
    // The 16-bit offset is added to the base without wrapping. After a type 4 record with 0xFFFF,
    // a record at 0xFFF0 with 32 bytes reaches 0x1_0000_0010 and faults.
    const uint64_t address = state.base + (b[1] * 256u + b[2]);
    if (address + length > (uint64_t{1} << 32)) {
      fault = Fault(RecordFaultKind::kPastAddressSpace, number);
      fault.given = address;
      fault.found = length;
      return false;
    }
    Place(state, address, std::string(b.begin() + 4, b.end() - 1), number);
    return true;
  }
  if (type > 5) {
    fault = Fault(RecordFaultKind::kUnknownType, number);
    fault.given = static_cast<uint64_t>(type);
    return false;
  }
  // Type 1 carries no data, types 2 and 4 carry 2 bytes, and types 3 and 5 carry 4 bytes. Types 3
  // and 5 are then accepted without any effect.
  const size_t wanted = type == 1 ? 0 : type == 2 || type == 4 ? 2 : 4;
  if (length != wanted) {
    fault = Fault(RecordFaultKind::kTypeLengthWrong, number);
    fault.given = length;
    fault.expected = wanted;
    return false;
  }
  if (type == 2) state.base = (b[4] * 256u + b[5]) * uint64_t{16};
  if (type == 4) state.base = (b[4] * 256u + b[5]) * uint64_t{65536};
  // Once this is set, Line refuses every later line that is not blank.
  if (type == 1) state.end_line = number;
  return true;
}

inline bool SrecTypeLine(State& state, int type, const std::vector<uint8_t>& b, uint64_t number) {
  RecordFault& fault = state.result.fault;
  // Address bytes for S0 through S9. S4 never reaches here, because SrecLine refuses it.
  static constexpr size_t kAddress[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const size_t a = kAddress[type];
  uint64_t address = 0;
  for (size_t i = 1; i <= a; ++i) address = address * 256 + b[i];
  // The bytes left after the count byte, the address and the checksum.
  const size_t length = b.size() - 2 - a;
  if (type >= 1 && type <= 3) {
    if (state.count_line != 0) {
      fault = Fault(RecordFaultKind::kDataAfterCount, number);
      fault.other_line = state.count_line;
      return false;
    }
    if (address + length > (uint64_t{1} << 32)) {
      fault = Fault(RecordFaultKind::kPastAddressSpace, number);
      fault.given = address;
      fault.found = length;
      return false;
    }
    Place(state, address, std::string(b.begin() + 1 + static_cast<long>(a), b.end() - 1), number);
    ++state.data_records;
    return true;
  }
  // S0 skips every check below and changes nothing. S5 to S9 must carry no data.
  if (type >= 5 && length != 0) {
    fault = Fault(RecordFaultKind::kTypeLengthWrong, number);
    fault.given = length;
    return false;
  }
  // The count must equal the number of S1 to S3 records so far: three data records followed by
  // "S5030003F9" pass.
  if ((type == 5 || type == 6) && address != state.data_records) {
    fault = Fault(RecordFaultKind::kRecordCountWrong, number);
    fault.given = address;
    fault.found = state.data_records;
    return false;
  }
  if (type == 5 || type == 6) state.count_line = number;
  if (type >= 7) state.end_line = number;
  return true;
}

inline bool SrecLine(State& state, std::string_view line, uint64_t number) {
  RecordFault& fault = state.result.fault;
  // The quoted text is at most the first two characters, so it is empty for an empty line.
  if (line.size() < 2 || line[1] < '0' || line[1] > '9' || line[1] == '4') {
    fault = Fault(RecordFaultKind::kUnknownType, number);
    fault.text = std::string(line.substr(0, 2));
    return false;
  }
  const int type = line[1] - '0';
  std::vector<uint8_t> b;
  if (!Digits(line, 2, number, 1, b, fault)) return false;
  static constexpr size_t kAddress[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const size_t n = b.size();
  if (n < 2 + kAddress[type]) {
    fault = Fault(RecordFaultKind::kTooShort, number);
    fault.found = n;
    fault.expected = 2 + kAddress[type];
    return false;
  }
  if (b[0] != n - 1) {
    fault = Fault(RecordFaultKind::kByteCountWrong, number);
    fault.given = b[0];
    fault.found = n - 1;
    return false;
  }
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) sum += b[i];
  // For S-records the sum, checksum included, must be 0xFF mod 256. For "S9030000FC", 3 + 0xFC =
  // 0xFF.
  if (((sum + b[n - 1]) & 0xff) != 0xff) {
    fault = Fault(RecordFaultKind::kChecksumWrong, number);
    fault.given = b[n - 1];
    fault.found = sum & 0xff;
    fault.expected = ~sum & 0xff;
    return false;
  }
  return SrecTypeLine(state, type, b, number);
}

inline bool Line(State& state, std::string_view line, uint64_t number) {
  RecordFault& fault = state.result.fault;
  // Blank lines are skipped even after an end record.
  if (Blank(line)) return true;
  if (state.end_line != 0) {
    fault = Fault(RecordFaultKind::kAfterEnd, number);
    fault.other_line = state.end_line;
    return false;
  }
  if (line[0] != (state.syntax == Syntax::kIntelHex ? ':' : 'S')) {
    fault = Fault(RecordFaultKind::kNoStartCode, number);
    fault.text = std::string(line.substr(0, wadrix::kRecordQuoteLength));
    // `text_cut` tells that the quoted start of the line was shortened.
    fault.text_cut = line.size() > wadrix::kRecordQuoteLength;
    return false;
  }
  return state.syntax == Syntax::kIntelHex ? HexLine(state, line, number)
                                           : SrecLine(state, line, number);
}

}  // namespace reference_detail

/// Reads `text` by the rules, the plainest way.
inline ReferenceResult ReadReference(std::string_view text, Syntax syntax) {
  reference_detail::State state{syntax, {}};
  uint64_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    // A '\r' is stripped only before a '\n', so a final unterminated line that ends in '\r' faults
    // as a bad character. A text ending in '\n' yields no extra empty line.
    std::string_view line = text.substr(at, lf == std::string_view::npos ? lf : lf - at);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    // Reading stops at the first fault; later lines are never judged.
    if (!reference_detail::Line(state, line, number)) return state.result;
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  // Only Intel HEX requires an end record. The fault names the last line counted, or 0 for an
  // empty text.
  if (syntax == Syntax::kIntelHex && state.end_line == 0) {
    state.result.fault = reference_detail::Fault(wadrix::RecordFaultKind::kNoEndRecord, number);
  }
  return state.result;
}

}  // namespace wadrix_fuzz

#endif  // WADRIX_FUZZ_RECORD_REFERENCE_H_
