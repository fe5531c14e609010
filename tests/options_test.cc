// Runs of the built program with options: how they are spelled and refused,
// --help and --version, every layout of the flash checked against a dump
// built here byte by byte, each refusal of a layout or an added file with
// its message and the output left alone, and the examples the README shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"

namespace wadrix_test {
namespace {

constexpr char kSizeSyntax[] =
    "a decimal or 0x hex number, optionally followed by K, M, G, KiB, MiB or GiB";
constexpr char kByteSyntax[] = "a byte, 0 to 255, decimal or 0x hex";
constexpr char kOptionNames[] =
    "the options are --flash-size, --image-size, --at, --add, --base, --fill, --word-bytes, "
    "--byte-order, --lanes, --lane-bytes, --to-binary, --help and --version";
constexpr char kOldContents[] = "old contents of the output\n";

// A file placed in the flash: `length` bytes of `file` from `file_offset`, at
// byte `address`.
struct Piece {
  std::string file;
  uint64_t file_offset;
  uint64_t length;
  uint64_t address;
};

void AppendDumpLine(uint64_t word_address, uint32_t word, std::string& dump) {
  char line[32];
  const int length =
      std::snprintf(line, sizeof line, "@%" PRIx64 " %08" PRIx32 "\r\n", word_address, word);
  dump.append(line, static_cast<size_t>(length));
}

// The dump of a flash of `flash_size` bytes holding `pieces`: with a fill
// byte every word of the flash, the bytes no file holds being that byte;
// without one only the words the files hold.
std::string ExpectedDump(uint64_t flash_size, const std::vector<Piece>& pieces,
                         std::optional<uint8_t> fill,
                         const std::map<std::string, std::string>& files) {
  std::string dump;
  if (fill) {
    std::string flash(flash_size, static_cast<char>(*fill));
    for (const Piece& piece : pieces) {
      flash.replace(piece.address, piece.length, files.at(piece.file), piece.file_offset,
                    piece.length);
    }
    dump.reserve(flash_size / 4 * 18);
    for (uint64_t at = 0; at + 4 <= flash_size; at += 4) {
      uint32_t word = 0;
      for (int i = 3; i >= 0; --i)
        word = word << 8 | static_cast<uint8_t>(flash[at + static_cast<uint64_t>(i)]);
      AppendDumpLine(at / 4, word, dump);
    }
    return dump;
  }
  std::map<uint64_t, uint32_t> words;  // word address -> word, for the words files hold
  for (const Piece& piece : pieces) {
    const std::string& bytes = files.at(piece.file);
    for (uint64_t i = 0; i < piece.length; ++i) {
      const uint64_t at = piece.address + i;
      const auto byte = static_cast<uint8_t>(bytes[piece.file_offset + i]);
      words[at / 4] |= uint32_t{byte} << (8 * (at % 4));
    }
  }
  for (const auto& [address, word] : words) AppendDumpLine(address, word, dump);
  return dump;
}

// A run with options as a user writes it, and what it must do: the flash's
// size and fill byte, where the input's top `image` bytes land and where each
// added file does. The report and the dump follow from these.
struct Layout {
  std::vector<std::vector<std::string>> spellings;  // each gives the same run; output out.ik
  int64_t flash;
  std::optional<uint8_t> fill;
  std::string input;
  int64_t image;
  uint64_t input_address;
  std::vector<std::pair<std::string, uint64_t>> added = {};  // name and byte address
};

// The command line as a shell would show it, each argument in brackets.
std::string Command(const std::vector<std::string>& args) {
  std::string command = "Wadrix";
  for (const std::string& arg : args) command.append(" [").append(arg).append("]");
  return command;
}

// The refusal of a command line: the message line before the usage text.
std::string Refused(const std::string& line) {
  return "Error - " + line + "\n" + kUsage + kUsageOptions;
}

class WholeFlashTest : public CliTest {
 protected:
  void SetUp() override {
    // Files of whole words, files that end in part of a word, and names
    // that look like options.
    const std::pair<const char*, size_t> sizes[] = {
        {"w16.bin", 16}, {"w8.bin", 8}, {"a.bin", 8},  {"b.bin", 16},    {"c.bin", 48},
        {"p10.bin", 10}, {"p5.bin", 5}, {"p7.bin", 7}, {"empty.bin", 0}, {"x@y.bin", 12},
        {"--at=4", 8},   {"--", 8},     {"-", 8},      {"-4", 8},        {"--5", 8},
    };
    unsigned seed = 100;
    for (const auto& [name, size] : sizes) AddInput(name, RandomBytes(size, seed++));
  }

  void AddInput(const std::string& name, const std::string& bytes) {
    Input(name, bytes);
    files_[name] = bytes;
  }

  // Runs the program in the test's folder, where the names above are.
  ProgramRun Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.working_folder = dir_.path();
    return RunProgram(args, options);
  }

