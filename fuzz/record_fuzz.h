// What the Intel HEX and S-record fuzz targets share.
//
// Text: whatever it holds, the reader, with the program's read blocks and
// with small ones that put block edges inside the text, gives the same fault
// (kind, line and numbers) or the same runs and bytes as the plainest reading
// of the rules,
// its runs hold exactly its bytes, and a file it reads whole is one that the
// format detection names so.
//
// Writer: any bytes at any addresses, written by the tests' own writer in a
// shape the input chooses, read back to the same bytes at the same places.
#ifndef WADRIX_FUZZ_RECORD_FUZZ_H_
#define WADRIX_FUZZ_RECORD_FUZZ_H_

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/file_format.h"
#include "convert/record_file.h"
#include "convert/record_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/record_reference.h"
#include "tests/record_writer.h"

namespace wadrix_fuzz {

// A file in memory, made once and refilled for each input.
inline int FileHolding(std::string_view bytes) {
  static int fd = -1;
  if (fd < 0) fd = memfd_create("records", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return fd;
}

inline wadrix::RecordFileResult Read(std::string_view text, Syntax syntax, size_t block) {
  const int fd = FileHolding(text);
  return syntax == Syntax::kIntelHex
             ? wadrix::internal::ReadIntelHexInBlocks(fd, text.size(), block)
             : wadrix::internal::ReadSrecordInBlocks(fd, text.size(), block);
}

inline void CheckSameFault(const wadrix::RecordFault& a, const wadrix::RecordFault& b) {
  FUZZ_CHECK(a.kind == b.kind);
  FUZZ_CHECK(a.line == b.line);
  FUZZ_CHECK(a.column == b.column);
  FUZZ_CHECK(a.given == b.given && a.found == b.found && a.expected == b.expected);
  FUZZ_CHECK(a.other_line == b.other_line);
  FUZZ_CHECK(a.text == b.text && a.text_cut == b.text_cut);
}

// The runs hold the image's bytes, one after the other, each inside 4 GiB.
inline void CheckRuns(const wadrix::RecordImage& image, const std::vector<ReferenceRun>& want) {
  const auto runs = wadrix::View(image.runs);
  const auto bytes = wadrix::View(image.bytes);
  FUZZ_CHECK(runs.size() == want.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const wadrix::RecordRun& run = runs[i];
    FUZZ_CHECK(run.length > 0 && run.data_offset == offset);
    FUZZ_CHECK(run.address + run.length <= (uint64_t{1} << 32));
    FUZZ_CHECK(run.address == want[i].address && run.line == want[i].line);
    FUZZ_CHECK(run.length == want[i].bytes.size());
    FUZZ_CHECK(std::memcmp(bytes.data() + offset, want[i].bytes.data(), run.length) == 0);
    offset += run.length;
  }
  FUZZ_CHECK(offset == bytes.size());
}

// Reads the text in the program's blocks and in blocks of `block` bytes: both
// readings must be the reference's.
inline void CheckText(std::string_view text, Syntax syntax, size_t block) {
  const ReferenceResult reference = ReadReference(text, syntax);
  const wadrix::RecordFileResult small = Read(text, syntax, block);
  CheckSameFault(small.fault, reference.fault);
  if (small.fault.kind == wadrix::RecordFaultKind::kNone) CheckRuns(small.image, reference.runs);
  const wadrix::RecordFileResult result = Read(text, syntax, wadrix::internal::kRecordReadBlock);
  CheckSameFault(result.fault, reference.fault);
  const wadrix::FileFormat format = wadrix::DetectFormat(text);
  FUZZ_CHECK(wadrix::DetectFileFormat(FileHolding(text), text.size()).format == format);
  if (result.fault.kind != wadrix::RecordFaultKind::kNone) return;
  CheckRuns(result.image, reference.runs);
  if (syntax == Syntax::kIntelHex) FUZZ_CHECK(format == wadrix::FileFormat::kIntelHex);
  if (syntax == Syntax::kSrecord && result.image.runs.size > 0) {
    FUZZ_CHECK(format == wadrix::FileFormat::kSrecord);
  }
}

// Segments from the input: 4 bytes of address, a length byte and that many
// bytes, again and again; cut to lie below `limit`, and apart.
inline std::vector<wadrix_test::Segment> Segments(const uint8_t* data, size_t size,
                                                  uint64_t limit) {
  std::vector<wadrix_test::Segment> segments;
  for (size_t at = 0; at + 5 <= size;) {
    uint32_t address = 0;
    std::memcpy(&address, data + at, 4);
    const size_t length = std::min<size_t>(data[at + 4], size - at - 5);
    const uint64_t start = address % limit;
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(length, limit - start));
    segments.push_back({start, std::string(reinterpret_cast<const char*>(data + at + 5), kept)});
    at += 5 + length;
  }
  std::sort(segments.begin(), segments.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
  std::vector<wadrix_test::Segment> apart;
  for (const auto& segment : segments) {
    if (segment.bytes.empty()) continue;
    if (!apart.empty() && apart.back().address + apart.back().bytes.size() > segment.address)
      continue;
    apart.push_back(segment);
  }
  return apart;
}

inline void CheckWriter(const uint8_t* data, size_t size, Syntax syntax) {
  if (size < 3) return;
  using namespace wadrix_test;
  RecordStyle style;
  style.line_end = data[0] & 1 ? LineEnd::kCrLf : LineEnd::kLf;
  style.digit_case = data[0] & 2 ? DigitCase::kUpper : DigitCase::kLower;
  style.order = data[0] & 4 ? RecordOrder::kShuffled : RecordOrder::kAscending;
  style.blank_lines = data[0] >> 5;
  style.hex_base = data[0] & 8 ? HexBase::kSegment : HexBase::kLinear;
  style.srec_address = data[0] & 16 ? SrecAddress::kS3 : SrecAddress::kSmallest;
  style.record_length = 1 + size_t{data[1]} % (syntax == Syntax::kIntelHex ? 255u : 250u);
  style.seed = data[2];
  const bool segment_base = syntax == Syntax::kIntelHex && style.hex_base == HexBase::kSegment;
  const uint64_t limit = segment_base ? uint64_t{1} << 20 : uint64_t{1} << 32;
  const std::vector<Segment> segments = Segments(data + 3, size - 3, limit);
  const std::string text =
      syntax == Syntax::kIntelHex ? WriteIntelHex(segments, style) : WriteSrecord(segments, style);
  const wadrix::RecordFileResult result = Read(text, syntax, wadrix::internal::kRecordReadBlock);
  FUZZ_CHECK(result.fault.kind == wadrix::RecordFaultKind::kNone);
  PlacedMap placed;
  const auto bytes = wadrix::View(result.image.bytes);
  for (const wadrix::RecordRun& run : wadrix::View(result.image.runs)) {
    for (uint64_t i = 0; i < run.length; ++i) {
      placed.emplace_back(run.address + i, bytes[run.data_offset + i]);
    }
  }
  const size_t count = placed.size();
  placed = SortedBytes(std::move(placed));
  FUZZ_CHECK(placed.size() == count);  // no byte twice: the segments lie apart
  FUZZ_CHECK(placed == ByteMap(segments));
}

// Input: a byte whose lowest bit chooses text (0) or writer (1), and whose
// others choose a small read block for the text, then the text, or the
// writer's style bytes and segments.
inline void CheckRecords(const uint8_t* data, size_t size, Syntax syntax) {
  if (size < 1) return;
  if (data[0] % 2 == 0) {
    const size_t block = wadrix::internal::kSmallestRecordBlock + size_t{data[0]} / 2 * 5;
    CheckText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), syntax, block);
  } else {
    CheckWriter(data + 1, size - 1, syntax);
  }
}

}  // namespace wadrix_fuzz

#endif  // WADRIX_FUZZ_RECORD_FUZZ_H_
