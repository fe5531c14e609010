// Runs of the built program with files that carry their own addresses: ELF
// executables linked here by the machine's assembler and linker, Intel HEX
// and S-record files written by objcopy, srec_cat and the tests' own writer,
// each converting to the same dump as its raw bytes placed with @ADDRESS;
// malformed files, overlaps and base errors with their messages and the
// output left alone; and the README's example end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"
#include "tests/record_writer.h"

namespace wadrix_test {
namespace {

constexpr char kOldContents[] = "old contents of the output\n";

// Section contents: code and .data end inside a word, so that the code's
// segment and .data's share one.
const std::string kText = RandomBytes(102, 21);
const std::string kRodata = RandomBytes(37, 22);
const std::string kData = RandomBytes(21, 23);

std::string ByteList(const std::string& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n.byte " : ", ") << int{static_cast<uint8_t>(bytes[i])};
  }
  return out.str() + "\n";
}

// Code at `flash`, read-only data at `far`, .data run in RAM and loaded
// after the code, a .bss and a NOLOAD section in RAM.
std::string LinkerScript(uint64_t flash, uint64_t far) {
  std::ostringstream out;
  out << std::hex << "PHDRS { text PT_LOAD; far PT_LOAD; data PT_LOAD; noinit PT_LOAD; }\n"
      << "MEMORY { FLASH (rx) : ORIGIN = 0x" << flash << ", LENGTH = 64K\n"
      << "         FAR (r) : ORIGIN = 0x" << far << ", LENGTH = 64K\n"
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

// A malformed file: its name, its bytes and the line that reports it.
struct Malformed {
  const char* name;
  std::string bytes;
  std::string line;
};

class AddressedTest : public CliTest {
 protected:
  // The table of malformed files, each made as an input of the test.
  std::vector<Malformed> MakeMalformedFiles();

  ProgramRun Run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.working_folder = dir_.path();
    return RunProgram(args, options);
  }

  // Runs a shell command in the test's folder; its output shows on failure.
  testing::AssertionResult Shell(const std::string& command) const {
    const std::string log = dir_ / "command.log";
    const int status =
        std::system(("cd '" + dir_.path() + "' && (" + command + ") >'" + log + "' 2>&1").c_str());
    if (status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << command << ": status " << status << "\n" << ReadFile(log);
  }

  // Links the sections into `name` with `ld_options` (-m elf_x86_64 or
  // elf_i386); the executable is remembered as an input.
  void Link(const std::string& name, const std::string& as_options, const std::string& ld_options,
            uint64_t flash, uint64_t far) {
    WriteFile(dir_ / "sections.s", ".section .text" + ByteList(kText) + ".section .rodata,\"a\"" +
                                       ByteList(kRodata) + ".section .data,\"aw\"" +
                                       ByteList(kData) +
                                       ".section .bss,\"aw\",@nobits\n.zero 64\n"
                                       ".section .noinit,\"aw\",@nobits\n.zero 32\n");
    WriteFile(dir_ / "link.ld", LinkerScript(flash, far));
    ASSERT_TRUE(Shell("as " + as_options + " sections.s -o sections.o && ld " + ld_options +
                      " -T link.ld sections.o -o " + name));
    Remember(dir_ / name);
  }

  // The lowest load address of a LOAD segment with bytes, as readelf gives it.
  uint64_t LowestLoadAddress(const std::string& name) const {
    EXPECT_TRUE(Shell("readelf -lW " + name + " > readelf.txt"));
    std::istringstream lines(ReadFile(dir_ / "readelf.txt"));
    uint64_t lowest = UINT64_MAX;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string type, offset, virt, phys, filesz;
      if (!(words >> type >> offset >> virt >> phys >> filesz) || type != "LOAD") continue;
      if (std::stoull(filesz, nullptr, 16) == 0) continue;
      lowest = std::min<uint64_t>(lowest, std::stoull(phys, nullptr, 16));
    }
    return lowest;
  }

  // Runs `args` and `raw_args` (each writing its output last) and checks that
  // both succeed with the same dump.
  void ExpectSameDump(const std::vector<std::string>& args,
                      const std::vector<std::string>& raw_args) const {
    const ProgramRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.out;
    const ProgramRun raw = Run(raw_args);
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_TRUE(SameDump(ReadFile(dir_ / args.back()), ReadFile(dir_ / raw_args.back())));
  }

  // Runs a command line that is refused before the output is touched: with
  // the output absent, which must stay so, and present, which must keep its
  // bytes. "OUT" stands for the output.
  void ExpectRefused(std::vector<std::string> args, int status, const std::string& line) const {
    for (const char* output : {"new.ik", "old.ik"}) {
      SCOPED_TRACE(output);
      const bool exists = std::string(output) == "old.ik";
      if (exists) WriteFile(dir_ / output, kOldContents);
      for (std::string& arg : args) {
        if (arg == "OUT" || arg == "new.ik") arg = output;
      }
      EXPECT_RUN(Run(args), status, line + "\n");
      if (exists) {
        EXPECT_TRUE(FileHolds(dir_ / output, kOldContents));
      } else {
        EXPECT_FALSE(Exists(dir_ / output)) << output << " was created";
      }
    }
  }
};

// Several LOAD segments, .data at its load address after the code, nothing
// of .bss: in 64 and 32 bits, the same dump as objcopy's binary placed at the
// lowest load address that readelf gives, less the base.
TEST_F(AddressedTest, ElfConvertsAsItsRawBytesAtTheirLoadAddresses) {
  const std::pair<const char*, const char*> builds[] = {{"--64", "-m elf_x86_64"},
                                                        {"--32", "-m elf_i386"}};
  for (const auto& [as_options, ld_options] : builds) {
    SCOPED_TRACE(ld_options);
    const std::string elf = std::string("app") + (as_options + 2) + ".elf";
    const std::string image = std::string("image") + (as_options + 2) + ".bin";
    Link(elf, as_options, ld_options, 0x08000000, 0x08010000);
    ASSERT_TRUE(Shell("objcopy -O binary " + elf + " " + image));
    Remember(dir_ / image);
    const uint64_t lowest = LowestLoadAddress(elf);
    ASSERT_EQ(lowest, 0x08000000u);
    const std::string at = "--add=" + image + "@" + std::to_string(lowest - 0x08000000);
    ExpectSameDump({"--flash-size=128K", "--fill=0", "--base=0x08000000", "--add=" + elf, "e.ik"},
                   {"--flash-size=128K", "--fill=0", at, "raw.ik"});
    // The report: three pieces (code, far data, .data), none of .noinit's.
    const uint64_t bytes = kText.size() + kData.size() + kRodata.size();
    EXPECT_RUN(Run({"--fill=0xff", "--base=0x08000000", "--add=" + elf, "e.ik"}), 0,
               Report(0x10028, 0, 0, 0, 0) + "Placed     = " + elf + ", ELF, 3 pieces, " +
                   std::to_string(bytes) + " bytes, 0x0 to 0x10024\nFill       = 0xff\n" +
                   kConverted);
  }
}

// objcopy's and srec_cat's Intel HEX and S-record files of one executable,
// in several record lengths, with 02 and 04 records, S2 and S3 records: the
// same dump as the raw bytes.
TEST_F(AddressedTest, RecordFilesOfTheToolsConvertAsTheirRawBytes) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    WADRIX_SKIP_OR_FAIL("srec_cat (package srecord) is not installed");
  }
  Link("app.elf", "--64", "-m elf_x86_64", 0x08000000, 0x08010000);
  ASSERT_TRUE(Shell("objcopy -O binary app.elf image.bin"));
  Remember(dir_ / "image.bin");
  const std::string high[] = {
      "objcopy -O ihex app.elf f.hex",
      "objcopy -O ihex --srec-len=7 app.elf f.hex",
      "objcopy -O srec app.elf f.srec",
      "objcopy -O srec --srec-len=5 --srec-forceS3 app.elf f.srec",
      "objcopy -O ihex app.elf in.hex && srec_cat in.hex -intel -o f.hex -intel "
      "-Output_Block_Size=255",
      "objcopy -O srec app.elf in.srec && srec_cat in.srec -o f.srec -motorola "
      "-address-length=3 -Output_Block_Size=3",
  };
  for (const std::string& command : high) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(Shell("rm -f f.hex f.srec && " + command));
    const std::string file = command.find("f.hex") != std::string::npos ? "f.hex" : "f.srec";
    ExpectSameDump({"--flash-size=128K", "--fill=0", "--base=0x08000000", "--add=" + file, "e.ik"},
                   {"--flash-size=128K", "--fill=0", "--add=image.bin@0", "raw.ik"});
  }
  // Below 1 MiB srec_cat writes 02 (segment) records with -address-length=3.
  ASSERT_TRUE(
      Shell("srec_cat image.bin -binary -offset 0x8000 -o low.hex -intel "
            "-address-length=3 && grep -q '^:02000002' low.hex"));
  ExpectSameDump({"--flash-size=128K", "--fill=0", "--base=0x8000", "--add=low.hex", "e.ik"},
                 {"--flash-size=128K", "--fill=0", "--add=image.bin@0", "raw.ik"});
}