  // The report the run prints before "Converting...".
  std::string ExpectedReport(const Layout& c) const {
    const auto size = static_cast<int64_t>(files_.at(c.input).size());
    std::string report =
        Report(c.flash, c.image, size, static_cast<int64_t>(c.input_address / 4), size - c.image);
    for (const auto& [name, address] : c.added) {
      report += "Added      = " + name + ", FileSize " + std::to_string(files_.at(name).size()) +
                ", Offset " + std::to_string(address / 4) + "\n";
    }
    if (c.fill) {
      char line[32];
      std::snprintf(line, sizeof line, "Fill       = 0x%02x\n", static_cast<unsigned>(*c.fill));
      report += line;
    }
    return report;
  }

  std::string ExpectedDumpOf(const Layout& c) const {
    const auto size = static_cast<uint64_t>(files_.at(c.input).size());
    const auto image = static_cast<uint64_t>(c.image);
    std::vector<Piece> pieces = {{c.input, size - image, image, c.input_address}};
    for (const auto& [name, address] : c.added) {
      pieces.push_back({name, 0, files_.at(name).size(), address});
    }
    return ExpectedDump(static_cast<uint64_t>(c.flash), pieces, c.fill, files_);
  }

  void ExpectConverts(const Layout& c) {
    for (const std::vector<std::string>& args : c.spellings) {
      SCOPED_TRACE(Command(args));
      WriteFile(dir_ / "out.ik", kOldContents);
      EXPECT_RUN(Run(args), 0, ExpectedReport(c) + kConverted);
      EXPECT_TRUE(SameDump(ReadFile(dir_ / "out.ik"), ExpectedDumpOf(c)));
    }
  }

  // Runs a command line that must be refused before the output is touched:
  // once where the output does not exist, which must stay so, and once
  // where it does, which must keep its contents. "OUT" stands for the output.
  void ExpectLeavesOutputAlone(std::vector<std::string> args, int status,
                               const std::string& after_banner) {
    for (const char* output : {"new.ik", "old.ik"}) {
      SCOPED_TRACE(output);
      const bool exists = std::string(output) == "old.ik";
      if (exists) WriteFile(dir_ / output, kOldContents);
      for (std::string& arg : args) {
        if (arg == "OUT" || arg == "new.ik") arg = output;
      }
      EXPECT_RUN(Run(args), status, after_banner);
      if (exists) {
        EXPECT_TRUE(FileHolds(dir_ / output, kOldContents));
      } else {
        EXPECT_FALSE(Exists(dir_ / output)) << output << " was created";
      }
    }
  }

  // Runs each command line of a table that the layout refuses with status 5
  // and its one line.
  void ExpectLayoutRefused(
      const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
    for (const auto& [args, line] : cases) {
      SCOPED_TRACE(Command(args));
      ExpectLeavesOutputAlone(args, 5, line + "\n");
    }
  }

