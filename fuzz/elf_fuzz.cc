// ReadElf on arbitrary bytes. Whatever they hold, it ends without a crash or
// a leak, its pieces lie inside the file and below 2^64, and their bytes add
// up; and it agrees with a plain reading of the headers, by hand in either
// class and byte order, on the pieces or the fault (but where libelf itself
// refuses the file, and for the rare table counted elsewhere, PN_XNUM).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/elf_file.h"
#include "fuzz/fuzz_check.h"

namespace {

using wadrix::ElfFaultKind;

// The input as a file of one ELF class and byte order: is64 for class 2, and big for byte order 2.
struct Plain {
  const uint8_t* data;
  size_t size;
  bool is64;
  bool big;
};

// Reads `bytes` bytes at offset in the file's byte order, highest first: little-endian 0x34 0x12
// gives 0x1234. There is no bounds check here, so callers test size before each use.
uint64_t Field(const Plain& file, uint64_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint64_t byte = file.data[offset + static_cast<uint64_t>(file.big ? i : bytes - 1 - i)];
    value = value << 8 | byte;
  }
  return value;
}

// What ReadElf should give: the fault's fields, compared one to one, and the pieces when there is
// no fault.
struct Expected {
  ElfFaultKind kind = ElfFaultKind::kNone;
  uint64_t offset = 0;
  uint64_t segment = 0;
  uint64_t value = 0;
  uint64_t limit = 0;
  std::vector<wadrix::ElfPiece> pieces;
};

// segment stays 0 here; ReadPlainSegments sets it for a segment's fault.
Expected Fault(ElfFaultKind kind, uint64_t offset, uint64_t value = 0, uint64_t limit = 0) {
  Expected expected;
  expected.kind = kind;
  expected.offset = offset;
  expected.value = value;
  expected.limit = limit;
  return expected;
}

// The segment fields at a program header: offset, paddr, filesz, memsz.
struct Segment {
  uint64_t type, offset, paddr, filesz, memsz;
};

Segment SegmentAt(const Plain& file, uint64_t at) {
  if (file.is64) {
    // Offsets of p_type, p_offset, p_paddr, p_filesz and p_memsz in a 64-bit program header; the
    // 32-bit offsets follow below.
    return {Field(file, at, 4), Field(file, at + 8, 8), Field(file, at + 24, 8),
            Field(file, at + 32, 8), Field(file, at + 40, 8)};
  }
  return {Field(file, at, 4), Field(file, at + 4, 4), Field(file, at + 12, 4),
          Field(file, at + 16, 4), Field(file, at + 20, 4)};
}

Expected ReadPlainSegments(const Plain& file, uint64_t phoff, uint64_t count) {
  const uint64_t size = file.size;
  const uint64_t entry = file.is64 ? 56 : 32;
  Expected expected;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = phoff + i * entry;
    const Segment s = SegmentAt(file, at);
    // Only PT_LOAD (type 1) segments with file bytes make pieces; all others are passed over.
    if (s.type != 1 || s.filesz == 0) continue;
    Expected fault;
    // Faults are tried in this order, and the first faulty segment ends the reading with its
    // index.
    if (s.filesz > s.memsz) {
      fault = Fault(ElfFaultKind::kFileSizeAboveMemory, at, s.filesz, s.memsz);
    } else if (s.offset > size || s.filesz > size - s.offset) {
      fault = Fault(ElfFaultKind::kSegmentPastEnd, s.offset, s.filesz, size);
    } else if (s.filesz > UINT64_MAX - s.paddr) {
      fault = Fault(ElfFaultKind::kPastAddressSpace, at, s.paddr, s.filesz);
    } else {
      expected.pieces.push_back({s.paddr, s.filesz, s.offset, i});
      continue;
    }
    fault.segment = i;
    return fault;
  }
  // Having no piece at all is a fault, named at phoff.
  if (expected.pieces.empty()) return Fault(ElfFaultKind::kNoLoadableBytes, phoff);
  return expected;
}