// The dump of a flash of `image`'s bytes: with a fill byte (already in
// `image`) every word, without one the words that `given` marks whole.
std::string DumpOf(const std::string& image, const std::vector<bool>& given, bool fill) {
  std::string dump;
  for (size_t at = 0; at + 4 <= image.size(); at += 4) {
    if (!fill && !(given[at] && given[at + 1] && given[at + 2] && given[at + 3])) continue;
    uint32_t word = 0;
    for (size_t i = 4; i-- > 0;) word = word << 8 | static_cast<uint8_t>(image[at + i]);
    char line[32];
    std::snprintf(line, sizeof line, "@%zx %08x\r\n", at / 4, static_cast<unsigned>(word));
    dump += line;
  }
  return dump;
}

// Any layout, written as Intel HEX and as S-record by the tests' own writer
// in any style (record lengths, base records, case, line ends, blank lines,
// records shuffled), converts to the dump of the same bytes placed raw: with
// a fill byte, segments at any byte; without, in whole words.
TEST_F(AddressedTest, RandomLayoutsAsRecordsConvertAsTheRawLayout) {
  std::mt19937 random(7);
  for (unsigned round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool fill = round % 2 == 0;
    const uint64_t base = round % 3 == 0 ? 0x08000000 : 0x1230 * round;
    const uint64_t flash = 4096;
    std::string image(flash, '\xa5');  // the flash, the fill byte where no segment is
    std::vector<bool> given(flash, false);
    std::vector<Segment> segments;
    for (uint64_t at = random() % 64; at < flash - 64; at += 1 + random() % 400) {
      uint64_t length = 1 + random() % 300;
      if (!fill) {
        at = (at + 3) / 4 * 4;
        length = (length + 3) / 4 * 4;
      }
      length = std::min(length, flash - at);
      const std::string bytes = RandomBytes(length, round * 100 + static_cast<unsigned>(at));
      image.replace(at, length, bytes);
      std::fill(given.begin() + static_cast<ptrdiff_t>(at),
                given.begin() + static_cast<ptrdiff_t>(at + length), true);
      segments.push_back({base + at, bytes});
      at += length;
    }
    RecordStyle style;
    style.record_length = 1 + random() % 40;
    style.line_end = round % 4 < 2 ? LineEnd::kCrLf : LineEnd::kLf;
    style.digit_case = round % 5 == 0 ? DigitCase::kLower : DigitCase::kUpper;
    style.order = round % 3 == 1 ? RecordOrder::kShuffled : RecordOrder::kAscending;
    style.blank_lines = round % 7;
    style.seed = round;
    style.hex_base = base < 0x10000 ? HexBase::kSegment : HexBase::kLinear;
    style.srec_address = round % 2 == 1 ? SrecAddress::kS3 : SrecAddress::kSmallest;
    WriteFile(dir_ / "l.hex", WriteIntelHex(segments, style));
    WriteFile(dir_ / "l.srec", WriteSrecord(segments, style));
    std::vector<std::string> args = {"--flash-size=4096", "--base=" + std::to_string(base)};
    if (fill) args.push_back("--fill=0xa5");
    for (const char* file : {"l.hex", "l.srec"}) {
      SCOPED_TRACE(file);
      std::vector<std::string> these = args;
      these.push_back(std::string("--add=") + file);
      these.push_back("e.ik");
      const ProgramRun run = Run(these);
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(SameDump(ReadFile(dir_ / "e.ik"), DumpOf(image, given, fill)));
    }
  }
}

