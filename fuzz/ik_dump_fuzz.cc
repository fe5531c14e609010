// WriteIkDump on arbitrary bytes from an arbitrary first word address: the
// dump is read back line by line with sscanf and must give consecutive
// addresses, wrapping in 32 bits, and the input's words. Both group
// formatters must give the very same lines. Inputs longer than a block
// (64 KiB) reach the block edges: .ci/run allows them with -max_len.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/ik_dump.h"
#include "convert/ik_dump_internal.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "@" address (1 to 8 lower-case hex digits, no leading zero) " " word (8
// lower-case hex digits) "\r\n".
bool HasLineShape(const std::string& line) {
  if (line.size() < 13 || line[0] != '@' || line.compare(line.size() - 2, 2, "\r\n") != 0) {
    return false;
  }
  const size_t space = line.find(' ');
  if (space == std::string::npos || space < 2 || space > 9) return false;
  if (line[1] == '0' && space != 2) return false;
  for (size_t i = 1; i < space; ++i) {
    if (!IsLowerHex(line[i])) return false;
  }
  if (line.size() != space + 1 + 8 + 2) return false;
  for (size_t i = space + 1; i < space + 9; ++i) {
    if (!IsLowerHex(line[i])) return false;
  }
  return true;
}

}  // namespace

// Input: 4 bytes of first word address, 1 byte choosing a byte count, then
// the bytes to dump.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t first_address = 0;
  std::memcpy(&first_address, data, 4);
  const uint8_t count_choice = data[4];
  const uint8_t* bytes = data + 5;
  const size_t count = size - 5;
  // Odd choices convert a few bytes less than the input holds, even ones all.
  const size_t cut = count_choice % 2 == 1 ? std::min<size_t>(count, count_choice / 2 % 9) : 0;
  const size_t converted = count - cut;

  FILE* in = fmemopen(const_cast<uint8_t*>(bytes), count, "rb");
  const int out = memfd_create("dump", MFD_CLOEXEC);
  FUZZ_CHECK(in != nullptr && out >= 0);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  FUZZ_CHECK(wadrix::WriteIkDump(in, {out}, first_address, converted, buffers) ==
             wadrix::DumpResult::kFinished);
  std::fclose(in);
  std::string dump(static_cast<size_t>(lseek(out, 0, SEEK_CUR)), '\0');
  FUZZ_CHECK(pread(out, dump.data(), dump.size(), 0) == static_cast<ssize_t>(dump.size()));
  close(out);

  // The formatter the program does not use gives the same lines.
  using wadrix::internal::GroupFormatter;
  for (const GroupFormatter formatter : {GroupFormatter::kPortable, GroupFormatter::kSse2}) {
    if (formatter == GroupFormatter::kSse2 && !wadrix::internal::HasSse2Formatter()) continue;
    std::string lines(
        converted / 4 * wadrix::internal::kMaxLineLength + wadrix::internal::kStoreSlack, '\0');
    char* end =
        wadrix::internal::FormatLines(lines.data(), first_address, bytes, converted / 4, formatter);
    FUZZ_CHECK(std::string(lines.data(), end) == dump);
  }

  size_t lines = 0;
  size_t at = 0;
  while (at < dump.size()) {
    const size_t line_end = dump.find("\r\n", at);
    FUZZ_CHECK(line_end != std::string::npos);
    const std::string line = dump.substr(at, line_end + 2 - at);
    FUZZ_CHECK(HasLineShape(line));
    unsigned address = 0;
    unsigned word = 0;
    FUZZ_CHECK(std::sscanf(line.c_str(), "@%x %x", &address, &word) == 2);
    FUZZ_CHECK(address == static_cast<uint32_t>(first_address + lines));
    FUZZ_CHECK(lines < converted / 4);
    const uint8_t* w = bytes + 4 * lines;
    FUZZ_CHECK(word == (uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 |
                        uint32_t{w[3]} << 24));
    ++lines;
    at = line_end + 2;
  }
  FUZZ_CHECK(lines == converted / 4);
  return 0;
}
