// What the tests of the dump reader share: dumps read from files in memory in
// each of the ways the run reads them, the faults the tables name, and byte
// strings that compare as one line.
#ifndef WADRIX_TESTS_DUMP_READING_H_
#define WADRIX_TESTS_DUMP_READING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "convert/readmemh.h"
#include "tests/reader_printers.h"

namespace wadrix_test {

/// The three ways the run reads a dump: streaming, in memory, and judging
/// only (which goes through the streaming path).
enum class Mode { kStream, kMemory, kJudge };

const char* ModeName(Mode mode);

/// A reading, and what reached its output.
struct Reading {
  wadrix::BinaryResult result;
  std::string bytes;
};

/// A file in memory that holds `bytes`; the caller closes it.
int MemoryDump(const std::string& bytes);

/// JudgeDump and WriteDumpImage with blocks made for the size the dump
/// reports, as the run makes them.
wadrix::BinaryResult JudgeReading(int fd, uint64_t size_hint, const wadrix::BinaryRequest& request,
                                  wadrix::DumpOrder order);
wadrix::BinaryResult WriteReading(int fd, uint64_t size_hint, const wadrix::BinaryRequest& request,
                                  wadrix::DumpOrder order, const wadrix::OutputSink& output);

/// Reads `dump` from a file in memory, in `mode`, into another one.
Reading Read(const std::string& dump, const wadrix::BinaryRequest& request, Mode mode);

/// The dump the program writes of `image`, from word address first_address.
std::string DumpOf(const std::string& image, uint32_t first_address);

/// The faults the tables name: of an item, quoted; of a word, with its
/// numbers; and the others, by kind alone.
wadrix::DumpFaultDetail QuotedFault(wadrix::DumpFault kind, const std::string& item,
                                    bool cut = false);
wadrix::DumpFaultDetail PastFlash(uint32_t address, uint64_t flash_size);
wadrix::DumpFaultDetail GivenTwice(uint32_t address, uint32_t before, uint32_t now);
wadrix::DumpFaultDetail FaultOfKind(wadrix::DumpFault kind);

/// The outcome, line and fault of a reading, for a failure's message.
std::string Ending(const wadrix::BinaryResult& result);

/// Whether a reading refused the dump on `line` for `fault`.
testing::AssertionResult RefusedAt(const wadrix::BinaryResult& result, uint64_t line,
                                   const wadrix::DumpFaultDetail& fault);

/// The bytes of words as the flash holds them, least significant first.
std::string Bytes(std::initializer_list<uint32_t> words);

/// Bytes as hex pairs, for failures that show them.
std::string Hex(const std::string& bytes);

/// Where two long byte strings part, so that a failure reads as one line.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

/// A word the dump did not give, filled with the default fill.
inline constexpr uint32_t kGap = 0xffffffff;

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_DUMP_READING_H_