// A piece longer than the windows the flash is assembled in, beginning
// inside a word, goes on where the window before left it: as Intel HEX, as
// S-record and as an ELF segment.
TEST_F(AddressedTest, PiecesLongerThanAWindowConvertWhole) {
  const std::string big = RandomBytes(200003, 9);
  Input("big.bin", big);
  std::string flat(256 << 10, '\x5a');
  flat.replace(1, big.size(), big);
  Input("flat.bin", flat);
  Input("big.hex", WriteIntelHex({{0x08000001, big}}, RecordStyle{}));
  Input("big.srec", WriteSrecord({{0x08000001, big}}, RecordStyle{}));
  WriteFile(dir_ / "big.s", ".section .text\n.incbin \"big.bin\"\n");
  WriteFile(dir_ / "big.ld",
            "PHDRS { text PT_LOAD; }\nSECTIONS { .text 0x08000001 : { *(.text) } :text\n"
            "/DISCARD/ : { *(.note*) } }\n");
  ASSERT_TRUE(Shell("as --64 big.s -o big.o && ld -m elf_x86_64 -T big.ld big.o -o big.elf"));
  Remember(dir_ / "big.elf");
  ASSERT_EQ(LowestLoadAddress("big.elf"), 0x08000001u);
  for (const char* file : {"big.hex", "big.srec", "big.elf"}) {
    SCOPED_TRACE(file);
    ExpectSameDump({"--flash-size=256K", "--fill=0x5a", "--base=0x08000000",
                    std::string("--add=") + file, "e.ik"},
                   {"--flash-size=256K", "--fill=0x5a", "--add=flat.bin@0", "raw.ik"});
  }
}

