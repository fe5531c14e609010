/*
 * Gives the dump reader's tests one way to run a reading and to check what it gave. MemoryDump
 * puts dump text in an anonymous memory file. Read passes that file to WriteReading or
 * JudgeReading, and each of those first allocates read-back blocks from the dump's length and the
 * request. Read then collects whatever reached a second memory file. DumpOf goes the other way,
 * from image bytes to the writer's dump text. The fault builders set only the fields their kind
 * uses, so that RefusedAt's comparison of whole faults works. Bytes, Hex and SameBytes turn words
 * and byte strings into text a failure can print.
 */
#include "tests/dump_reading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "convert/ik_dump.h"
#include "tests/test_files.h"

namespace wadrix_test {

using wadrix::BinaryRequest;
using wadrix::DumpFault;
using wadrix::DumpFaultDetail;
using wadrix::DumpOrder;

// Any mode that is neither kStream nor kMemory is named judging.
const char* ModeName(Mode mode) {
  return mode == Mode::kStream ? "streaming" : mode == Mode::kMemory ? "in memory" : "judging";
}

// EXPECT rather than ASSERT, because this function returns a value: a failed create or a short
// write is recorded, and the descriptor, even -1, is still returned.
int MemoryDump(const std::string& bytes) {
  const int fd = memfd_create("dump", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// No output sink is taken, so in judging mode the image file that Read makes is never handed to
// the reader.
wadrix::BinaryResult JudgeReading(int fd, uint64_t size_hint, const BinaryRequest& request,
                                  DumpOrder order) {
  const wadrix::ReadBackBlocks blocks = wadrix::AllocateReadBackBlocks(size_hint, request);
  return wadrix::JudgeDump(fd, blocks, request, order);
}

wadrix::BinaryResult WriteReading(int fd, uint64_t size_hint, const BinaryRequest& request,
                                  DumpOrder order, const wadrix::OutputSink& output) {
  const wadrix::ReadBackBlocks blocks = wadrix::AllocateReadBackBlocks(size_hint, request);
  return wadrix::WriteDumpImage(fd, blocks, request, order, output);
}

// The mode picks both the function and the order. kStream and kJudge pass kAscending, and kMemory
// passes kAnyOrder. The output file is made in every mode, so a judging Read returns the bytes of
// a file nothing was given.
Reading Read(const std::string& dump, const BinaryRequest& request, Mode mode) {
  const int in = MemoryDump(dump);
  const int out = memfd_create("image", MFD_CLOEXEC);
  Reading reading;
  switch (mode) {
    case Mode::kStream:
      reading.result = WriteReading(in, dump.size(), request, DumpOrder::kAscending, {out});
      break;
    case Mode::kMemory:
      reading.result = WriteReading(in, dump.size(), request, DumpOrder::kAnyOrder, {out});
      break;
    case Mode::kJudge:
      reading.result = JudgeReading(in, dump.size(), request, DumpOrder::kAscending);
      break;
  }
  // The output is read while both descriptors are still open; closing them afterwards frees both
  // memory files.
  reading.bytes = ReadDescriptor(out);
  close(in);
  close(out);
  return reading;
}

// fmemopen takes a non-const buffer, but the stream is opened "rb", so the image is only read.
// image.size() is also the byte count given to the writer, so the dump covers the whole image from
// first_address.
std::string DumpOf(const std::string& image, uint32_t first_address) {
  FILE* in = fmemopen(const_cast<char*>(image.data()), image.size(), "rb");
  const int out = memfd_create("dump", MFD_CLOEXEC);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  EXPECT_EQ(wadrix::WriteIkDump(in, {out}, first_address, image.size(), buffers),
            wadrix::DumpResult::kFinished);
  std::fclose(in);
  std::string dump = ReadDescriptor(out);
  close(out);
  return dump;
}

// Fields this kind does not report keep DumpFaultDetail's defaults, and a reader's fault must hold
// the same values there to compare equal in RefusedAt.
DumpFaultDetail QuotedFault(DumpFault kind, const std::string& item, bool cut) {
  DumpFaultDetail fault;
  fault.kind = kind;
  fault.item = item;
  fault.item_cut = cut;
  return fault;
}

DumpFaultDetail PastFlash(uint32_t address, uint64_t flash_size) {
  DumpFaultDetail fault;
  fault.kind = DumpFault::kPastFlash;
  fault.address = address;
  fault.flash_size = flash_size;
  return fault;
}

DumpFaultDetail GivenTwice(uint32_t address, uint32_t before, uint32_t now) {
  DumpFaultDetail fault;
  fault.kind = DumpFault::kGivenTwice;
  fault.address = address;
  fault.before = before;
  fault.now = now;
  return fault;
}

DumpFaultDetail FaultOfKind(DumpFault kind) {
  DumpFaultDetail fault;
  fault.kind = kind;
  return fault;
}

std::string Ending(const wadrix::BinaryResult& result) {
  return testing::PrintToString(result.outcome) + " on line " + std::to_string(result.line) + ": " +
         testing::PrintToString(result.fault);
}

// Success needs all three at once: kBadDump, the same line, and a fault equal field for field. The
// failure message puts what the reading ended with beside what was wanted.
testing::AssertionResult RefusedAt(const wadrix::BinaryResult& result, uint64_t line,
                                   const DumpFaultDetail& fault) {
  if (result.outcome == wadrix::BinaryOutcome::kBadDump && result.line == line &&
      result.fault == fault) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << Ending(result) << "; instead of kBadDump on line " << line
                                     << ": " << testing::PrintToString(fault);
}

// Shifts of 0, 8, 16 and 24 take the low byte first whatever the host's order, so 0x11223344 gives
// 44 33 22 11.
std::string Bytes(std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (const uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift & 0xff);
  }
  return bytes;
}

// Each byte goes through unsigned char first, so 0xff prints as "ff " and not as a sign-extended
// value. two holds the two digits, the space and the terminator.
std::string Hex(const std::string& bytes) {
  std::string text;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += two;
  }
  return text;
}

// at stops at the first differing byte or at the shorter string's end. Got "abc" against "abd"
// gives byte 2; got "ab" against "abc" also gives byte 2, with got's shown part empty. Up to eight
// bytes of each are shown from there.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure()
         << got.size() << " bytes, " << want.size() << " wanted; first difference at byte " << at
         << ": got " << Hex(got.substr(at, 8)) << "| want " << Hex(want.substr(at, 8));
}

}  // namespace wadrix_test
