// The Intel HEX reader: records judged one line at a time, data records'
// bytes placed at the base plus their address.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "convert/record_file.h"
#include "convert/record_text.h"

namespace wadrix {
namespace {

using internal::Fault;

// Bytes of a record besides its data: count, address (2), type, checksum.
constexpr size_t kFixedBytes = 5;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

enum RecordType : uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kSegmentBase = 0x02,
  kSegmentStart = 0x03,
  kLinearBase = 0x04,
  kLinearStart = 0x05,
};

struct HexReading {
  RecordFileResult result;
  uint64_t base = 0;      // added to each data record's address
  uint64_t end_line = 0;  // line of the 01 record, once it has come
  size_t first_capacity = 0;
};

// The data bytes a record of a type other than data must hold; -1 for a
// type that is none of Intel HEX's.
int TypeLength(uint8_t type) {
  switch (type) {
    case kEndOfFile:
      return 0;
    case kSegmentBase:
    case kLinearBase:
      return 2;
    case kSegmentStart:
    case kLinearStart:
      return 4;
    default:
      return -1;
  }
}

bool TakeData(HexReading& reading, const uint8_t* record, size_t length, uint64_t line) {
  RecordFault& fault = reading.result.fault;
  const uint64_t address = reading.base + (uint64_t{record[1]} << 8 | record[2]);
  if (address + length > kAddressSpace) {
    fault.given = address;
    fault.found = length;
    return Fault(fault, RecordFaultKind::kPastAddressSpace, line);
  }
  if (!internal::PlaceBytes(reading.result.image, address, record + 4, length, line,
                            reading.first_capacity)) {
    return Fault(fault, RecordFaultKind::kNoMemory, 0);
  }
  return true;
}

// Judges a record's type and takes what it gives.
bool TakeRecord(HexReading& reading, const uint8_t* record, size_t length, uint64_t line) {
  RecordFault& fault = reading.result.fault;
  const uint8_t type = record[3];
  if (type == kData) return TakeData(reading, record, length, line);
  const int wanted = TypeLength(type);
  if (wanted < 0) {
    fault.given = type;
    return Fault(fault, RecordFaultKind::kUnknownType, line);
  }
  if (length != static_cast<size_t>(wanted)) {
    fault.given = length;
    fault.expected = static_cast<uint64_t>(wanted);
    return Fault(fault, RecordFaultKind::kTypeLengthWrong, line);
  }
  const uint64_t value = uint64_t{record[4]} << 8 | (length > 1 ? record[5] : 0);
  if (type == kSegmentBase) reading.base = value << 4;
  if (type == kLinearBase) reading.base = value << 16;
  if (type == kEndOfFile) reading.end_line = line;
  return true;
}

bool TakeLine(HexReading& reading, const char* begin, const char* end, uint64_t line) {
  RecordFault& fault = reading.result.fault;
  if (reading.end_line != 0) {
    fault.other_line = reading.end_line;
    return Fault(fault, RecordFaultKind::kAfterEnd, line);
  }
  if (*begin != ':') {
    return internal::NoStartCode(fault, line, begin, static_cast<uint64_t>(end - begin));
  }
  uint8_t record[internal::kRecordBytesRoom];
  const internal::RecordBytes decoded =
      internal::DecodeRecordDigits(begin, end, 1, line, kFixedBytes, record, fault);
  if (decoded.count < 0) return false;
  // The bytes of a record sum to 0.
  if (!internal::JudgeRecordBytes(decoded, record, kFixedBytes, kFixedBytes, 0, line, fault)) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(decoded.count);
  return TakeRecord(reading, record, bytes - kFixedBytes, line);
}

bool TakeLongLine(HexReading& reading, const internal::LongLine& line) {
  RecordFault& fault = reading.result.fault;
  if (reading.end_line != 0) {
    fault.other_line = reading.end_line;
    return Fault(fault, RecordFaultKind::kAfterEnd, line.number);
  }
  if (line.start[0] != ':')
    return internal::NoStartCode(fault, line.number, line.start, line.length);
  return internal::LongLineFault(line, 1, kFixedBytes, fault);
}

bool FinishLines(HexReading& reading, uint64_t last_line) {
  if (reading.end_line != 0) return true;
  return Fault(reading.result.fault, RecordFaultKind::kNoEndRecord, last_line);
}

}  // namespace

RecordFileResult ReadIntelHex(int fd, uint64_t size) {
  return internal::ReadIntelHexInBlocks(fd, size, internal::kRecordReadBlock);
}

RecordFileResult internal::ReadIntelHexInBlocks(int fd, uint64_t size, size_t block) {
  HexReading reading;
  internal::ReadLines(fd, size, block, reading);
  return std::move(reading.result);
}

}  // namespace wadrix