// Pieces of one file or of two may give different bytes of one word; the
// flash without a size ends at the highest byte placed, in whole words.
TEST_F(AddressedTest, PiecesShareWordsButNotBytes) {
  Input("lo.hex", HexRecord(0, 0x10, {1, 2}) + "\n" + HexRecord(0, 0x15, {6, 7, 8}) + "\n" +
                      HexRecord(1, 0, {}) + "\n");
  Input("hi.srec", SrecRecord(1, 0x12, {3, 4, 5}) + "\n");
  EXPECT_RUN(Run({"--add=lo.hex", "--add=hi.srec", "out.ik"}), 0,
             Report(24, 0, 0, 0, 0) +
                 "Placed     = lo.hex, Intel HEX, 2 pieces, 5 bytes, 0x10 to 0x17\n"
                 "Placed     = hi.srec, S-record, 1 piece, 3 bytes, 0x12 to 0x14\n" +
                 kConverted);
  EXPECT_TRUE(FileHolds(dir_ / "out.ik", "@4 04030201\r\n@5 08070605\r\n"));
  // A file of no data records places nothing, and says so.
  Input("none.hex", ":00000001FF\n");
  EXPECT_RUN(
      Run({"--flash-size=8", "--add=none.hex", "out.ik"}), 0,
      Report(8, 0, 0, 0, 0) + "Placed     = none.hex, Intel HEX, 0 pieces, 0 bytes\n" + kConverted);
  EXPECT_TRUE(FileHolds(dir_ / "out.ik", ""));
}

