/*
 * Checks WriteFlashDump, which places byte ranges of several input streams into a flash of a given
 * size and prints it one 4-byte word per line, against OracleDump, a slow model that builds the
 * whole flash in memory first and then prints it. DumpFlash wraps each file in a memory stream
 * that can be made to fail after a set number of bytes, writes into a memfd through a chosen write
 * call, and returns the result, the text written and how far each stream was read. The tests cover
 * exact small output, layouts across input-block edges, an endless device, failed reads, a pipe
 * and a filling disk, and the stream positions show that no piece after a failure was read.
 */
#include "convert/flash_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/ik_dump_internal.h"
#include "tests/enum_names.h"
#include "tests/test_files.h"

namespace {

using wadrix::DumpResult;
using wadrix::FlashDumpResult;
using wadrix::FlashPiece;
using wadrix::WriteFlashDump;
using wadrix::internal::kInputBlock;
using wadrix_test::FaultyStreamState;
using wadrix_test::OpenFaultyStream;
using wadrix_test::RandomBytes;
using wadrix_test::ReadDescriptor;
using wadrix_test::SameDump;

// The flash built as bytes in memory, then printed one word at a time: with a
// fill byte every word, without one the words the pieces cover in full.
std::string OracleDump(const std::vector<std::string>& files, const std::vector<FlashPiece>& pieces,
                       uint64_t flash_size, std::optional<uint8_t> fill) {
  // Bytes that no piece places take the fill value, or 0 when there is none.
  std::vector<unsigned char> flash(flash_size, fill.value_or(0));
  // There is one flag per whole word, so flash_size / 4 drops a trailing 1 to 3 bytes, which are
  // never printed; with a fill, every word starts out shown.
  std::vector<bool> shown(flash_size / 4, fill.has_value());
  for (const FlashPiece& p : pieces) {
    // Pieces are copied in their given order, so where two overlap, the later one's bytes stand.
    for (uint64_t i = 0; i < p.length; ++i) {
      flash[p.address + i] = static_cast<unsigned char>(files[p.file][p.file_offset + i]);
    }
    // Both ends round down, so a trailing partial word is not marked: address 16 with length 5
    // marks word 4 only, while its fifth byte lands in word 5, which prints only when there is a
    // fill.
    for (uint64_t w = p.address / 4; w < (p.address + p.length) / 4; ++w) shown[w] = true;
  }
  std::string dump;
  char line[32];
  for (size_t w = 0; w < shown.size(); ++w) {
    if (!shown[w]) continue;
    const unsigned char* b = &flash[4 * w];
    // The word is little-endian, with the lowest address as the lowest byte, so the bytes 01 02 03
    // 04 print as 04030201.
    const unsigned word =
        unsigned{b[0]} | unsigned{b[1]} << 8 | unsigned{b[2]} << 16 | unsigned{b[3]} << 24;
    // The word index is printed as unpadded lowercase hex and the value as eight digits, and each
    // line ends in CR LF; 32 bytes hold the longest such line.
    const int n = std::snprintf(line, sizeof line, "@%x %08x\r\n", static_cast<unsigned>(w), word);
    dump.append(line, static_cast<size_t>(n));
  }
  return dump;
}

// A write call that takes what fits below kWriteLimit bytes of output and then
// fails as a full disk does.
constexpr off_t kWriteLimit = 300000;
ssize_t WriteBelowLimit(int fd, const void* data, size_t size) {
  // The descriptor's offset is the amount of output written so far, so the call keeps no count of
  // its own.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= kWriteLimit) {
    errno = ENOSPC;
    return -1;
  }
  // A write that crosses the limit is cut short at it, so the output holds exactly kWriteLimit
  // bytes and the next call fails.
  return write(fd, data, std::min(size, static_cast<size_t>(kWriteLimit - at)));
}

struct FlashRun {
  FlashDumpResult result;
  std::string dump;
  std::vector<size_t> positions;  // where each file's stream was left
};

// Writes the flash with every file a stream over memory, failing reads after
// fail_after[i] bytes of file i where given.
FlashRun DumpFlash(const std::vector<std::string>& files, const std::vector<FlashPiece>& pieces,
                   uint64_t flash_size, std::optional<uint8_t> fill,
                   std::vector<size_t> fail_after = {}, wadrix::WriteCall write_call = &::write) {
  // Files without a given limit get SIZE_MAX, which no read reaches.
  fail_after.resize(files.size(), SIZE_MAX);
  std::vector<FaultyStreamState> states;
  // Every state is made before the first stream opens, so the vector never grows under an open
  // stream; the positions read back below come from these states.
  for (size_t i = 0; i < files.size(); ++i) {
    states.push_back(FaultyStreamState{files[i]});
    states.back().fail_after = fail_after[i];
  }
  std::vector<FILE*> streams;
  for (FaultyStreamState& state : states) streams.push_back(OpenFaultyStream(state, "r"));
  const int out = memfd_create("flash", MFD_CLOEXEC);
  EXPECT_GE(out, 0);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  FlashRun run;
  run.result = WriteFlashDump(pieces, streams.data(), flash_size, fill, {out, write_call}, buffers);
  // The streams are closed before their positions are read, and the output is read back from the
  // memfd once the dump has returned.
  for (FILE* stream : streams) std::fclose(stream);
  for (const FaultyStreamState& state : states) run.positions.push_back(state.position);
  run.dump = ReadDescriptor(out);
  close(out);
  return run;
}

