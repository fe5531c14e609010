// The S-record reader: records judged one line at a time, data records'
// bytes placed at their address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "convert/record_file.h"
#include "convert/record_text.h"

namespace wadrix {
namespace {

using internal::Fault;

// The count byte counts the bytes after it: address, data and checksum.
constexpr size_t kUncounted = 1;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

struct SrecReading {
  RecordFileResult result;
  uint64_t data_records = 0;  // S1, S2 and S3 records so far
  uint64_t count_line = 0;    // line of the last S5 or S6, once one has come
  uint64_t end_line = 0;      // line of the S7, S8 or S9, once it has come
  size_t first_capacity = 0;
};

// Address bytes of each type, 0 for a digit of no record (S4).
constexpr size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The type digit of a line that begins with 'S' and one, or -1.
int TypeDigit(const char* begin, const char* end) {
  if (end - begin < 2 || begin[1] < '0' || begin[1] > '9') return -1;
  const int type = begin[1] - '0';
  return kAddressBytes[type] == 0 ? -1 : type;
}

bool UnknownType(RecordFault& fault, uint64_t line, const char* begin, uint64_t length) {
  fault.text.assign(begin, static_cast<size_t>(std::min<uint64_t>(length, 2)));
  return Fault(fault, RecordFaultKind::kUnknownType, line);
}

bool TakeData(SrecReading& reading, uint64_t address, const uint8_t* data, size_t length,
              uint64_t line) {
  RecordFault& fault = reading.result.fault;
  if (reading.count_line != 0) {
    fault.other_line = reading.count_line;
    return Fault(fault, RecordFaultKind::kDataAfterCount, line);
  }
  if (address + length > kAddressSpace) {
    fault.given = address;
    fault.found = length;
    return Fault(fault, RecordFaultKind::kPastAddressSpace, line);
  }
  if (!internal::PlaceBytes(reading.result.image, address, data, length, line,
                            reading.first_capacity)) {
    return Fault(fault, RecordFaultKind::kNoMemory, 0);
  }
  ++reading.data_records;
  return true;
}

// Judges a sound record's type and takes what it gives: `record` holds the
// count, the address, the data and the checksum.
bool TakeRecord(SrecReading& reading, int type, const uint8_t* record, size_t bytes,
                uint64_t line) {
  RecordFault& fault = reading.result.fault;
  const size_t address_bytes = kAddressBytes[type];
  uint64_t address = 0;
  for (size_t i = 1; i <= address_bytes; ++i) address = address << 8 | record[i];
  const uint8_t* data = record + 1 + address_bytes;
  const size_t length = bytes - 2 - address_bytes;
  if (type >= 1 && type <= 3) return TakeData(reading, address, data, length, line);
  if (type >= 5 && length != 0) {
    fault.given = length;
    fault.expected = 0;
    return Fault(fault, RecordFaultKind::kTypeLengthWrong, line);
  }
  if (type == 5 || type == 6) {
    if (address != reading.data_records) {
      fault.given = address;
      fault.found = reading.data_records;
      return Fault(fault, RecordFaultKind::kRecordCountWrong, line);
    }
    reading.count_line = line;
  }
  if (type >= 7) reading.end_line = line;
  return true;
}

bool TakeLine(SrecReading& reading, const char* begin, const char* end, uint64_t line) {
  RecordFault& fault = reading.result.fault;
  const uint64_t length = static_cast<uint64_t>(end - begin);
  if (reading.end_line != 0) {
    fault.other_line = reading.end_line;
    return Fault(fault, RecordFaultKind::kAfterEnd, line);
  }
  if (*begin != 'S') return internal::NoStartCode(fault, line, begin, length);
  const int type = TypeDigit(begin, end);
  if (type < 0) return UnknownType(fault, line, begin, length);
  uint8_t record[internal::kRecordBytesRoom];
  const internal::RecordBytes decoded =
      internal::DecodeRecordDigits(begin, end, 2, line, kUncounted, record, fault);
  if (decoded.count < 0) return false;
  // The bytes from the count on sum to ff.
  const size_t needed = 2 + kAddressBytes[type];
  if (!internal::JudgeRecordBytes(decoded, record, needed, kUncounted, 0xff, line, fault)) {
    return false;
  }
  return TakeRecord(reading, type, record, static_cast<size_t>(decoded.count), line);
}

bool TakeLongLine(SrecReading& reading, const internal::LongLine& line) {
  RecordFault& fault = reading.result.fault;
  if (reading.end_line != 0) {
    fault.other_line = reading.end_line;
    return Fault(fault, RecordFaultKind::kAfterEnd, line.number);
  }
  if (line.start[0] != 'S')
    return internal::NoStartCode(fault, line.number, line.start, line.length);
  if (TypeDigit(line.start, line.start + 2) < 0) {
    return UnknownType(fault, line.number, line.start, line.length);
  }
  return internal::LongLineFault(line, 2, kUncounted, fault);
}

bool FinishLines(SrecReading&, uint64_t) { return true; }

}  // namespace

RecordFileResult ReadSrecord(int fd, uint64_t size) {
  return internal::ReadSrecordInBlocks(fd, size, internal::kRecordReadBlock);
}

RecordFileResult internal::ReadSrecordInBlocks(int fd, uint64_t size, size_t block) {
  SrecReading reading;
  internal::ReadLines(fd, size, block, reading);
  return std::move(reading.result);
}

}  // namespace wadrix
