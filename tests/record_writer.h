// The tests' own writer of Intel HEX and S-record files, for any bytes at any
// addresses, in the shapes that writers in the field give them: record
// lengths, base records, line ends, case, blank lines, records out of order.
// Header only, so that the fuzz targets use it too.
#ifndef WADRIX_TESTS_RECORD_WRITER_H_
#define WADRIX_TESTS_RECORD_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace wadrix_test {

/// Bytes at an address of the file's own address space (below 2^32).
struct Segment {
  uint64_t address;
  std::string bytes;
};

enum class LineEnd { kLf, kCrLf };
enum class DigitCase { kUpper, kLower };
enum class RecordOrder { kAscending, kShuffled };
enum class HexBase { kLinear, kSegment };   // 04 records, or 02 records (below 1 MiB)
enum class SrecAddress { kSmallest, kS3 };  // per record the shortest address that fits, or S3

struct RecordStyle {
  size_t record_length = 16;  // data bytes per record, 1 to 255 (HEX) or 250 (S-record)
  LineEnd line_end = LineEnd::kCrLf;
  DigitCase digit_case = DigitCase::kUpper;
  RecordOrder order = RecordOrder::kAscending;
  unsigned blank_lines = 0;  // every so many records a blank line (0: none)
  unsigned seed = 1;         // for kShuffled
  HexBase hex_base = HexBase::kLinear;
  SrecAddress srec_address = SrecAddress::kSmallest;
};

/// Bytes by address, ascending, each address once.
using PlacedMap = std::vector<std::pair<uint64_t, uint8_t>>;

/// Sorts `bytes` by address; of bytes given twice the one given last stays.
inline PlacedMap SortedBytes(PlacedMap bytes) {
  std::stable_sort(bytes.begin(), bytes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  PlacedMap sorted;
  for (const auto& byte : bytes) {
    if (!sorted.empty() && sorted.back().first == byte.first) sorted.pop_back();
    sorted.push_back(byte);
  }
  return sorted;
}

/// Every byte the segments give, by address (a later segment's byte wins).
inline PlacedMap ByteMap(const std::vector<Segment>& segments) {
  PlacedMap bytes;
  for (const Segment& segment : segments) {
    for (size_t i = 0; i < segment.bytes.size(); ++i) {
      bytes.emplace_back(segment.address + i, static_cast<uint8_t>(segment.bytes[i]));
    }
  }
  return SortedBytes(std::move(bytes));
}

namespace writer_detail {

inline std::string HexBytes(const std::vector<uint8_t>& bytes, DigitCase digit_case) {
  const char* digits = digit_case == DigitCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The records' data chunks: address and bytes, record_length at most each.
inline std::vector<Segment> Chunks(const std::vector<Segment>& segments, const RecordStyle& style) {
  std::vector<Segment> chunks;
  for (const Segment& segment : segments) {
    for (size_t at = 0; at < segment.bytes.size(); at += style.record_length) {
      chunks.push_back({segment.address + at, segment.bytes.substr(at, style.record_length)});
    }
  }
  if (style.order == RecordOrder::kShuffled) {
    std::mt19937 generator(style.seed);
    std::shuffle(chunks.begin(), chunks.end(), generator);
  }
  return chunks;
}

inline void AddLine(std::string& text, const std::string& record, const RecordStyle& style,
                    size_t index) {
  if (style.blank_lines != 0 && index % style.blank_lines == 0) {
    text += index % 2 == 0 ? "" : " \t";
    text += style.line_end == LineEnd::kCrLf ? "\r\n" : "\n";
  }
  text += record;
  text += style.line_end == LineEnd::kCrLf ? "\r\n" : "\n";
}

inline std::vector<uint8_t> ChunkBytes(const Segment& chunk) {
  return std::vector<uint8_t>(chunk.bytes.begin(), chunk.bytes.end());
}

}  // namespace writer_detail

/// An Intel HEX record of `type` with `data` at the 16-bit `address`.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                             DigitCase digit_case = DigitCase::kUpper) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string record = ":";
  record += writer_detail::HexBytes(bytes, digit_case);
  return record;
}

/// An S-record of `type` (0 to 9) with `data` at `address`, given in the
/// type's address bytes.
inline std::string SrecRecord(int type, uint64_t address, const std::vector<uint8_t>& data,
                              DigitCase digit_case = DigitCase::kUpper) {
  static constexpr size_t kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  const size_t address_bytes = kAddressBytes[type];
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(address_bytes + data.size() + 1)};
  for (size_t i = address_bytes; i > 0; --i) {
    bytes.push_back(static_cast<uint8_t>(address >> (8 * (i - 1))));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  bytes.push_back(static_cast<uint8_t>(~sum));
  std::string record = "S";
  record += static_cast<char>('0' + type);
  record += writer_detail::HexBytes(bytes, digit_case);
  return record;
}

/// The segments as an Intel HEX file: a base record wherever the base of the
/// next data record differs from the one in force, and 01 last.
inline std::string WriteIntelHex(const std::vector<Segment>& segments, const RecordStyle& style) {
  std::string text;
  uint64_t base = 0;
  size_t index = 0;
  for (const Segment& chunk : writer_detail::Chunks(segments, style)) {
    const uint64_t chunk_base = chunk.address & ~uint64_t{0xffff};
    if (chunk_base != base) {
      const bool segment = style.hex_base == HexBase::kSegment;
      const uint64_t value = segment ? chunk_base >> 4 : chunk_base >> 16;
      writer_detail::AddLine(
          text,
          HexRecord(segment ? 2 : 4, 0,
                    {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                    style.digit_case),
          style, index++);
      base = chunk_base;
    }
    writer_detail::AddLine(text,
                           HexRecord(0, static_cast<uint16_t>(chunk.address - base),
                                     writer_detail::ChunkBytes(chunk), style.digit_case),
                           style, index++);
  }
  writer_detail::AddLine(text, HexRecord(1, 0, {}, style.digit_case), style, index);
  return text;
}

/// The segments as an S-record file: S0, the data records, S5 or S6 with
/// their count, and S7.
inline std::string WriteSrecord(const std::vector<Segment>& segments, const RecordStyle& style) {
  std::string text;
  size_t index = 0;
  writer_detail::AddLine(text, SrecRecord(0, 0, {'w', 'a', 'd'}, style.digit_case), style, index++);
  uint64_t records = 0;
  for (const Segment& chunk : writer_detail::Chunks(segments, style)) {
    const uint64_t end = chunk.address + chunk.bytes.size() - 1;
    int type = 3;
    if (style.srec_address == SrecAddress::kSmallest)
      type = end <= 0xffff ? 1 : end <= 0xffffff ? 2 : 3;
    writer_detail::AddLine(
        text, SrecRecord(type, chunk.address, writer_detail::ChunkBytes(chunk), style.digit_case),
        style, index++);
    ++records;
  }
  writer_detail::AddLine(text, SrecRecord(records <= 0xffff ? 5 : 6, records, {}, style.digit_case),
                         style, index++);
  writer_detail::AddLine(text, SrecRecord(7, 0, {}, style.digit_case), style, index);
  return text;
}

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_RECORD_WRITER_H_