  std::map<std::string, std::string> files_;
};

TEST_F(WholeFlashTest, AcceptsEachSpellingOfTheOptions) {
  const Layout cases[] = {
      {{{"--fill=0xFF", "p10.bin", "out.ik"},
        {"--fill", "0xFF", "p10.bin", "out.ik"},
        {"--fill=255", "p10.bin", "out.ik"},
        {"p10.bin", "--fill=0Xff", "out.ik"},
        {"p10.bin", "out.ik", "--fill", "0xff"}},
       12,
       0xff,
       "p10.bin",
       10,
       0},
      {{{"--flash-size=32M", "w8.bin", "out.ik"},
        {"--flash-size", "0x2000000", "w8.bin", "out.ik"},
        {"--flash-size=32MiB", "w8.bin", "out.ik"},
        {"--flash-size=32768K", "w8.bin", "out.ik"},
        {"--flash-size=0x8000KiB", "w8.bin", "out.ik"},
        {"w8.bin", "--flash-size=33554432", "out.ik"},
        {"w8.bin", "out.ik", "--flash-size", "0X2000000"}},
       32 << 20,
       std::nullopt,
       "w8.bin",
       8,
       (32 << 20) - 8},
      {{{"--flash-size=4G", "w8.bin", "out.ik"},
        {"--flash-size=4GiB", "w8.bin", "out.ik"},
        {"--flash-size=0x100000000", "w8.bin", "out.ik"}},
       int64_t{4} << 30,
       std::nullopt,
       "w8.bin",
       8,
       (uint64_t{4} << 30) - 8},
      {{{"--at=4", "--flash-size=64", "--image-size=8", "w16.bin", "out.ik"},
        {"--at", "0x4", "--flash-size", "64", "--image-size", "8", "w16.bin", "out.ik"},
        {"w16.bin", "--image-size=8", "out.ik", "--at=4", "--flash-size=0x40"}},
       64,
       std::nullopt,
       "w16.bin",
       8,
       4},
      {{{"--flash-size=64", "--add=a.bin@32", "--add", "x@y.bin@0x10", "w16.bin", "out.ik"},
        {"w16.bin", "--add", "a.bin@0x20", "out.ik", "--add=x@y.bin@16", "--flash-size=64"}},
       64,
       std::nullopt,
       "w16.bin",
       16,
       48,
       {{"a.bin", 32}, {"x@y.bin", 16}}},
      // -- ends the options: what follows it is positional, whatever it looks like.
      {{{"--fill=1", "--", "--at=4", "out.ik"}}, 8, 1, "--at=4", 8, 0},
      {{{"--at=0", "--", "--", "out.ik"}}, 8, std::nullopt, "--", 8, 0},
      // -, -4 and --5 are not options.
      {{{"--fill=2", "-", "out.ik"}}, 8, 2, "-", 8, 0},
      {{{"--fill=3", "-4", "out.ik"}}, 8, 3, "-4", 8, 0},
      {{{"--fill=4", "--5", "out.ik"}, {"--5", "out.ik", "--fill=4"}}, 8, 4, "--5", 8, 0},
  };
  for (const Layout& c : cases) ExpectConverts(c);
}

TEST_F(WholeFlashTest, RefusesAMalformedCommandLineBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the message before the usage text
  };
  const std::string flash_syntax = ": the value must be " + std::string(kSizeSyntax);
  const std::string past_64_bits = " is past 64 bits (at most 18446744073709551615)";
  const Case cases[] = {
      {{"--bogus", "w16.bin", "new.ik"}, "unknown option --bogus; " + std::string(kOptionNames)},
      {{"w16.bin", "new.ik", "--flash_size=64"},
       "unknown option --flash_size; " + std::string(kOptionNames)},
      {{"--Fill=1", "w16.bin", "new.ik"}, "unknown option --Fill; " + std::string(kOptionNames)},
      // The first fault is the one told.
      {{"--bogus=3", "--fill=300", "w16.bin", "new.ik"},
       "unknown option --bogus; " + std::string(kOptionNames)},
      {{"w16.bin", "new.ik", "--fill"}, "--fill needs a value"},
      {{"w16.bin", "new.ik", "--flash-size"}, "--flash-size needs a value"},
      {{"w16.bin", "new.ik", "--add"}, "--add needs a value"},
      {{"--flash-size=-64", "w16.bin", "new.ik"}, "--flash-size=-64" + flash_syntax},
      {{"--flash-size=+64", "w16.bin", "new.ik"}, "--flash-size=+64" + flash_syntax},
      {{"--flash-size= 64", "w16.bin", "new.ik"}, "--flash-size= 64" + flash_syntax},
      {{"--flash-size=64 ", "w16.bin", "new.ik"}, "--flash-size=64 " + flash_syntax},
      {{"--flash-size=", "w16.bin", "new.ik"}, "--flash-size=" + flash_syntax},
      {{"--flash-size=1.5M", "w16.bin", "new.ik"}, "--flash-size=1.5M" + flash_syntax},
      {{"--flash-size=0x", "w16.bin", "new.ik"}, "--flash-size=0x" + flash_syntax},
      {{"--flash-size=1k", "w16.bin", "new.ik"}, "--flash-size=1k" + flash_syntax},
      {{"--flash-size=1KB", "w16.bin", "new.ik"}, "--flash-size=1KB" + flash_syntax},
      // A number as written whose value passes 64 bits is told so.
      {{"--flash-size=18446744073709551616", "w16.bin", "new.ik"},
       "--flash-size=18446744073709551616: the value" + past_64_bits},
      {{"--flash-size=99999999999999999999", "w16.bin", "new.ik"},
       "--flash-size=99999999999999999999: the value" + past_64_bits},
      {{"--flash-size=17179869184G", "w16.bin", "new.ik"},
       "--flash-size=17179869184G: the value" + past_64_bits},
      {{"--at", "0x10000000000000000", "w16.bin", "new.ik"},
       "--at 0x10000000000000000: the value" + past_64_bits},
      {{"--add=a.bin@18446744073709551616", "w16.bin", "new.ik"},
       "--add=a.bin@18446744073709551616: ADDRESS" + past_64_bits},
      {{"--add=a.bin@0x1000000000000000K", "w16.bin", "new.ik"},
       "--add=a.bin@0x1000000000000000K: ADDRESS" + past_64_bits},
      // Too many digits and a suffix that is none is not a number at all.
      {{"--flash-size=99999999999999999999B", "w16.bin", "new.ik"},
       "--flash-size=99999999999999999999B" + flash_syntax},
      {{"--image-size", "", "w16.bin", "new.ik"}, "--image-size " + flash_syntax},
      {{"--at", "w16.bin", "new.ik"}, "--at w16.bin" + flash_syntax},
      {{"--fill=256", "w16.bin", "new.ik"},
       "--fill=256: the value must be " + std::string(kByteSyntax)},
      {{"--fill", "0x1FF", "w16.bin", "new.ik"},
       "--fill 0x1FF: the value must be " + std::string(kByteSyntax)},
      {{"--fill=-1", "w16.bin", "new.ik"},
       "--fill=-1: the value must be " + std::string(kByteSyntax)},
      {{"--fill=1K", "w16.bin", "new.ik"},
       "--fill=1K: the value must be " + std::string(kByteSyntax)},
      {{"--fill=1", "w16.bin", "new.ik", "--fill=1"}, "--fill is given twice"},
      {{"--at=0", "--at=0", "w16.bin", "new.ik"}, "--at is given twice"},
      {{"--flash-size=64", "w16.bin", "new.ik", "--flash-size", "64"},
       "--flash-size is given twice"},
      {{"--image-size=8", "--image-size=8", "w16.bin", "new.ik"}, "--image-size is given twice"},
      {{"--help", "--help"}, "--help is given twice"},
      {{"--version", "--version"}, "--version is given twice"},
      {{"--flash-size=64", "w16.bin", "new.ik", "64", "8"},
       "FlashSize is given both as an argument and as --flash-size"},
      {{"w16.bin", "new.ik", "64", "8", "--image-size=8"},
       "ImageSize is given both as an argument and as --image-size"},
      {{"--add=", "w16.bin", "new.ik"}, "--add=: the value must be FILE@ADDRESS"},
      {{"--add=@16", "w16.bin", "new.ik"}, "--add=@16: the value must be FILE@ADDRESS"},
      {{"--add=a.bin@", "w16.bin", "new.ik"},
       "--add=a.bin@: ADDRESS must be " + std::string(kSizeSyntax)},
      {{"--add=a.bin@-4", "w16.bin", "new.ik"},
       "--add=a.bin@-4: ADDRESS must be " + std::string(kSizeSyntax)},
      {{"--help=x"}, "--help takes no value"},
      {{"--version=1.0", "w16.bin", "new.ik"}, "--version takes no value"},
      // A fault in the command line comes before --help.
      {{"--help", "--bogus"}, "unknown option --bogus; " + std::string(kOptionNames)},
      // Options do not change the count of positional arguments; the first
      // one too many is named, or what is missing.
      {{"--fill=1", "w16.bin"}, "<output_file> is missing; see Wadrix --help"},
      {{"--fill=1"}, "<input_file> and <output_file> are missing; see Wadrix --help"},
      {{"--to-binary", "w16.bin"}, "<output_file> is missing; see Wadrix --help"},
      {{"--to-binary"}, "<dump_file> and <output_file> are missing; see Wadrix --help"},
      {{"--fill=1", "w16.bin", "new.ik", "64"}, "64: unexpected argument; see Wadrix --help"},
      {{"--flash-size=32", "w16.bin", "new.ik", "MiB"},
       "MiB: unexpected argument; see Wadrix --help"},
      {{"--fill=1", "--", "w16.bin", "new.ik", "--at=4"},
       "--at=4: unexpected argument; see Wadrix --help"},
      {{"--fill=1", "w16.bin", "new.ik", "64", "8", "x"},
       "x: unexpected argument; see Wadrix --help"},
      {{"--to-binary", "w16.bin", "new.ik", "64", "8"},
       "64: unexpected argument; see Wadrix --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Command(c.args));
    ExpectLeavesOutputAlone(c.args, 1, Refused(c.line));
  }
}

TEST_F(WholeFlashTest, PrintsHelpAndVersion) {
  const std::string help = std::string(kUsage) + "\n" +
                           "Options:\n"
                           "  --flash-size=SIZE     size of the flash in bytes, in place of "
                           "FlashSize\n"
                           "  --image-size=SIZE     convert the last SIZE bytes of the input, in "
                           "place of ImageSize\n"
                           "  --at=ADDRESS          byte address where the input's converted "
                           "bytes begin\n"
                           "                        (without it they end at the top of the "
                           "flash)\n"
                           "  --add=FILE@ADDRESS    also place the whole of FILE from byte "
                           "ADDRESS; may be repeated\n"
                           "  --add=FILE            also place an ELF, Intel HEX or S-record "
                           "FILE at the addresses\n"
                           "                        it gives (less --base); may be repeated\n"
                           "  --base=ADDRESS        the address of flash byte 0 in those files "
                           "(default 0)\n"
                           "  --fill=BYTE           cover the whole flash: words no file holds, "
                           "and the last\n"
                           "                        1 to 3 bytes of a file, are BYTE\n"
                           "  --word-bytes=W        each line's word has W bytes: 1, 2, 4 (the "
                           "default), 8 or 16;\n"
                           "                        addresses count W-byte words\n"
                           "  --byte-order=ORDER    little (the default: the first byte is the "
                           "least significant)\n"
                           "                        or big\n"
                           "  --lanes=N             the flash is N parts side by side (2, 4 or 8), "
                           "each dumped to\n"
                           "                        the output name with its one %d replaced by "
                           "the part's number\n"
                           "  --lane-bytes=K        with --lanes: the flash's K-byte groups (1, 2, "
                           "4 or 8; default 1)\n"
                           "                        go to the parts in turn\n"
                           "  --to-binary           read a dump (or any 32-bit $readmemh file) "
                           "back to its bytes:\n"
                           "                        Wadrix --to-binary [options] <dump_file> "
                           "<output_file>\n"
                           "  --help                print this text\n"
                           "  --version             print the version\n"
                           "SIZE and ADDRESS are decimal, or hexadecimal after 0x, optionally "
                           "followed by\n"
                           "K, M, G, KiB, MiB or GiB (1024, 1024^2, 1024^3); BYTE is 0 to 255, "
                           "decimal or 0x hex.\n";
  // The version is the one the build and the packages carry.
  const std::string cmake = ReadFile(WADRIX_SOURCE_DIR "/CMakeLists.txt");
  const std::string key = "project(Wadrix VERSION ";
  const size_t at = cmake.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string version =
      cmake.substr(at + key.size(), cmake.find(' ', at + key.size()) - at - key.size());
  ASSERT_FALSE(version.empty());

  EXPECT_RUN(Run({"--help"}), 0, help);
  EXPECT_RUN(Run({"--version"}), 0, "Wadrix " + version + "\n");
  // With other arguments, they only print: no file is read or written.
  ExpectLeavesOutputAlone({"--help", "w16.bin", "new.ik", "--fill=1"}, 0, help);
  ExpectLeavesOutputAlone({"missing.bin", "new.ik", "--version"}, 0, "Wadrix " + version + "\n");
}

TEST_F(WholeFlashTest, LaysOutTheFlash) {
  const Layout cases[] = {
      // The input's last word is the flash's last word.
      {{{"--flash-size=64", "w16.bin", "out.ik"}}, 64, std::nullopt, "w16.bin", 16, 48},
      {{{"--flash-size=64", "--fill=0xA5", "w16.bin", "out.ik"}}, 64, 0xa5, "w16.bin", 16, 48},
      {{{"--flash-size=64", "--fill=0", "p10.bin", "out.ik"}}, 64, 0, "p10.bin", 10, 52},
      {{{"--flash-size=64", "--image-size=8", "w16.bin", "out.ik"}},
       64,
       std::nullopt,
       "w16.bin",
       8,
       56},
      {{{"--flash-size=64", "--image-size=0", "w16.bin", "out.ik"}},
       64,
       std::nullopt,
       "w16.bin",
       0,
       64},
      {{{"--flash-size=64", "--image-size=5", "--fill=0x77", "p10.bin", "out.ik"}},
       64,
       0x77,
       "p10.bin",
       5,
       56},
      // --at places it anywhere.
      {{{"--at=8", "--flash-size=64", "w16.bin", "out.ik"}}, 64, std::nullopt, "w16.bin", 16, 8},
      {{{"--at=0x10", "--flash-size=64", "--fill=0x5a", "p10.bin", "out.ik"}},
       64,
       0x5a,
       "p10.bin",
       10,
       16},
      {{{"--at=48", "--flash-size=64", "w16.bin", "out.ik"}}, 64, std::nullopt, "w16.bin", 16, 48},
      {{{"--at=4", "--image-size=6", "--fill=0x11", "p10.bin", "out.ik"}},
       12,
       0x11,
       "p10.bin",
       6,
       4},
      // Added files, in any address order, beside the input.
      {{{"--flash-size=64", "--at=0", "w16.bin", "out.ik", "--add=a.bin@32", "--add=b.bin@0x30"}},
       64,
       std::nullopt,
       "w16.bin",
       16,
       0,
       {{"a.bin", 32}, {"b.bin", 48}}},
      {{{"--flash-size=64", "--fill=0xEE", "p10.bin", "out.ik", "--add=p7.bin@20", "--add=p5.bin@0",
         "--add=a.bin@8"}},
       64,
       0xee,
       "p10.bin",
       10,
       52,
       {{"p7.bin", 20}, {"p5.bin", 0}, {"a.bin", 8}}},
      {{{"--flash-size=64", "--fill=1", "w8.bin", "out.ik", "--add=w8.bin@0", "--add=w8.bin@8",
         "--add=empty.bin@64"}},
       64,
       1,
       "w8.bin",
       8,
       56,
       {{"w8.bin", 0}, {"w8.bin", 8}, {"empty.bin", 64}}},
      // FlashSize and ImageSize as arguments, with options.
      {{{"--fill=0xFF", "w16.bin", "out.ik", "64", "8"}}, 64, 0xff, "w16.bin", 8, 56},
      {{{"--at=0", "w16.bin", "out.ik", "32", "16"}}, 32, std::nullopt, "w16.bin", 16, 0},
      {{{"--add=a.bin@0", "w16.bin", "out.ik", "4294967360", "16"}},
       64,
       std::nullopt,
       "w16.bin",
       16,
       48,
       {{"a.bin", 0}}},
      // Without a flash size, the flash is the input rounded up to whole words.
      {{{"--fill=0x5A", "p10.bin", "out.ik"}}, 12, 0x5a, "p10.bin", 10, 0},
      {{{"--at=0", "w16.bin", "out.ik"}}, 16, std::nullopt, "w16.bin", 16, 0},
      {{{"--image-size=4", "--fill=1", "p10.bin", "out.ik"}}, 12, 1, "p10.bin", 4, 8},
      {{{"--fill=0x33", "empty.bin", "out.ik"}}, 0, 0x33, "empty.bin", 0, 0},
      {{{"--flash-size=8", "--fill=0x33", "empty.bin", "out.ik"}}, 8, 0x33, "empty.bin", 0, 8},
      // The largest flash, to its last word.
      {{{"--flash-size=4G", "--at=0xFFFFFFF8", "w8.bin", "out.ik", "--add=a.bin@0"}},
       int64_t{4} << 30,
       std::nullopt,
       "w8.bin",
       8,
       0xfffffff8,
       {{"a.bin", 0}}},
  };
  for (const Layout& c : cases) ExpectConverts(c);
}

TEST_F(WholeFlashTest, RefusesALayoutThatDoesNotFitBeforeTouchingTheOutput) {
  ExpectLayoutRefused({
      {{"--fill=0", "w16.bin", "OUT", "-4", "8"}, "Error - FlashSize -4 is negative"},
      {{"--flash-size=62", "w16.bin", "OUT"}, "Error - FlashSize 62 is not a multiple of 4"},
      {{"--at=0", "w16.bin", "OUT", "66", "16"}, "Error - FlashSize 66 is not a multiple of 4"},
      {{"--flash-size=0x100000004", "w16.bin", "OUT"},
       "Error - FlashSize 4294967300 is larger than 4 GiB (4294967296 bytes)"},
      {{"--flash-size=5G", "--fill=0", "w16.bin", "OUT"},
       "Error - FlashSize 5368709120 is larger than 4 GiB (4294967296 bytes)"},
      {{"--fill=0", "w16.bin", "OUT", "64", "-4"}, "Error - w16.bin: ImageSize -4 is negative"},
      {{"--image-size=20", "--flash-size=64", "w16.bin", "OUT"},
       "Error - w16.bin: ImageSize 20 is larger than its 16 bytes"},
      {{"--fill=0", "w16.bin", "OUT", "64", "17"},
       "Error - w16.bin: ImageSize 17 is larger than its 16 bytes"},
      {{"--flash-size=64", "w16.bin", "OUT", "--add=a.bin@0x21"},
       "Error - a.bin: address 0x21 is not a multiple of 4"},
      {{"--flash-size=64", "p10.bin", "OUT"},
       "Error - p10.bin: 10 bytes are not whole 4-byte words; --fill completes the last one"},
      {{"--flash-size=64", "--image-size=6", "w16.bin", "OUT"},
       "Error - w16.bin: 6 bytes are not whole 4-byte words; --fill completes the last one"},
      {{"--at=0", "w16.bin", "OUT", "64", "16", "--add=p5.bin@32"},
       "Error - p5.bin: 5 bytes are not whole 4-byte words; --fill completes the last one"},
      {{"--flash-size=12", "w16.bin", "OUT"},
       "Error - w16.bin: 16 bytes do not fit in the flash of 12 bytes"},
      {{"--flash-size=8", "--fill=0", "p10.bin", "OUT"},
       "Error - p10.bin: 10 bytes do not fit in the flash of 8 bytes"},
      {{"--flash-size=64", "--at=0", "w16.bin", "OUT", "--add=b.bin@56"},
       "Error - b.bin: 16 bytes at 0x38 end past the flash of 64 bytes"},
      {{"--flash-size=64", "--fill=0", "--at=0", "w16.bin", "OUT", "--add=p5.bin@60"},
       "Error - p5.bin: 5 bytes at 0x3c end past the flash of 64 bytes"},
      {{"--flash-size=64", "w16.bin", "OUT", "--add=a.bin@52"},
       "Error - a.bin: 8 bytes at 0x34 overlap w16.bin: 16 bytes at 0x30"},
      {{"--flash-size=64", "--at=0", "w16.bin", "OUT", "--add=a.bin@32", "--add=b.bin@36"},
       "Error - b.bin: 16 bytes at 0x24 overlap a.bin: 8 bytes at 0x20"},
      // The first file that overlaps, against the earliest file it overlaps.
      {{"--flash-size=64", "w16.bin", "OUT", "--add=a.bin@16", "--add=c.bin@16", "--add=b.bin@16"},
       "Error - c.bin: 48 bytes at 0x10 overlap w16.bin: 16 bytes at 0x30"},
      // A partial last word takes its whole word.
      {{"--fill=0", "--at=0", "--flash-size=64", "p5.bin", "OUT", "--add=a.bin@4"},
       "Error - a.bin: 8 bytes at 0x4 overlap p5.bin: 5 bytes at 0x0"},
      {{"--image-size=8", "--at=0", "--flash-size=64", "w16.bin", "OUT", "--add=a.bin@4"},
       "Error - a.bin: 8 bytes at 0x4 overlap w16.bin: 8 bytes at 0x0"},
      // Size arguments without a number, with options.
      {{"--fill=0", "w16.bin", "OUT", "--5", "8"}, "Bad FlashSize argument"},
      {{"--fill=0", "w16.bin", "OUT", "64", "--5"}, "Bad ImageSize argument"},
  });
}

// The input's own address, given with --at, is the one its message names.
TEST_F(WholeFlashTest, NamesTheInputsAddressWhenItIsRefused) {
  ExpectLayoutRefused({
      {{"--at=2", "--flash-size=64", "w16.bin", "OUT"},
       "Error - w16.bin: address 0x2 is not a multiple of 4"},
      {{"--flash-size=64", "--at=52", "w16.bin", "OUT"},
       "Error - w16.bin: 16 bytes at 0x34 end past the flash of 64 bytes"},
      {{"--flash-size=64", "--at=0x1000000000000", "w16.bin", "OUT"},
       "Error - w16.bin: 16 bytes at 0x1000000000000 end past the flash of 64 bytes"},
      {{"--at=0xFFFFFFFFFFFFFFFC", "--fill=0", "w16.bin", "OUT"},
       "Error - w16.bin: 16 bytes at 0xfffffffffffffffc end past the flash of 16 bytes"},
  });
}

// Numbers past what a signed 64-bit value holds are still the positive
// numbers the user wrote, and too large.
TEST_F(WholeFlashTest, NamesHugeOptionSizesAsWritten) {
  ExpectLayoutRefused({
      {{"--flash-size=0x8000000000000000", "w16.bin", "OUT"},
       "Error - FlashSize 9223372036854775808 is larger than 4 GiB (4294967296 bytes)"},
      {{"--flash-size=64", "--image-size=0xFFFFFFFFFFFFFFFF", "w16.bin", "OUT"},
       "Error - w16.bin: ImageSize 18446744073709551615 is larger than its 16 bytes"},
  });
}

TEST_F(WholeFlashTest, RefusesAddedFilesThatCannotBeRead) {
  const std::string folder = dir_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--flash-size=64", "w16.bin", "OUT", "--add=missing.bin@0"},
       2,
       "Error - missing.bin: cannot be opened to be read\n"},
      {{"--flash-size=64", "w16.bin", "OUT", "--add=a.bin@0", "--add=folder@8"},
       2,
       "Error - folder: cannot be opened to be read\n"},
      {{"--flash-size=64", "w16.bin", "OUT", "--add=fifo@0"},
       4,
       "Error - fifo: can't seek to the end of file\n"},
      // The input is named alike, and comes first.
      {{"--flash-size=64", "missing.bin", "OUT", "--add=missing2.bin@0"},
       2,
       "Error - missing.bin: cannot be opened to be read\n"},
      {{"--fill=0", "folder", "OUT"}, 2, "Error - folder: cannot be opened to be read\n"},
      {{"--to-binary", "missing.ik", "OUT"},
       2,
       "Error - missing.ik: cannot be opened to be read\n"},
      {{"--flash-size=64", "w16.bin", "w16.bin", "--add=a.bin@0"}, 3, kSameFile},
      {{"--flash-size=64", "w16.bin", "a.bin", "--add=a.bin@0"},
       3,
       "Error - a.bin and the output are the same file\n"},
      {{"--flash-size=64", "w16.bin", "./b.bin", "--add=a.bin@0", "--add=b.bin@8"},
       3,
       "Error - b.bin and the output are the same file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Command(c.args));
    ExpectLeavesOutputAlone(c.args, c.status, c.message);
  }
}