std::vector<Malformed> AddressedTest::MakeMalformedFiles() {
  const std::string end = HexRecord(1, 0, {}) + "\n";
  std::string checksum = HexRecord(0, 0, {1, 2, 3, 4});
  checksum.replace(checksum.size() - 2, 2, "F1");
  Link("app.elf", "--64", "-m elf_x86_64", 0x08000000, 0x08010000);
  const std::string elf = ReadFile(dir_ / "app.elf");
  std::string wrong_class = elf;
  wrong_class[4] = 3;
  std::string wrong_order = elf;
  wrong_order[5] = 0;
  std::vector<Malformed> cases = {
      {"sum.hex", "\n" + checksum + "\n" + end,
       "sum.hex line 2: checksum f1, the record sums to 0e, which needs checksum f2"},
      {"cut.hex", HexRecord(0, 0, {1, 2, 3, 4}) + "\n",
       "cut.hex line 1: the file ends without its end-of-file record (01): it is cut off"},
      {"after.hex", end + HexRecord(0, 0, {1, 2, 3, 4}) + "\n",
       "after.hex line 2: a record after the end record on line 1"},
      {"digit.hex", ":04000000010203G4F2\n" + end,
       "digit.hex line 1: column 16: \"G\" is not a hex digit"},
      {"type.hex", HexRecord(6, 0, {}) + "\n" + end,
       "type.hex line 1: record type 06 is none of 00 to 05"},
      {"text.hex", HexRecord(0, 0, {1, 2, 3, 4}) + "\nhello\n" + end,
       "text.hex line 2: \"hello\" is no record: a record begins with ':'"},
      {"count.srec", SrecRecord(1, 0, {1, 2}) + "\n" + SrecRecord(5, 2, {}) + "\n",
       "count.srec line 2: the count record gives 2 data records, 1 came before it"},
      {"length.srec", "S10600000102F7\n",
       "length.srec line 1: byte count 06 (6), the record holds 5 bytes after it"},
      {"class.elf", wrong_class,
       "class.elf offset 0x4: class 3 is neither 1 (32-bit) nor 2 (64-bit)"},
      {"order.elf", wrong_order,
       "order.elf offset 0x5: byte order 0 is neither 1 (little-endian) nor 2 (big-endian)"},
  };
  for (const Malformed& c : cases) Input(c.name, c.bytes);
  return cases;
}

// Malformed files: status 10, one line naming the file and the line or byte
// offset, the output untouched.
TEST_F(AddressedTest, RefusesMalformedFiles) {
  for (const Malformed& c : MakeMalformedFiles()) {
    SCOPED_TRACE(c.name);
    ExpectRefused({"--fill=0", "--add=" + std::string(c.name), "OUT"}, 10, "Error - " + c.line);
  }
  Input("raw.bin", RandomBytes(16, 3));
  ExpectRefused({"--add=raw.bin", "OUT"}, 5,
                "Error - raw.bin: not an ELF, Intel HEX or S-record file; a raw binary needs "
                "@ADDRESS (--add=FILE@ADDRESS)");
}

// Each file is judged for its format before the layout (here a flash of no
// whole words), and in command-line order (before a later malformed file).
TEST_F(AddressedTest, ReportsAMalformedFileBeforeAnyLayoutError) {
  for (const Malformed& c : MakeMalformedFiles()) {
    SCOPED_TRACE(c.name);
    EXPECT_RUN(Run({"--flash-size=6", "--add=" + std::string(c.name), "--add=cut.hex", "new.ik"}),
               10, "Error - " + c.line + "\n");
    EXPECT_FALSE(Exists(dir_ / "new.ik"));
  }
}

