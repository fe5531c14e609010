// The ELF reader, on executables that the machine's own assembler and linker
// make here from linker scripts (32- and 64-bit, either byte order), checked
// against readelf and objcopy's binary, and against the Intel HEX and
// S-record files that objcopy and srec_cat write from them, read by the
// record readers; and a table of damaged executables with their faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "convert/elf_file.h"
#include "convert/file_format.h"
#include "convert/record_file.h"
#include "tests/addressed_files.h"
#include "tests/record_writer.h"
#include "tests/test_files.h"

namespace {

using wadrix::ElfFaultKind;
using wadrix::ElfImage;
using wadrix_test::PlacedMap;
using wadrix_test::SameBytes;
using wadrix_test::TempDir;

// Section contents, the same in every executable.
const std::string kText = wadrix_test::RandomBytes(102, 11);   // code, in flash
const std::string kRodata = wadrix_test::RandomBytes(37, 12);  // far in flash
const std::string kData = wadrix_test::RandomBytes(21, 13);    // run in RAM, loaded from flash
constexpr int kBssBytes = 64;                                  // in RAM, in .data's segment
constexpr int kNoinitBytes = 32;                               // in RAM, a segment of its own

// Where the sections load: a flash at 0x08000000 with a block 1 MiB up, or a
// flash low in memory whose code crosses a 64 KiB boundary (so that HEX
// writers give 02 records and split the code at the boundary).
struct Place {
  const char* name;
  uint64_t flash;
  uint64_t far;
};
constexpr Place kHigh = {"high", 0x08000000, 0x08100000};
constexpr Place kLow = {"low", 0xffc0, 0x30000};

// An executable's class and byte order, as `as` and `ld` are told them.
struct Build {
  const char* name;
  const char* as_options;
  const char* ld_options;
};
constexpr Build kBuilds[] = {
    {"64-bit little-endian", "--64", "-m elf_x86_64"},
    {"32-bit little-endian", "--32", "-m elf_i386"},
    {"64-bit big-endian", "--64", "-m elf_x86_64 --oformat elf64-big"},
    {"32-bit big-endian", "--32", "-m elf_i386 --oformat elf32-big"},
};

std::string ByteList(const std::string& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n.byte " : ", ") << int{static_cast<uint8_t>(bytes[i])};
  }
  return out.str() + "\n";
}

std::string Assembly() {
  return ".section .text" + ByteList(kText) + ".section .rodata,\"a\"" + ByteList(kRodata) +
         ".section .data,\"aw\"" + ByteList(kData) + ".section .bss,\"aw\",@nobits\n.zero " +
         std::to_string(kBssBytes) + "\n.section .noinit,\"aw\",@nobits\n.zero " +
         std::to_string(kNoinitBytes) + "\n";
}

std::string LinkerScript(const Place& place) {
  std::ostringstream out;
  out << std::hex << "PHDRS { text PT_LOAD; far PT_LOAD; data PT_LOAD; noinit PT_LOAD; }\n"
      << "MEMORY { FLASH (rx) : ORIGIN = 0x" << place.flash << ", LENGTH = 64K\n"
      << "         FAR (r) : ORIGIN = 0x" << place.far << ", LENGTH = 64K\n"
      << "         RAM (rw) : ORIGIN = 0x20000000, LENGTH = 64K }\n"
      << "SECTIONS {\n"
      << "  .text : { *(.text) } > FLASH :text\n"
      << "  .rodata : { *(.rodata) } > FAR :far\n"
      << "  .data : { *(.data) } > RAM AT > FLASH :data\n"
      << "  .bss : { *(.bss) } > RAM :data\n"
      << "  .noinit (NOLOAD) : { *(.noinit) } > RAM :noinit\n"
      << "  /DISCARD/ : { *(.note*) }\n"
      << "}\n";
  return out.str();
}

