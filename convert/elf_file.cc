/*
 * Finds the loadable segments of an ELF file as pieces, without reading their bytes. ReadElf first
 * checks the identification bytes and header size with its own positioned reads, then hands the
 * descriptor to libelf. TakeSegments then checks the program header table's entry size and extent
 * before judging each PT_LOAD segment that has file bytes. Each failed check goes through Fail,
 * which records the fault and empties pieces and bytes, so a returned image holds either pieces or
 * one fault, never both.
 */
#include "convert/elf_file.h"

#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace wadrix {
namespace {

// Lets unique_ptr release the libelf descriptor with elf_end on every return path of ReadElf.
struct EndElf {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, EndElf>;

// Offsets of e_phentsize in the two classes' headers.
constexpr uint64_t kPhentsizeOffset32 = 42;
constexpr uint64_t kPhentsizeOffset64 = 54;

// Returns false so callers can return it directly; clearing pieces keeps earlier segments' pieces
// from outliving a later fault.
bool Fail(ElfImage& image, ElfFaultKind kind, uint64_t offset, uint64_t value, uint64_t limit) {
  image.fault.kind = kind;
  image.fault.offset = offset;
  image.fault.value = value;
  image.fault.limit = limit;
  image.pieces.clear();
  image.bytes = 0;
  return false;
}

bool LibraryFailed(ElfImage& image) {
  Fail(image, ElfFaultKind::kLibraryFailed, 0, 0, 0);
  // Fail leaves library_error alone, so the code of the libelf call that just failed is set here.
  image.fault.library_error = elf_errno();
  return false;
}

// Judges the identification bytes and that the header lies in the file,
// before libelf sees it.
bool JudgeIdentification(int fd, uint64_t size, ElfImage& image) {
  unsigned char ident[EI_NIDENT] = {};
  // A file shorter than EI_NIDENT is read only as far as it goes; each check below treats an index
  // at or past wanted as a fault.
  const size_t wanted = size < EI_NIDENT ? static_cast<size_t>(size) : EI_NIDENT;
  for (size_t got = 0; got < wanted;) {
    const ssize_t n = pread(fd, ident + got, wanted - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means the file ended before its given size; got is the offset where reading stopped.
    if (n <= 0) return Fail(image, ElfFaultKind::kReadFailed, got, 0, 0);
    got += static_cast<size_t>(n);
  }
  if (wanted < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return Fail(image, ElfFaultKind::kNotElf, 0, 0, 0);
  }
  const unsigned char elf_class = ident[EI_CLASS];
  if (wanted <= EI_CLASS || (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)) {
    return Fail(image, ElfFaultKind::kUnknownClass, EI_CLASS, elf_class, 0);
  }
  const unsigned char data = ident[EI_DATA];
  if (wanted <= EI_DATA || (data != ELFDATA2LSB && data != ELFDATA2MSB)) {
    return Fail(image, ElfFaultKind::kUnknownByteOrder, EI_DATA, data, 0);
  }
  if (wanted <= EI_VERSION || ident[EI_VERSION] != EV_CURRENT) {
    return Fail(image, ElfFaultKind::kUnknownVersion, EI_VERSION, ident[EI_VERSION], 0);
  }
  const uint64_t header = elf_class == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr);
  // A truncated header is caught here, before libelf sees it: 52 bytes for 32-bit files, 64 for
  // 64-bit.
  if (size < header) return Fail(image, ElfFaultKind::kHeaderPastEnd, 0, header, size);
  return true;
}

// Judges the program header table against the file; `count` is its entries.
bool JudgeTable(Elf* elf, const GElf_Ehdr& header, size_t count, uint64_t size, ElfImage& image) {
  // An empty table has nothing to check, whatever e_phoff and e_phentsize hold.
  if (count == 0) return true;
  const uint64_t entry = gelf_fsize(elf, ELF_T_PHDR, 1, EV_CURRENT);
  if (header.e_phentsize != entry) {
    const bool is32 = gelf_getclass(elf) == ELFCLASS32;
    return Fail(image, ElfFaultKind::kProgramHeaderSize,
                is32 ? kPhentsizeOffset32 : kPhentsizeOffset64, header.e_phentsize, entry);
  }
  const uint64_t table = uint64_t{count} * entry;  // count < 2^32, entry <= 56
  // e_phoff is checked against size first, so size - e_phoff never wraps; e.g. e_phoff 64, 3
  // entries of 56 bytes (168) and size 256 pass, since 168 <= 192.
  if (header.e_phoff > size || table > size - header.e_phoff) {
    return Fail(image, ElfFaultKind::kProgramHeadersPastEnd, header.e_phoff, table, size);
  }
  return true;
}

// Judges one loadable segment with bytes and adds its piece.
bool TakeSegment(const GElf_Phdr& segment, uint64_t index, uint64_t header_offset, uint64_t size,
                 ElfImage& image) {
  const uint64_t length = segment.p_filesz;
  if (length > segment.p_memsz) {
    Fail(image, ElfFaultKind::kFileSizeAboveMemory, header_offset, length, segment.p_memsz);
  } else if (segment.p_offset > size || length > size - segment.p_offset) {
    Fail(image, ElfFaultKind::kSegmentPastEnd, segment.p_offset, length, size);
  } else if (length > UINT64_MAX - segment.p_paddr) {
    Fail(image, ElfFaultKind::kPastAddressSpace, header_offset, segment.p_paddr, length);
  } else {
    image.pieces.push_back({segment.p_paddr, length, segment.p_offset, index});
    image.bytes += length;
    return true;
  }
  // Reached only after one of the three faults; Fail leaves segment unset, so it is set here.
  image.fault.segment = index;
  return false;
}

bool TakeSegments(Elf* elf, uint64_t size, ElfImage& image) {
  GElf_Ehdr header;
  if (gelf_getehdr(elf, &header) == nullptr) return LibraryFailed(image);
  // The header's count, which libelf reads as 0 when the table lies outside
  // the file; only past 65534 entries is the count held elsewhere.
  size_t count = header.e_phnum;
  if (count == PN_XNUM && elf_getphdrnum(elf, &count) != 0) return LibraryFailed(image);
  if (!JudgeTable(elf, header, count, size, image)) return false;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr) return LibraryFailed(image);
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    // Uses the entry size JudgeTable just matched, so this is where entry i lies in the file.
    const uint64_t header_offset = header.e_phoff + i * uint64_t{header.e_phentsize};
    if (!TakeSegment(segment, i, header_offset, size, image)) return false;
  }
  if (image.pieces.empty()) {
    return Fail(image, ElfFaultKind::kNoLoadableBytes, header.e_phoff, 0, 0);
  }
  return true;
}

}  // namespace

ElfImage ReadElf(int fd, uint64_t size) {
  ElfImage image;
  if (!JudgeIdentification(fd, size, image)) return image;
  // libelf must be told its version before elf_begin is called.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    LibraryFailed(image);
    return image;
  }
  const ElfHandle elf(elf_begin(fd, ELF_C_READ, nullptr));
  if (elf == nullptr || elf_kind(elf.get()) != ELF_K_ELF) {
    LibraryFailed(image);
    return image;
  }
  // The result is already recorded in image, so the returned bool is not needed.
  TakeSegments(elf.get(), size, image);
  return image;
}

const char* ElfLibraryMessage(int library_error) { return elf_errmsg(library_error); }

}  // namespace wadrix