TEST(WriteFlashDumpTest, WritesTheExactLinesOfASmallFlash) {
  const std::vector<std::string> files = {"\x01\x02\x03\x04\x05", "\xaa\xbb\xcc\xdd"};
  // Piece {1, 0, 4, 4} puts file 1's four bytes at address 4, which is word 1. Piece {0, 0, 5, 16}
  // puts file 0's five bytes at 16, which fills word 4 and one byte of word 5. The 28 bytes make
  // words 0 to 6.
  const std::vector<FlashPiece> pieces = {{1, 0, 4, 4}, {0, 0, 5, 16}};
  EXPECT_EQ(DumpFlash(files, pieces, 28, 0xee).dump,
            "@0 eeeeeeee\r\n@1 ddccbbaa\r\n@2 eeeeeeee\r\n@3 eeeeeeee\r\n"
            "@4 04030201\r\n@5 eeeeee05\r\n@6 eeeeeeee\r\n");
  // Without a fill only the covered words print, and file 0's piece is cut to 4 bytes so that it
  // covers word 4 whole.
  EXPECT_EQ(DumpFlash(files, {{1, 0, 4, 4}, {0, 0, 4, 16}}, 28, std::nullopt).dump,
            "@1 ddccbbaa\r\n@4 04030201\r\n");
}

TEST(WriteFlashDumpTest, MatchesTheOracle) {
  const std::vector<std::string> files = {RandomBytes(300000, 1), RandomBytes(70001, 2),
                                          RandomBytes(10, 3), RandomBytes(2 * kInputBlock + 7, 4)};
  struct Case {
    const char* name;
    std::vector<FlashPiece> pieces;
    uint64_t flash_size;
    std::optional<uint8_t> fill;
  };
  // kFlash is 512 KiB.
  const uint64_t kFlash = 512 << 10;
  const Case cases[] = {
      {"gaps between pieces, partial last words, the input's top at the flash's top",
       {{1, 0, 70001, 0}, {2, 0, 10, 0x20000}, {0, 300000 - 100003, 100003, kFlash - 100004}},
       kFlash,
       0xff},
      {"the same pieces in whole words, without fill",
       {{1, 0, 70000, 0}, {2, 0, 8, 0x20000}, {0, 300000 - 100000, 100000, kFlash - 100000}},
       kFlash,
       std::nullopt},
      {"pieces at both ends only", {{2, 0, 9, 0}, {1, 0, 70001, kFlash - 70004}}, kFlash, 0x00},
      {"a piece across two block edges from an address inside a group of 16",
       {{3, 0, 2 * kInputBlock + 7, 20}},
       3 * kInputBlock,
       0x5a},
      {"a piece that ends on a block edge, then fill",
       {{0, 4, kInputBlock, kInputBlock - 4}},
       3 * kInputBlock + 64,
       0x81},
      {"a piece from inside its file, gaps shorter than a group",
       {{2, 0, 3, 4}, {0, 12345, 5, 12}, {2, 1, 8, 20}, {3, 100, 4, 32}},
       40,
       0x3c},
      {"all fill, over several blocks", {}, 5 * kInputBlock + 44, 0xa5},
      {"no pieces, no fill", {}, kFlash, std::nullopt},
      {"a flash of 0 bytes", {}, 0, 0xff},
      {"the whole flash from one file", {{0, 0, 300000, 0}}, 300000, 0xff},
  };
  // The cases without a fill use pieces of whole words, matching the words that the oracle prints
  // when there is no fill.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashRun run = DumpFlash(files, c.pieces, c.flash_size, c.fill);
    EXPECT_EQ(run.result.result, DumpResult::kFinished);
    // SameDump compares the written text with the oracle's text for the same pieces, size and
    // fill.
    EXPECT_TRUE(SameDump(run.dump, OracleDump(files, c.pieces, c.flash_size, c.fill)));
  }
}

// A device that never ends yields exactly the piece's bytes.
TEST(WriteFlashDumpTest, ReadsAPieceOfADeviceWithoutEnd) {
  // /dev/zero gives zero bytes without end, so reading has to stop at the piece's length and not
  // at the end of the input.
  FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  FILE* const files[] = {zero};
  const std::vector<FlashPiece> pieces = {{0, 4096, 3 * kInputBlock + 3, 8}};
  const uint64_t flash_size = 4 * kInputBlock;
  const int out = memfd_create("flash", MFD_CLOEXEC);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  const FlashDumpResult result = WriteFlashDump(pieces, files, flash_size, 0x77, {out}, buffers);
  std::fclose(zero);
  EXPECT_EQ(result.result, DumpResult::kFinished);
  // The oracle needs as many zeros as the piece reaches, which is its offset 4096 plus its length.
  const std::vector<std::string> contents = {std::string(4096 + 3 * kInputBlock + 3, '\0')};
  EXPECT_TRUE(SameDump(ReadDescriptor(out), OracleDump(contents, pieces, flash_size, 0x77)));
  close(out);
}