// A name holding control characters is printed escaped wherever a run with
// options prints it, so that no name can break a line of the log or forge
// one ("Done." on a line of its own); a run without options prints no name.
TEST_F(WholeFlashTest, PrintsNamesWithControlCharactersEscaped) {
  AddInput("p\r5.bin", RandomBytes(5, 51));
  AddInput("t\tz\x7f.bin", RandomBytes(8, 52));
  const std::string forged = "evil\nDone.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string after_banner;
  };
  const Case cases[] = {
      {{"--fill=0", forged, "OUT"}, 2, "Error - evil\\nDone.\\n: cannot be opened to be read\n"},
      {{"--fill=0", "w16.bin", "OUT", "--add=\x1b[2J\x01@0"},
       2,
       "Error - \\x1b[2J\\x01: cannot be opened to be read\n"},
      {{"--flash-size=64", "p\r5.bin", "OUT"},
       5,
       "Error - p\\r5.bin: 5 bytes are not whole 4-byte words; --fill completes the last one\n"},
      {{"--flash-size=64", "--at=0", "w16.bin", "OUT", "--add=t\tz\x7f.bin@60"},
       5,
       "Error - t\\tz\\x7f.bin: 8 bytes at 0x3c end past the flash of 64 bytes\n"},
      {{"--flash-size=64", "w16.bin", "t\tz\x7f.bin", "--add=t\tz\x7f.bin@0"},
       3,
       "Error - t\\tz\\x7f.bin and the output are the same file\n"},
      // What the command line echoes of an argument.
      {{"--fill=0", "w16.bin", "OUT", "--bo\ngus"},
       1,
       Refused("unknown option --bo\\ngus; " + std::string(kOptionNames))},
      {{"--fill=0", "w16.bin", "OUT", "--add=x\nDone.\n@zz"},
       1,
       Refused("--add=x\\nDone.\\n@zz: ADDRESS must be " + std::string(kSizeSyntax))},
      {{"--fill=0", "w16.bin", "OUT", "x\nDone."},
       1,
       Refused("x\\nDone.: unexpected argument; see Wadrix --help")},
      // Without options, the messages stay as they always were, without a name.
      {{forged, "OUT"}, 2, kOpenInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Command(c.args));
    ExpectLeavesOutputAlone(c.args, c.status, c.after_banner);
  }
}

