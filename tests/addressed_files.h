// What the tests of the ELF, Intel HEX and S-record readers share: files in
// memory, the bytes a reading places by address, and the readers' fault
// kinds printed by name.
#ifndef WADRIX_TESTS_ADDRESSED_FILES_H_
#define WADRIX_TESTS_ADDRESSED_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "convert/elf_file.h"
#include "convert/record_file.h"
#include "tests/record_writer.h"

namespace wadrix {

void PrintTo(RecordFaultKind kind, std::ostream* out);
void PrintTo(ElfFaultKind kind, std::ostream* out);

}  // namespace wadrix

namespace wadrix_test {

/// A file in memory holding `bytes`, to be closed by the caller.
int MemoryFile(const std::string& bytes);

/// Reads `text` as Intel HEX or S-record from a file in memory.
wadrix::RecordFileResult ReadHexText(const std::string& text);
wadrix::RecordFileResult ReadSrecText(const std::string& text);

/// Every byte the runs place, by address; a byte placed twice fails the test.
PlacedMap PlacedBytes(const wadrix::RecordImage& image);

/// Every byte the pieces place, read from the file at `path`.
PlacedMap PlacedBytes(const wadrix::ElfImage& image, const std::string& path);

/// Runs of a reading as "address+length@line" words, for readable failures.
std::string RunList(const wadrix::RecordImage& image);

/// A fault with its numbers, for failure messages.
std::string Describe(const wadrix::RecordFault& fault);

/// A record fault of `kind` on `line`, and the same with its numbers, its
/// quoted text (and column), or the other line it names.
wadrix::RecordFault At(wadrix::RecordFaultKind kind, uint64_t line);
wadrix::RecordFault Numbers(wadrix::RecordFault fault, uint64_t given, uint64_t found,
                            uint64_t expected = 0);
wadrix::RecordFault Quoting(wadrix::RecordFault fault, std::string text, uint64_t column = 0,
                            bool cut = false);
wadrix::RecordFault After(wadrix::RecordFault fault, uint64_t other_line);

/// Whether two byte maps are the same; when not, the first address where
/// they differ.
testing::AssertionResult SameBytes(const PlacedMap& got, const PlacedMap& want);

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_ADDRESSED_FILES_H_