// A byte given twice (in one file, by two, by a raw file), a word covered
// only partly without --fill, bytes below the base or past the flash: status
// 5, naming the places, the output untouched.
TEST_F(AddressedTest, RefusesOverlapsAndBytesOutsideTheFlash) {
  const std::string end = HexRecord(1, 0, {}) + "\n";
  Input("a.hex", HexRecord(0, 0x10, {1, 2, 3, 4}) + "\n" + end);
  Input("b.hex", HexRecord(4, 0, {0, 0}) + "\n" + HexRecord(0, 0x12, {5}) + "\n" + end);
  Input("twice.hex", HexRecord(0, 0x10, {1, 2, 3, 4}) + "\n" + HexRecord(0, 0x8, {9, 9}) + "\n" +
                         HexRecord(0, 0x13, {5}) + "\n" + end);
  Input("c.hex", HexRecord(0, 0x110, {1, 2, 3, 4, 5, 6, 7, 8}) + "\n" + end);
  Input("part.srec", SrecRecord(1, 0x10, {1, 2, 3}) + "\n");
  Input("w16.bin", RandomBytes(16, 4));
  Link("app.elf", "--64", "-m elf_x86_64", 0x08000000, 0x08010000);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--add=a.hex", "--add=b.hex", "OUT"},
       "a.hex line 1 and b.hex line 2 both give flash byte 0x12"},
      {{"--add=twice.hex", "OUT"},
       "twice.hex line 1 and twice.hex line 3 both give flash byte 0x13"},
      {{"--add=w16.bin@0x10", "--add=b.hex", "OUT"},
       "w16.bin and b.hex line 2 both give flash byte 0x12"},
      {{"--add=part.srec", "OUT"},
       "part.srec line 1: the 4-byte word at flash byte 0x10 is covered only partly; --fill "
       "completes it"},
      {{"--base=0x08000000", "--add=app.elf", "OUT"},
       "app.elf segment 2: the 4-byte word at flash byte 0x78 is covered only partly; --fill "
       "completes it"},
      {{"--base=0x11", "--add=a.hex", "OUT"}, "a.hex line 1: address 0x10 lies below --base 0x11"},
      {{"--flash-size=20", "--fill=0", "--base=0x100", "--add=c.hex", "OUT"},
       "c.hex line 1: address 0x114 lies past the flash of 20 bytes from --base 0x100"},
      {{"--flash-size=16", "--fill=0", "--add=a.hex", "OUT"},
       "a.hex line 1: address 0x10 lies past the flash of 16 bytes from --base 0x0"},
      {{"--flash-size=64K", "--fill=0", "--base=0x08000000", "--add=app.elf", "OUT"},
       "app.elf segment 1: address 0x8010000 lies past the flash of 65536 bytes from --base "
       "0x8000000"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    ExpectRefused(args, 5, "Error - " + line);
  }
}

// The README's example: a boot loader as Intel HEX and an application as
// ELF in a 32 MiB flash at an execute-in-place base, against the same bytes
// placed raw.
TEST_F(AddressedTest, ConvertsTheReadmeExample) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    WADRIX_SKIP_OR_FAIL("srec_cat (package srecord) is not installed");
  }
  Input("boot.bin", RandomBytes(16384, 5));
  ASSERT_TRUE(Shell("srec_cat boot.bin -binary -offset 0x08000000 -o boot.hex -intel"));
  Remember(dir_ / "boot.hex");
  Link("app.elf", "--64", "-m elf_x86_64", 0x08004000, 0x08010000);
  ASSERT_TRUE(Shell("objcopy -O binary --gap-fill=0xff app.elf app.bin"));
  Remember(dir_ / "app.bin");
  const std::string report =
      Report(32 << 20, 0, 0, 0, 0) +
      "Placed     = boot.hex, Intel HEX, 1 piece, 16384 bytes, 0x0 to 0x3fff\n"
      "Placed     = app.elf, ELF, 3 pieces, " +
      std::to_string(kText.size() + kData.size() + kRodata.size()) +
      " bytes, 0x4000 to 0x10024\nFill       = 0xff\n" + kConverted;
  const std::vector<std::string> args = {"--flash-size=32M", "--fill=0xFF",   "--base=0x08000000",
                                         "--add=boot.hex",   "--add=app.elf", "flash.ik"};
  EXPECT_RUN(Run(args), 0, report);
  // The README shows this run and its report as they are.
  std::string shown = "$ Wadrix";
  for (const std::string& arg : args) shown += " " + arg;
  EXPECT_NE(ReadFile(WADRIX_SOURCE_DIR "/README.md").find(shown + "\n" + kBanner + report),
            std::string::npos);
  ASSERT_EQ(
      Run({"--flash-size=32M", "--fill=0xFF", "--add=boot.bin@0", "--add=app.bin@0x4000", "raw.ik"})
          .status,
      0);
  EXPECT_TRUE(Shell("cmp flash.ik raw.ik"));
}

}  // namespace
}  // namespace wadrix_test