// The headers read by hand; `counted_elsewhere` when the count is PN_XNUM's.
Expected ReadPlain(const uint8_t* data, size_t size, bool& counted_elsewhere) {
  if (size < 4 || data[0] != 0x7f || data[1] != 'E' || data[2] != 'L' || data[3] != 'F') {
    return Fault(ElfFaultKind::kNotElf, 0);
  }
  // A 4-byte file reads class 0 and fails as unknown; the next two bytes are read the same way.
  const uint8_t elf_class = size > 4 ? data[4] : 0;
  if (elf_class != 1 && elf_class != 2) return Fault(ElfFaultKind::kUnknownClass, 4, elf_class);
  const uint8_t order = size > 5 ? data[5] : 0;
  if (order != 1 && order != 2) return Fault(ElfFaultKind::kUnknownByteOrder, 5, order);
  const uint8_t version = size > 6 ? data[6] : 0;
  if (version != 1) return Fault(ElfFaultKind::kUnknownVersion, 6, version);
  const Plain file{data, size, elf_class == 2, order == 2};
  const uint64_t header = file.is64 ? 64 : 52;
  if (size < header) return Fault(ElfFaultKind::kHeaderPastEnd, 0, header, size);
  const uint64_t phoff = file.is64 ? Field(file, 32, 8) : Field(file, 28, 4);
  // e_phentsize and e_phnum take 2 bytes each; the entry size is judged only when there are
  // headers.
  const uint64_t entsize = Field(file, file.is64 ? 54 : 42, 2);
  const uint64_t count = Field(file, file.is64 ? 56 : 44, 2);
  // 0xffff is PN_XNUM, whose real count lies in the first section header, so the caller skips the
  // comparison.
  counted_elsewhere = count == 0xffff;
  const uint64_t entry = file.is64 ? 56 : 32;
  if (count > 0 && entsize != entry) {
    return Fault(ElfFaultKind::kProgramHeaderSize, file.is64 ? 54 : 42, entsize, entry);
  }
  // count * entry is at most 65535 * 56, so it cannot wrap.
  if (count > 0 && (phoff > size || count * entry > size - phoff)) {
    return Fault(ElfFaultKind::kProgramHeadersPastEnd, phoff, count * entry, size);
  }
  return ReadPlainSegments(file, phoff, count);
}

int FileHolding(const uint8_t* data, size_t size) {
  // One memfd serves every run: cut to 0 and written again, so ReadElf sees exactly this input's
  // size bytes.
  static int fd = -1;
  if (fd < 0) fd = memfd_create("elf", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wadrix::ElfImage image = wadrix::ReadElf(FileHolding(data, size), size);
  uint64_t bytes = 0;
  for (const wadrix::ElfPiece& piece : image.pieces) {
    FUZZ_CHECK(piece.length > 0);
    FUZZ_CHECK(piece.file_offset <= size && piece.length <= size - piece.file_offset);
    FUZZ_CHECK(piece.length <= UINT64_MAX - piece.address);
    bytes += piece.length;
  }
  FUZZ_CHECK(bytes == image.bytes);
  // Pieces come exactly when there is no fault.
  FUZZ_CHECK((image.fault.kind == ElfFaultKind::kNone) == !image.pieces.empty());
  FUZZ_CHECK(image.fault.kind != ElfFaultKind::kReadFailed);

  bool counted_elsewhere = false;
  const Expected expected = ReadPlain(data, size, counted_elsewhere);
  // A refusal by libelf, or a PN_XNUM count, has no plain counterpart, so only the checks above
  // hold then.
  if (image.fault.kind == ElfFaultKind::kLibraryFailed || counted_elsewhere) return 0;
  FUZZ_CHECK(image.fault.kind == expected.kind);
  FUZZ_CHECK(image.fault.offset == expected.offset && image.fault.segment == expected.segment);
  FUZZ_CHECK(image.fault.value == expected.value && image.fault.limit == expected.limit);
  FUZZ_CHECK(image.pieces.size() == expected.pieces.size());
  for (size_t i = 0; i < image.pieces.size(); ++i) {
    const wadrix::ElfPiece& a = image.pieces[i];
    const wadrix::ElfPiece& b = expected.pieces[i];
    FUZZ_CHECK(a.address == b.address && a.length == b.length);
    FUZZ_CHECK(a.file_offset == b.file_offset && a.segment == b.segment);
  }
  return 0;
}
