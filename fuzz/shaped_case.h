// A flash of random shape and layout read from a fuzz input, and its parts'
// dumps as the writer makes them: shared by the fuzz targets that check the
// writer of shaped dumps and the reading of parts back into their flash.
#ifndef WADRIX_FUZZ_SHAPED_CASE_H_
#define WADRIX_FUZZ_SHAPED_CASE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/flash_dump_internal.h"
#include "fuzz/fuzz_check.h"

// The checks made here byte by byte are left out of the coverage that guides
// the fuzzer: they would drown the program's own branches, and slow each run.
#if defined(__clang__)
#define WADRIX_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define WADRIX_NOT_COVERED
#endif

namespace shaped_case {

using wadrix::ByteOrder;
using wadrix::DumpShape;
using wadrix::FlashPiece;

constexpr uint64_t kLargestFlash = 1024 * 1024;  // two of the parts writer's largest windows

// Reads the input's bytes one at a time, zeros past its end.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Next() { return at < size ? data[at++] : 0; }
  uint32_t Next16() { return Next() | Next() << 8; }
};

struct Case {
  DumpShape shape;
  uint64_t flash_size = 0;
  std::optional<uint8_t> fill;
  std::vector<FlashPiece> pieces;  // each from its own stream over `contents`
  std::string contents;
};

// Pieces ascending, each at a whole word and, without a fill byte, of whole
// words, as a layout in the shape's words has them.
inline Case ReadCase(ByteReader& in) {
  Case c;
  const uint32_t sizes = in.Next();
  const uint32_t words[] = {1, 2, 4, 8, 16};
  c.shape = {words[(sizes & 7) % 5], (sizes & 8) != 0 ? ByteOrder::kBig : ByteOrder::kLittle,
             1u << (sizes >> 4 & 3), 1u << (sizes >> 6 & 3)};
  const uint32_t fill = in.Next();
  if (fill & 1) c.fill = static_cast<uint8_t>(in.Next());
  const uint64_t step = wadrix::FlashSizeStep(c.shape);
  // Mostly a few hundred rows of the shape's words, now and then many windows.
  const uint64_t rows = in.Next() * (in.Next() % 64 == 0 ? 256 : 1);
  c.flash_size = std::min(rows * step, kLargestFlash / step * step);
  const uint64_t word = c.shape.word_bytes;
  const uint32_t count = in.Next() % 5;
  uint64_t address = 0;
  for (uint32_t i = 0; i < count; ++i) {
    address += in.Next16() % 2048 * word;
    uint64_t length = in.Next16() * word;
    if (c.fill) length += in.Next() % word;  // a partial last word, which the fill completes
    if (address >= c.flash_size || length == 0) break;
    length = std::min(length, c.flash_size - address);
    c.pieces.push_back({i, in.Next16(), length, address});
    address += (length + word - 1) / word * word;
  }
  c.contents.assign(reinterpret_cast<const char*>(in.data + in.at), in.size - in.at);
  return c;
}

// The file of piece i: the input's remaining bytes from the piece's offset,
// repeated as needed to give it all its length.
WADRIX_NOT_COVERED inline std::string FileOf(const Case& c, const FlashPiece& piece) {
  std::string file(piece.file_offset + piece.length, '\x5a');
  for (size_t i = 0; i < file.size() && !c.contents.empty(); ++i) {
    file[i] = c.contents[i % c.contents.size()];
  }
  return file;
}

// Each part's bytes and whether a piece gives each, dealt one byte at a time.
struct Parts {
  std::vector<std::vector<unsigned char>> bytes;
  std::vector<std::vector<unsigned char>> covered;  // 1 where a piece gives the byte
};

// The whole flash laid out byte by byte (the fill, or 0, where no piece
// is), and whether a piece gives each byte.
struct Flash {
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> covered;  // 1 where a piece gives the byte
};

WADRIX_NOT_COVERED inline Flash LayOut(const Case& c) {
  Flash flash{std::vector<unsigned char>(c.flash_size, c.fill.value_or(0)),
              std::vector<unsigned char>(c.flash_size, 0)};
  for (const FlashPiece& piece : c.pieces) {
    const std::string file = FileOf(c, piece);
    for (uint64_t i = 0; i < piece.length; ++i) {
      flash.bytes[piece.address + i] = static_cast<unsigned char>(file[piece.file_offset + i]);
      flash.covered[piece.address + i] = 1;
    }
  }
  return flash;
}

WADRIX_NOT_COVERED inline Parts Deal(const Case& c) {
  const Flash laid = LayOut(c);
  const std::vector<unsigned char>& flash = laid.bytes;
  const std::vector<unsigned char>& covered = laid.covered;
  Parts parts{std::vector<std::vector<unsigned char>>(c.shape.lanes),
              std::vector<std::vector<unsigned char>>(c.shape.lanes)};
  const uint64_t group = c.shape.lanes > 1 ? c.shape.lane_bytes : 1;
  for (uint64_t b = 0; b < c.flash_size; ++b) {
    parts.bytes[b / group % c.shape.lanes].push_back(flash[b]);
    parts.covered[b / group % c.shape.lanes].push_back(covered[b]);
  }
  return parts;
}

// The writer checked: the program's, or the writer of a flash in parts with
// one group formatter or the other.
enum class Writer { kProgram, kPartsPortable, kPartsSse2 };

// Each part's dump from one of the writers.
inline std::vector<std::string> Write(const Case& c, Writer writer,
                                      const wadrix::ShapedDumpBuffers& buffers) {
  std::vector<std::string> files;
  for (const FlashPiece& piece : c.pieces) files.push_back(FileOf(c, piece));
  std::vector<FILE*> streams;
  for (std::string& file : files) {
    streams.push_back(fmemopen(file.data(), file.size(), "rb"));
    FUZZ_CHECK(streams.back() != nullptr);
  }
  std::vector<wadrix::OutputSink> outputs;
  for (uint32_t part = 0; part < c.shape.lanes; ++part) {
    outputs.push_back({memfd_create("part", MFD_CLOEXEC)});
    FUZZ_CHECK(outputs.back().fd >= 0);
  }
  using wadrix::internal::GroupFormatter;
  const wadrix::FlashDumpResult result =
      writer == Writer::kProgram
          ? wadrix::WriteShapedFlashDump(c.pieces, streams.data(), c.flash_size, c.fill, c.shape,
                                         outputs.data(), buffers)
          : wadrix::internal::WriteParts(
                c.pieces, streams.data(), c.flash_size, c.fill, c.shape, outputs.data(), buffers,
                writer == Writer::kPartsSse2 ? GroupFormatter::kSse2 : GroupFormatter::kPortable);
  FUZZ_CHECK(result.result == wadrix::DumpResult::kFinished);
  for (FILE* stream : streams) std::fclose(stream);
  std::vector<std::string> dumps;
  for (const wadrix::OutputSink& output : outputs) {
    std::string dump(static_cast<size_t>(lseek(output.fd, 0, SEEK_CUR)), '\0');
    FUZZ_CHECK(pread(output.fd, dump.data(), dump.size(), 0) == static_cast<ssize_t>(dump.size()));
    close(output.fd);
    dumps.push_back(dump);
  }
  return dumps;
}

}  // namespace shaped_case

#endif  // WADRIX_FUZZ_SHAPED_CASE_H_