TEST(WriteFlashDumpTest, NamesTheFileThatFailsAndReadsNoFurther) {
  const std::vector<std::string> files = {RandomBytes(100, 1), RandomBytes(2 * kInputBlock, 2),
                                          RandomBytes(100, 3)};
  // File 1's piece, at flash address 256, comes after file 0's and before file 2's.
  const std::vector<FlashPiece> pieces = {
      {0, 0, 100, 0}, {1, 8, 2 * kInputBlock - 8, 256}, {2, 0, 100, 4 * kInputBlock}};
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<size_t> fail_after;
  };
  std::vector<std::string> short_files = files;
  // File 1's piece needs the bytes from offset 8 up to 2 * kInputBlock, so this copy is one byte
  // short.
  short_files[1].resize(2 * kInputBlock - 1);
  std::vector<std::string> cut_files = files;
  // Four bytes end before offset 8, where the piece begins.
  cut_files[1].resize(4);
  const Case cases[] = {
      {"ends a byte early", short_files, {}},
      {"ends before the piece's first byte", cut_files, {}},
      {"read error in its first block", files, {SIZE_MAX, 1000}},
      {"read error in its second block", files, {SIZE_MAX, kInputBlock + 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashRun run = DumpFlash(c.files, pieces, 5 * kInputBlock, 0xff, c.fail_after);
    EXPECT_EQ(run.result.result, DumpResult::kReadFailed);
    EXPECT_EQ(run.result.file, 1u);
    // File 2's stream stays at 0, because its piece comes after the failure and is never read.
    EXPECT_EQ(run.positions[2], 0u);
    // What went out is the start of the full dump, and ends before file 2's piece.
    const std::string full = OracleDump(files, pieces, 5 * kInputBlock, 0xff);
    EXPECT_TRUE(SameDump(run.dump, full.substr(0, run.dump.size())));
    // File 1's piece ends near 2 * kInputBlock + 248 of a 5 * kInputBlock flash, so a dump cut
    // inside it holds well under half of the full dump's lines.
    EXPECT_LT(run.dump.size(), full.size() / 2);
  }
}

TEST(WriteFlashDumpTest, AFileThatCannotBePositionedIsAReadFailure) {
  int ends[2];
  // The pipe holds 8 bytes, and closing its write end gives the reader an end after them; it
  // stands as file 1, the file whose failure is checked.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "abcdefgh", 8), 8);
  close(ends[1]);
  FILE* pipe_in = fdopen(ends[0], "rb");
  ASSERT_NE(pipe_in, nullptr);
  FaultyStreamState first{"1234"};
  FILE* first_in = OpenFaultyStream(first, "r");
  FILE* const files[] = {first_in, pipe_in};
  const int out = memfd_create("flash", MFD_CLOEXEC);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  const FlashDumpResult result =
      WriteFlashDump({{0, 0, 4, 0}, {1, 0, 8, 8}}, files, 64, std::nullopt, {out}, buffers);
  EXPECT_EQ(result.result, DumpResult::kReadFailed);
  EXPECT_EQ(result.file, 1u);
  // File 0's word of '1' '2' '3' '4' (bytes 31 to 34) goes out before file 1 fails, and nothing
  // follows it.
  EXPECT_EQ(ReadDescriptor(out), "@0 34333231\r\n");
  std::fclose(first_in);
  std::fclose(pipe_in);
  close(out);
}

// The output fails in the middle of a fill run, of a piece, or of the last
// fill: the dump stops there, and no later piece is read.
TEST(WriteFlashDumpTest, StopsAtTheFirstFailedWrite) {
  const std::vector<std::string> files = {RandomBytes(kInputBlock, 1), RandomBytes(64, 2)};
  const uint64_t flash_size = 8 * kInputBlock;
  struct Case {
    const char* name;
    std::vector<FlashPiece> pieces;
    bool later_piece_unread;
  };
  const Case cases[] = {
      {"in a fill run", {{0, 0, kInputBlock, 2 * kInputBlock}, {1, 0, 64, 4 * kInputBlock}}, true},
      {"in a piece", {{0, 0, kInputBlock, 0}, {1, 0, 64, 4 * kInputBlock}}, true},
      {"in the last fill", {{1, 0, 64, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fill of 0 makes every word a line, so the oracle's text runs past kWriteLimit, and its
    // first kWriteLimit bytes are exactly what must have gone out.
    const FlashRun run = DumpFlash(files, c.pieces, flash_size, 0, {}, &WriteBelowLimit);
    EXPECT_EQ(run.result.result, DumpResult::kWriteFailed);
    EXPECT_TRUE(SameDump(
        run.dump,
        OracleDump(files, c.pieces, flash_size, 0).substr(0, static_cast<size_t>(kWriteLimit))));
    // In the last case file 1's piece is the first one and has already been read, so its position
    // is not checked.
    if (c.later_piece_unread) {
      EXPECT_EQ(run.positions[1], 0u);
    }
  }
}

}  // namespace