// So too in the report, and in the line that refuses a dump read back.
TEST_F(WholeFlashTest, PrintsNamesWithControlCharactersEscapedInTheReport) {
  AddInput("x\ny.bin", RandomBytes(8, 50));
  AddInput("d\n.ik", "@0 1\ng\n");
  // The line that refuses a dump, whatever comes before it.
  const ProgramRun bad_dump = Run({"--to-binary", "d\n.ik", "out.bin"});
  const std::string refused = "\nError - d\\n.ik line 2: \"g\" is not a hex word\n";
  EXPECT_EQ(bad_dump.status, 10);
  EXPECT_EQ(
      bad_dump.out.substr(bad_dump.out.size() - std::min(bad_dump.out.size(), refused.size())),
      refused);
  EXPECT_FALSE(Exists(dir_ / "out.bin"));
  // The report's line for an added file.
  const Layout added = {{{"--flash-size=64", "--at=0", "w16.bin", "out.ik", "--add=x\ny.bin@16"}},
                        64,
                        std::nullopt,
                        "w16.bin",
                        16,
                        0,
                        {{"x\ny.bin", 16}}};
  WriteFile(dir_ / "out.ik", kOldContents);
  EXPECT_RUN(
      Run(added.spellings[0]), 0,
      Report(64, 16, 16, 0, 0) + "Added      = x\\ny.bin, FileSize 8, Offset 4\n" + kConverted);
  EXPECT_TRUE(SameDump(ReadFile(dir_ / "out.ik"), ExpectedDumpOf(added)));
}