// Runs a shell command; its output goes to a log that a failure shows.
testing::AssertionResult Shell(const TempDir& dir, const std::string& command) {
  const std::string log = dir / "command.log";
  const int status =
      std::system(("cd '" + dir.path() + "' && (" + command + ") >'" + log + "' 2>&1").c_str());
  if (status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << command << ": status " << status << "\n"
                                     << wadrix_test::ReadFile(log);
}

// Links the sections at `place` as `build`; returns the executable's path.
std::string Link(const TempDir& dir, const Place& place, const Build& build) {
  const std::string name =
      std::string(place.name) + "-" + build.as_options + "-" +
      (std::string(build.ld_options).find("big") != std::string::npos ? "be" : "le");
  wadrix_test::WriteFile(dir / "sections.s", Assembly());
  wadrix_test::WriteFile(dir / (std::string(place.name) + ".ld"), LinkerScript(place));
  EXPECT_TRUE(Shell(dir, "as " + std::string(build.as_options) + " sections.s -o " + name + ".o"));
  EXPECT_TRUE(Shell(dir, "ld " + std::string(build.ld_options) + " -T " + place.name + ".ld " +
                             name + ".o -o " + name + ".elf"));
  return dir / (name + ".elf");
}

ElfImage ReadElfFile(const std::string& path, uint64_t extra_size = 0) {
  const std::string bytes = wadrix_test::ReadFile(path);
  const int fd = wadrix_test::MemoryFile(bytes);
  ElfImage image = wadrix::ReadElf(fd, bytes.size() + extra_size);
  close(fd);
  return image;
}

// The bytes the sections place at `place`: .data at its load address, after
// the code; nothing of .bss and .noinit.
PlacedMap Expected(const Place& place) {
  return wadrix_test::ByteMap(
      {{place.flash, kText}, {place.flash + kText.size(), kData}, {place.far, kRodata}});
}

// readelf's LOAD lines with bytes in the file, as "paddr+filesz@offset".
std::string ReadelfPieces(const TempDir& dir, const std::string& path) {
  EXPECT_TRUE(Shell(dir, "readelf -lW '" + path + "' > readelf.txt"));
  std::istringstream lines(wadrix_test::ReadFile(dir / "readelf.txt"));
  std::ostringstream pieces;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string type, offset, virt, phys, filesz;
    if (!(words >> type >> offset >> virt >> phys >> filesz) || type != "LOAD") continue;
    if (std::stoull(filesz, nullptr, 16) == 0) continue;
    pieces << std::hex << std::stoull(phys, nullptr, 16) << "+" << std::stoull(filesz, nullptr, 16)
           << "@" << std::stoull(offset, nullptr, 16) << " ";
  }
  return pieces.str();
}

std::string PieceList(const ElfImage& image) {
  std::ostringstream out;
  for (const wadrix::ElfPiece& piece : image.pieces) {
    out << std::hex << piece.address << "+" << piece.length << "@" << piece.file_offset << " ";
  }
  return out.str();
}

// ---------------------------------------------------------------------------
// Executables the toolchain makes

TEST(ElfTest, PlacesEachLoadableSegmentAtItsLoadAddress) {
  const TempDir dir;
  for (const Place& place : {kHigh, kLow}) {
    for (const Build& build : kBuilds) {
      SCOPED_TRACE(std::string(place.name) + ", " + build.name);
      const std::string path = Link(dir, place, build);
      const ElfImage image = ReadElfFile(path);
      ASSERT_EQ(image.fault.kind, ElfFaultKind::kNone);
      // Code, far block and .data; not .noinit's segment, which has no bytes.
      EXPECT_EQ(image.pieces.size(), 3u);
      EXPECT_EQ(image.bytes, kText.size() + kRodata.size() + kData.size());
      EXPECT_EQ(PieceList(image), ReadelfPieces(dir, path));
      EXPECT_TRUE(SameBytes(wadrix_test::PlacedBytes(image, path), Expected(place)));
    }
  }
}

// objcopy's binary starts at the lowest load address and fills the gaps with
// zeros: the pieces placed so give the same bytes.
TEST(ElfTest, GivesTheBytesOfObjcopysBinary) {
  const TempDir dir;
  const std::string path = Link(dir, kHigh, kBuilds[0]);
  ASSERT_TRUE(Shell(dir, "objcopy -O binary '" + path + "' image.bin"));
  std::string placed(wadrix_test::ReadFile(dir / "image.bin").size(), '\0');
  for (const auto& [address, byte] : wadrix_test::PlacedBytes(ReadElfFile(path), path)) {
    placed.at(address - kHigh.flash) = static_cast<char>(byte);
  }
  EXPECT_EQ(placed, wadrix_test::ReadFile(dir / "image.bin"));
}

