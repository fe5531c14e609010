// Whole runs of the program, in-process, on arbitrary argument vectors of 0
// to 5 entries. The file names come from a small set of prepared files (so a
// run can never write outside its folder); the other entries are arbitrary
// text. Every run must end with a documented status and the message that
// goes with it, and leave the prepared inputs as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "convert/option_number.h"
#include "convert/placement.h"
#include "fuzz/fuzz_check.h"
#include "tests/messages.h"

namespace {

struct Prepared {
  std::string folder;
  std::string input;       // 37 bytes
  std::string input_link;  // symbolic link to input
  std::string input_hard;  // hard link to input
  std::string empty;       // 0 bytes
  std::string subfolder;
  std::string missing;  // never exists
  std::string fifo;     // no writer
  std::string output;   // where dumps may go
  std::string dump;     // input as a dump, for --to-binary
  std::string input_bytes;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Made once and kept for the life of the process, which removes the folder.
const Prepared& Files() {
  static const Prepared* const prepared = [] {
    auto* made = new Prepared;
    Prepared& p = *made;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/wadrix-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    p.folder = pattern;
    p.input = p.folder + "/in.bin";
    p.input_link = p.folder + "/in-link.bin";
    p.input_hard = p.folder + "/in-hard.bin";
    p.empty = p.folder + "/empty.bin";
    p.subfolder = p.folder + "/folder";
    p.missing = p.folder + "/missing.bin";
    p.fifo = p.folder + "/fifo";
    p.output = p.folder + "/out.ik";
    p.dump = p.folder + "/in.ik";
    for (int i = 0; i < 37; ++i) p.input_bytes += static_cast<char>(i * 37 + 11);
    std::ofstream(p.input, std::ios::binary) << p.input_bytes;
    std::ofstream(p.empty, std::ios::binary).flush();
    std::ofstream(p.dump, std::ios::binary)
        << "@7 04030201\r\n@8 08070605\r\n// from another tool\n@2 a B c_d\n";
    FUZZ_CHECK(symlink(p.input.c_str(), p.input_link.c_str()) == 0);
    FUZZ_CHECK(link(p.input.c_str(), p.input_hard.c_str()) == 0);
    FUZZ_CHECK(mkdir(p.subfolder.c_str(), 0755) == 0);
    FUZZ_CHECK(mkfifo(p.fifo.c_str(), 0600) == 0);
    std::atexit([] { std::filesystem::remove_all(Files().folder); });
    return made;
  }();
  return *prepared;
}

// The file names a run may be given. Writing to any of the outputs is safe:
// an input among them is refused as the same file.
std::string InputName(uint8_t choice) {
  const Prepared& p = Files();
  const std::string names[] = {p.input,   p.input_link, p.input_hard, p.empty,     p.subfolder,
                               p.missing, p.fifo,       "/dev/zero",  "/dev/null", ""};
  return names[choice % std::size(names)];
}

std::string OutputName(uint8_t choice, const std::string& input) {
  const Prepared& p = Files();
  const bool input_is_prepared_file =
      input == p.input || input == p.input_link || input == p.input_hard;
  const std::string same = input_is_prepared_file ? input : p.output;
  const std::string names[] = {p.output,     "/dev/full",           "/dev/null",
                               p.subfolder,  p.missing + "/out.ik", same,
                               p.input_link, p.input_hard,          ""};
  const std::string name = names[choice % std::size(names)];
  // The links name the input file; only a run that reads it may be given them.
  if ((name == p.input_link || name == p.input_hard) && !input_is_prepared_file) return p.output;
  return name;
}

// Whether a run that ended with `status` printed what goes with it: for
// statuses 1 to 5 and 9 the banner and the message alone, for 0, 7 and 8 the
// report and then the message, for 6 the report and the start of its message.
bool PrintedAsDocumented(int status, const std::string& printed) {
  const std::string banner = wadrix_test::kBanner;
  for (const auto& entry : wadrix_test::kStatusMessages) {
    if (entry.status != status) continue;
    for (const char* message : entry.messages) {
      if (message == nullptr) continue;
      if ((status >= wadrix::kExitUsage && status <= wadrix::kExitSize) ||
          status == wadrix::kExitNoMemory) {
        if (printed == std::string(banner).append(message)) return true;
      } else if (status == wadrix::kExitSeekOffset) {
        if (printed.find(std::string("\n").append(message)) != std::string::npos) return true;
      } else {
        const std::string tail = std::string("Converting...\n").append(message);
        if (printed.size() >= tail.size() &&
            printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0) {
          return true;
        }
      }
    }
  }
  return false;
}

size_t LineCount(const std::string& dump) {
  size_t lines = 0;
  for (size_t at = dump.find("\r\n"); at != std::string::npos; at = dump.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// The words between FileOffset and FileSize, read from the printed report.
size_t ReportedWords(const std::string& printed) {
  long file_size = 0;
  long file_offset = 0;
  const size_t at = printed.find("FileSize   = ");
  FUZZ_CHECK(at != std::string::npos);
  FUZZ_CHECK(std::sscanf(printed.c_str() + at,
                         "FileSize   = %ld\nOffset     = %*d\nFileOffset = %ld", &file_size,
                         &file_offset) == 2);
  return file_offset < file_size ? static_cast<size_t>(file_size - file_offset) / 4 : 0;
}

// Whether the program reads `arg` as an option.
bool IsOptionLike(const std::string& arg) {
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' &&
         std::isalpha(static_cast<unsigned char>(arg[2])) != 0;
}

// Whether every line of `dump` is a dump line and the addresses ascend.
bool WellFormedAscending(const std::string& dump) {
  long long last = -1;
  for (size_t at = 0; at < dump.size();) {
    const size_t end = dump.find("\r\n", at);
    if (end == std::string::npos) return false;
    unsigned address = 0;
    unsigned word = 0;
    char check[32];
    if (std::sscanf(dump.c_str() + at, "@%x %x", &address, &word) != 2) return false;
    const int length = std::snprintf(check, sizeof check, "@%x %08x", address, word);
    if (dump.compare(at, end - at, check, static_cast<size_t>(length)) != 0) return false;
    if (static_cast<long long>(address) <= last) return false;
    last = address;
    at = end + 2;
  }
  return true;
}

// A value printed in the report after `label`, or -1.
long long Reported(const std::string& printed, const char* label) {
  const size_t at = printed.find(label);
  long long value = -1;
  if (at != std::string::npos)
    std::sscanf(printed.c_str() + at + std::strlen(label), "%lld", &value);
  return value;
}

// A run with options: which options come from the bits of `choices`, their
// values from `texts`. Sizes are kept small so that a run writes little.
int RunWithOptions(uint8_t input_choice, uint8_t output_choice, uint8_t choices,
                   const std::vector<std::string>& texts) {
  const Prepared& p = Files();
  const bool to_binary = (choices & 1) != 0;
  const std::string input = to_binary && input_choice % 2 == 0 ? p.dump : InputName(input_choice);
  const std::string output = OutputName(output_choice, input);
  for (const std::string& text : texts) {
    const std::optional<uint64_t> value = wadrix::ParseOptionNumber(text);
    if (value && *value > 65536) return -1;
  }
  std::vector<std::string> args = {"Wadrix"};
  if (to_binary) args.push_back("--to-binary");
  if (choices & 2) args.push_back("--fill=" + texts[0]);
  if (choices & 4) args.push_back("--flash-size=" + texts[1]);
  if (choices & 8) args.push_back("--image-size=" + texts[2]);
  if (choices & 16) args.push_back("--at=" + texts[3]);
  args.push_back(input);
  if (choices & 32) args.push_back("--add=" + InputName(output_choice / 16) + "@" + texts[4]);
  args.push_back(output);
  if (choices & 64) {
    args.push_back(texts[5]);
    args.push_back(texts[6]);
  }
  if (choices & 128) args.push_back(texts[7]);
  // Any remaining text that reads as a large number could make a large flash.
  for (const std::string& arg : args) {
    const std::optional<int32_t> size = wadrix::ParseSizeArgument(arg);
    if (size && (*size > 65536 || *size < -65536)) return -1;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const std::string sentinel = "old contents";
  std::ofstream(p.output, std::ios::binary | std::ios::trunc) << sentinel;
  char* message_bytes = nullptr;
  size_t message_size = 0;
  FILE* messages = open_memstream(&message_bytes, &message_size);
  FUZZ_CHECK(messages != nullptr);
  const int status = wadrix::RunWadrix(static_cast<int>(args.size()), argv.data(), messages);
  std::fclose(messages);
  const std::string printed(message_bytes, message_size);
  std::free(message_bytes);

  FUZZ_CHECK(printed.rfind(wadrix_test::kBanner, 0) == 0);
  FUZZ_CHECK(status >= wadrix::kExitDone && status <= wadrix::kExitBadDump);
  // Without any option after all, the run is one of those checked below.
  // Past a "--", every argument is positional.
  const auto options_end = std::find(args.begin() + 1, args.end(), "--");
  const bool any_option = std::any_of(args.begin() + 1, options_end, IsOptionLike);
  if (!any_option) return status;
  FUZZ_CHECK(status != wadrix::kExitSeekOffset);
  if (output != p.output) return status;
  const std::string left = ReadAll(p.output);
  // Every failure before the dump leaves the output untouched; so does every
  // failure of --to-binary, whose output takes its name only when whole.
  if (status != wadrix::kExitDone &&
      (to_binary || (status != wadrix::kExitWrite && status != wadrix::kExitRead))) {
    FUZZ_CHECK(left == sentinel);
  }
  // --help and --version end well too, without a dump and leaving the output
  // as it was.
  const std::string done = "Done.\n";
  const bool converted = printed.size() >= done.size() &&
                         printed.compare(printed.size() - done.size(), done.size(), done) == 0;
  if (status == wadrix::kExitDone && !converted) {
    FUZZ_CHECK(left == sentinel);
    return status;
  }
  if (status == wadrix::kExitDone && to_binary) {
    FUZZ_CHECK(static_cast<long long>(left.size()) == Reported(printed, "Written    = "));
  }
  if (status == wadrix::kExitDone && !to_binary) {
    FUZZ_CHECK(WellFormedAscending(left));
    // With a fill byte, the dump covers the whole flash.
    if (choices & 2) {
      FUZZ_CHECK(static_cast<long long>(LineCount(left)) == Reported(printed, "FlashSize  = ") / 4);
    }
  }
  return status;
}

}  // namespace

// Input: one byte for the number of entries (0 to 5), one byte each to choose
// the input and output names, then the texts of the other entries (the
// program's name and the two sizes), separated by zero bytes. A first byte
// from 0x80 on makes a run with options instead (RunWithOptions).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Prepared& p = Files();
  if (data[0] >= 0x80 && size >= 4) {
    // A run with options: the bits of the fourth byte choose them, and the
    // texts after it are their values.
    std::vector<std::string> values(1);
    for (size_t i = 4; i < size; ++i) {
      if (data[i] == 0) {
        values.emplace_back();
      } else {
        values.back() += static_cast<char>(data[i]);
      }
    }
    values.resize(8);
    RunWithOptions(data[1], data[2], data[3], values);
    // What a run with options leaves there is no concern of the runs after it.
    unlink(p.output.c_str());
    FUZZ_CHECK(ReadAll(p.input) == p.input_bytes);
    FUZZ_CHECK(ReadAll(p.empty).empty());
    return 0;
  }
  const int count = data[0] % 6;
  const std::string input = InputName(data[1]);
  const std::string output = OutputName(data[2], input);
  std::vector<std::string> texts;
  std::string text;
  for (size_t i = 3; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(text);
      text.clear();
    } else {
      text += static_cast<char>(data[i]);
    }
  }
  texts.push_back(text);
  texts.resize(3);
  const std::string entries[] = {texts[0], input, output, texts[1], texts[2]};
  // Options are for the runs above, which keep their sizes small.
  if (IsOptionLike(texts[1]) || IsOptionLike(texts[2])) return 0;
  std::vector<const char*> argv;
  for (int i = 0; i < count; ++i) argv.push_back(entries[i].c_str());
  argv.push_back(nullptr);

  char* message_bytes = nullptr;
  size_t message_size = 0;
  FILE* messages = open_memstream(&message_bytes, &message_size);
  FUZZ_CHECK(messages != nullptr);
  const int status = wadrix::RunWadrix(count, argv.data(), messages);
  std::fclose(messages);
  const std::string printed(message_bytes, message_size);
  std::free(message_bytes);

  FUZZ_CHECK(printed.rfind(wadrix_test::kBanner, 0) == 0);
  FUZZ_CHECK(PrintedAsDocumented(status, printed));
  FUZZ_CHECK(ReadAll(p.input) == p.input_bytes);
  FUZZ_CHECK(ReadAll(p.empty).empty());
  struct stat info;
  // No dump holds more lines than the largest input has words.
  FUZZ_CHECK(stat(p.output.c_str(), &info) != 0 || info.st_size <= 9 * 20);
  // A finished dump into the prepared output holds a line for every word the
  // report measured, and a failed one leaves it empty.
  if (output == p.output && status == wadrix::kExitDone) {
    FUZZ_CHECK(LineCount(ReadAll(p.output)) == ReportedWords(printed));
  }
  if (output == p.output && status >= wadrix::kExitSeekEnd && status <= wadrix::kExitRead) {
    FUZZ_CHECK(ReadAll(p.output).empty());
  }
  FUZZ_CHECK(lstat(p.missing.c_str(), &info) != 0);
  FUZZ_CHECK(lstat(p.input_link.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
  return 0;
}