// With the table of open files full, an added file's message says so, rather
// than that it cannot be read.
TEST_F(WholeFlashTest, TellsTooManyOpenFiles) {
  std::vector<std::string> args = {"--fill=0", "--at=0", "w16.bin", "OUT"};
  for (int i = 1; i <= 70; ++i) args.push_back("--add=a.bin@" + std::to_string(8 * i + 8));
  RunOptions options;
  options.open_files_limit = 64;
  options.working_folder = dir_.path();
  for (const char* output : {"new.ik", "old.ik"}) {
    SCOPED_TRACE(output);
    const bool exists = std::string(output) == "old.ik";
    if (exists) WriteFile(dir_ / output, kOldContents);
    args[3] = output;
    EXPECT_RUN(RunProgram(args, options), 2,
               "Error - a.bin: cannot be opened: too many open files\n");
    EXPECT_EQ(Exists(dir_ / output), exists);
  }
}

// An added file of 2 GiB or more cannot be placed, whatever the flash.
TEST_F(WholeFlashTest, RefusesAnAddedFileOf2GiB) {
  const std::string big = SparseInput("big.bin", off_t{1} << 31);
  ExpectLeavesOutputAlone({"--flash-size=4G", "w16.bin", "OUT", "--add=" + big + "@0"}, 5,
                          "Error - " + big + ": its size is 2 GiB or more\n");
}