// The same executables as objcopy and srec_cat write them as Intel HEX and
// S-record: several record lengths, 02 and 04 records, S2 and S3 records,
// records split at 64 KiB. Each record file places the ELF's bytes.
TEST(ElfTest, RecordFilesOfTheToolsPlaceTheSameBytes) {
  const bool srec_cat = std::system("command -v srec_cat >/dev/null 2>&1") == 0;
  if (!srec_cat) WADRIX_SKIP_OR_FAIL("srec_cat (package srecord) is not installed");
  const TempDir dir;
  for (const Place& place : {kHigh, kLow}) {
    SCOPED_TRACE(place.name);
    const std::string elf = Link(dir, place, kBuilds[1]);
    const PlacedMap placed = wadrix_test::PlacedBytes(ReadElfFile(elf), elf);
    const std::string address_length = place.flash == kLow.flash ? "3" : "4";
    const std::string commands[] = {
        "objcopy -O ihex '" + elf + "' out.hex",
        "objcopy -O ihex --srec-len=8 '" + elf + "' out.hex",
        "objcopy -O srec '" + elf + "' out.srec",
        "objcopy -O srec --srec-len=5 --srec-forceS3 '" + elf + "' out.srec",
        "objcopy -O ihex '" + elf + "' in.hex && srec_cat in.hex -intel -o out.hex -intel " +
            "-address-length=" + address_length + " -Output_Block_Size=255",
        "objcopy -O srec '" + elf + "' in.srec && srec_cat in.srec -o out.srec -motorola " +
            "-address-length=" + address_length + " -Output_Block_Size=3",
    };
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      ASSERT_TRUE(Shell(dir, "rm -f out.hex out.srec && " + command));
      const bool hex = command.find("out.hex") != std::string::npos;
      const std::string text = wadrix_test::ReadFile(dir / (hex ? "out.hex" : "out.srec"));
      EXPECT_EQ(wadrix::DetectFormat(text),
                hex ? wadrix::FileFormat::kIntelHex : wadrix::FileFormat::kSrecord);
      const wadrix::RecordFileResult result =
          hex ? wadrix_test::ReadHexText(text) : wadrix_test::ReadSrecText(text);
      ASSERT_EQ(result.fault.kind, wadrix::RecordFaultKind::kNone)
          << wadrix_test::Describe(result.fault);
      EXPECT_TRUE(SameBytes(wadrix_test::PlacedBytes(result.image), placed));
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged executables

// Fields of a 64-bit little-endian ELF file, read and written in place.
uint64_t Get(const std::string& file, uint64_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(file.at(offset + static_cast<uint64_t>(i)));
  return value;
}

void Put(std::string& file, uint64_t offset, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i)
    file.at(offset + static_cast<uint64_t>(i)) = static_cast<char>(value >> (8 * i));
}

constexpr uint64_t kPhoff = 0x20, kPhentsize = 0x36, kPhnum = 0x38;
constexpr uint64_t kType = 0, kOffset = 8, kPaddr = 0x18, kFilesz = 0x20, kMemsz = 0x28;

// The offset of the program header of the first PT_LOAD with bytes.
uint64_t FirstLoad(const std::string& file) {
  for (uint64_t i = 0; i < Get(file, kPhnum, 2); ++i) {
    const uint64_t header = Get(file, kPhoff, 8) + i * 56;
    if (Get(file, header + kType, 4) == 1 && Get(file, header + kFilesz, 8) > 0) return header;
  }
  ADD_FAILURE() << "no PT_LOAD with bytes";
  return 0;
}

struct Damaged {
  const char* name;
  std::string file;
  wadrix::ElfFault fault;
};

wadrix::ElfFault Fault(ElfFaultKind kind, uint64_t offset, uint64_t value = 0, uint64_t limit = 0,
                       uint64_t segment = 0) {
  wadrix::ElfFault fault;
  fault.kind = kind;
  fault.offset = offset;
  fault.value = value;
  fault.limit = limit;
  fault.segment = segment;
  return fault;
}

std::vector<Damaged> DamagedFiles(const std::string& elf) {
  using K = ElfFaultKind;
  const uint64_t phoff = Get(elf, kPhoff, 8);
  const uint64_t phnum = Get(elf, kPhnum, 2);
  const uint64_t load = FirstLoad(elf);
  const uint64_t segment = (load - phoff) / 56;
  const uint64_t load_offset = Get(elf, load + kOffset, 8);
  const uint64_t size = elf.size();
  std::vector<Damaged> cases;
  const auto add = [&](const char* name, std::string file, wadrix::ElfFault fault) {
    cases.push_back({name, std::move(file), fault});
  };
  std::string file = elf;
  file[0] = 'x';
  add("no identification bytes", file, Fault(K::kNotElf, 0));
  add("three bytes", elf.substr(0, 3), Fault(K::kNotElf, 0));
  file = elf;
  file[4] = 3;
  add("an unknown class", file, Fault(K::kUnknownClass, 4, 3));
  add("cut after the identification bytes", elf.substr(0, 4), Fault(K::kUnknownClass, 4, 0));
  file = elf;
  file[5] = 0;
  add("an unknown byte order", file, Fault(K::kUnknownByteOrder, 5, 0));
  file = elf;
  file[6] = 2;
  add("an unknown version", file, Fault(K::kUnknownVersion, 6, 2));
  add("cut inside the header", elf.substr(0, 40), Fault(K::kHeaderPastEnd, 0, 64, 40));
  file = elf;
  Put(file, kPhentsize, 2, 55);
  add("a program header size not the class's", file, Fault(K::kProgramHeaderSize, 0x36, 55, 56));
  add("cut inside the program header table", elf.substr(0, phoff + 56 * phnum - 1),
      Fault(K::kProgramHeadersPastEnd, phoff, 56 * phnum, phoff + 56 * phnum - 1));
  file = elf;
  Put(file, kPhoff, 8, UINT64_MAX - 8);
  add("a program header table far past the end", file,
      Fault(K::kProgramHeadersPastEnd, UINT64_MAX - 8, 56 * phnum, size));
  file = elf;
  Put(file, load + kMemsz, 8, 1);
  add("a file size above the memory size", file,
      Fault(K::kFileSizeAboveMemory, load, kText.size(), 1, segment));
  file = elf;
  Put(file, load + kOffset, 8, size - 10);
  add("a segment that runs past the end", file,
      Fault(K::kSegmentPastEnd, size - 10, kText.size(), size, segment));
  file = elf;
  Put(file, load + kOffset, 8, UINT64_MAX);
  add("a segment far past the end", file,
      Fault(K::kSegmentPastEnd, UINT64_MAX, kText.size(), size, segment));
  add("cut inside a segment", elf.substr(0, load_offset + 10),
      Fault(K::kSegmentPastEnd, load_offset, kText.size(), load_offset + 10, segment));
  file = elf;
  Put(file, load + kPaddr, 8, UINT64_MAX - 100);
  add("a segment past 2^64", file,
      Fault(K::kPastAddressSpace, load, UINT64_MAX - 100, kText.size(), segment));
  file = elf;
  for (uint64_t i = 0; i < phnum; ++i) {
    if (Get(file, phoff + i * 56 + kType, 4) == 1) Put(file, phoff + i * 56 + kType, 4, 0);
  }
  add("no loadable segment", file, Fault(K::kNoLoadableBytes, phoff));
  file = elf;
  Put(file, kPhnum, 2, 0);
  add("no program headers", file, Fault(K::kNoLoadableBytes, phoff));
  return cases;
}

std::string Describe(const wadrix::ElfFault& fault) {
  std::ostringstream out;
  wadrix::PrintTo(fault.kind, &out);
  out << std::hex << " offset " << fault.offset << " value " << fault.value << " limit "
      << fault.limit << " segment " << fault.segment;
  return out.str();
}

TEST(ElfTest, NamesEachFaultWithItsOffsetAndNumbers) {
  const TempDir dir;
  const std::string elf = wadrix_test::ReadFile(Link(dir, kHigh, kBuilds[0]));
  for (const Damaged& c : DamagedFiles(elf)) {
    SCOPED_TRACE(c.name);
    wadrix_test::WriteFile(dir / "damaged.elf", c.file);
    const ElfImage image = ReadElfFile(dir / "damaged.elf");
    EXPECT_EQ(Describe(image.fault), Describe(c.fault));
    EXPECT_TRUE(image.pieces.empty());
  }
}

TEST(ElfTest, ReportsAFileThatEndsBeforeItsSize) {
  const TempDir dir;
  wadrix_test::WriteFile(dir / "empty.elf", "");
  EXPECT_EQ(ReadElfFile(dir / "empty.elf", 64).fault.kind, ElfFaultKind::kReadFailed);
}

}  // namespace