// Standard output sent into a file the run reads would write the messages
// into it: such a run prints nothing.
TEST_F(WholeFlashTest, PrintsNothingIntoAnAddedFileThatIsStandardOutput) {
  for (const char* read : {"a.bin", "w16.bin"}) {
    SCOPED_TRACE(std::string("Wadrix ... >> ") + read);
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" >> ") + read};
    const ProgramRun run =
        Run({"--flash-size=64", "w16.bin", "out.ik", "--add=a.bin@0", "--fill=0"}, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Exists(dir_ / "out.ik"));
  }
}

// The examples the README shows, with the sizes it gives where they matter.
TEST_F(WholeFlashTest, ConvertsTheReadmeExamples) {
  AddInput("app.bin", RandomBytes(1 << 20, 1));
  AddInput("boot.bin", RandomBytes(16384, 2));
  AddInput("app2.bin", RandomBytes(300000, 3));
  AddInput("cfg.bin", RandomBytes(4096, 4));
  AddInput("fw.bin", RandomBytes(100003, 5));
  const int64_t flash = int64_t{32} << 20;
  struct Example {
    std::vector<std::string> args;
    std::string output;
    Layout layout;
  };
  const Example examples[] = {
      {{"--flash-size=32M", "--fill=0xFF", "app.bin", "flash.ik"},
       "flash.ik",
       {{}, flash, 0xff, "app.bin", 1 << 20, static_cast<uint64_t>(flash - (1 << 20))}},
      {{"--flash-size=32M", "--fill=0xFF", "--at=0", "boot.bin", "flash.ik", "--add=app2.bin@1M",
        "--add=cfg.bin@0x1FFF000"},
       "flash.ik",
       {{}, flash, 0xff, "boot.bin", 16384, 0, {{"app2.bin", 1 << 20}, {"cfg.bin", 0x1fff000}}}},
      {{"--fill=0xFF", "fw.bin", "fw.ik"}, "fw.ik", {{}, 100004, 0xff, "fw.bin", 100003, 0}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(Command(e.args));
    EXPECT_RUN(Run(e.args), 0, ExpectedReport(e.layout) + kConverted);
    EXPECT_TRUE(SameDump(ReadFile(dir_ / e.output), ExpectedDumpOf(e.layout)));
  }
  // The firmware's last word, by hand: its last three bytes, then the fill
  // byte as the most significant.
  const std::string& fw = files_.at("fw.bin");
  char last[32];
  std::snprintf(last, sizeof last, "\n@61a8 ff%02x%02x%02x\r\n",
                static_cast<unsigned>(static_cast<uint8_t>(fw[100002])),
                static_cast<unsigned>(static_cast<uint8_t>(fw[100001])),
                static_cast<unsigned>(static_cast<uint8_t>(fw[100000])));
  const std::string dump = ReadFile(dir_ / "fw.ik");
  EXPECT_EQ(dump.substr(dump.size() - std::string(last).size()), last);
}

}  // namespace
}  // namespace wadrix_test
