// Whole-process timings of Wadrix beside the yardstick per-line fprintf
// writer, od, and dd writing the same number of bytes with no work at all;
// of a whole-flash dump with --fill; and of --to-binary reading a dump back,
// beside srec_cat reading the same words when it is installed; and, given the
// readers' own program, the 64 MiB input as Intel HEX read alone, beside
// srec_cat turning that file into -vmem words.
// Usage: wadrix_bench <Wadrix> <fprintf_dump> <work_folder> [runs] [read_addressed]
// Makes its own random inputs in work_folder (which should sit on the disk the
// dumps are written to) and prints medians, input MB/s and the ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct Measure {
  double seconds;
  long max_rss_kib;
};

// Runs `args` with standard output sent to /dev/null; exits on failure.
Measure Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "wadrix_bench: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), usage.ru_maxrss};
}

void MakeRandomFile(const std::string& path, uint64_t size) {
  std::mt19937_64 generator(20261211);
  std::vector<uint64_t> block(kMiB / 8);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t done = 0; done < size; done += kMiB) {
    for (uint64_t& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(kMiB, size - done)));
  }
  if (!out) {
    std::fprintf(stderr, "wadrix_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Whether every byte of two files is the same.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(kMiB);
  std::vector<char> y(kMiB);
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() ||
        !std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The input as Intel HEX of 32-byte data records, an 04 record before each
// 64 KiB, and the end record; LF line ends, as srec_cat writes them.
void WriteIntelHex(const std::string& input, const std::string& path) {
  std::ifstream in(input, std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto record = [&](int type, uint32_t address, const unsigned char* data, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    char line[80];
    unsigned sum = static_cast<unsigned>(count) + (address >> 8 & 0xff) + (address & 0xff) +
                   static_cast<unsigned>(type);
    int at = std::snprintf(line, sizeof line, ":%02X%04X%02X", count, address & 0xffff, type);
    for (int i = 0; i < count; ++i) {
      line[at++] = kDigits[data[i] >> 4];
      line[at++] = kDigits[data[i] & 15];
      sum += data[i];
    }
    at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X\n", -sum & 0xff);
    out.write(line, at);
  };
  unsigned char data[32];
  for (uint32_t address = 0; in.read(reinterpret_cast<char*>(data), sizeof data); address += 32) {
    if (address % 0x10000 == 0) {
      const unsigned char base[2] = {static_cast<unsigned char>(address >> 24),
                                     static_cast<unsigned char>(address >> 16)};
      record(4, 0, base, 2);
    }
    record(0, address, data, 32);
  }
  record(1, 0, nullptr, 0);
  if (!out) {
    std::fprintf(stderr, "wadrix_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: wadrix_bench <Wadrix> <fprintf_dump> <work_folder> [runs]\n", stderr);
    return 2;
  }
  const std::string wadrix = argv[1];
  const std::string yardstick = argv[2];
  const std::string dir = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  mkdir(dir.c_str(), 0755);
  const std::string input = dir + "/random-64mib.bin";
  const std::string dump = dir + "/dump.ik";
  const std::string zeros = dir + "/zeros.out";
  const std::string image = dir + "/random-1mib.bin";
  const std::string kept_dump = dir + "/random-64mib.ik";
  const std::string read_back = dir + "/read-back.bin";
  const uint64_t input_size = 64 * kMiB;
  MakeRandomFile(input, input_size);
  MakeRandomFile(image, kMiB);

  // The dump of this input has a fixed size; dd writes as many bytes. It is
  // kept to be read back, and both readers must give the input again.
  Run({wadrix, input, kept_dump});
  const uint64_t dump_size = FileSize(kept_dump);
  const bool srec_cat = OnPath("srec_cat");
  // srec_cat reads the dump as $readmemh words of 8 digits, one memory word
  // per address, the first digits first; -byte-swap 4 puts the least
  // significant byte first, as in the flash.
  const std::vector<std::string> srec_cat_args = {"srec_cat", kept_dump, "-vmem",   "-byte-swap",
                                                  "4",        "-o",      read_back, "-binary"};
  for (const auto& reader :
       {std::vector<std::string>{wadrix, "--to-binary", kept_dump, read_back}, srec_cat_args}) {
    if (reader[0] == "srec_cat" && !srec_cat) continue;
    unlink(read_back.c_str());
    Run(reader);
    if (!SameBytes(read_back, input)) {
      std::fprintf(stderr, "wadrix_bench: %s did not read the dump back to the input\n",
                   reader[0].c_str());
      return 1;
    }
  }
  unlink(read_back.c_str());

  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string removed_before;  // the output, so that no run replaces an old file
    std::vector<double> times;
    double median = 0;
  };
  std::vector<Command> commands = {
      {"Wadrix to /dev/null", {wadrix, input, "/dev/null"}, "", {}},
      {"fprintf yardstick to /dev/null", {yardstick, input, "/dev/null"}, "", {}},
      {"od -An -v -tx4 -w4 to /dev/null", {"od", "-An", "-v", "-tx4", "-w4", input}, "", {}},
      {"Wadrix to a file", {wadrix, input, dump}, dump, {}},
      {"dd if=/dev/zero bs=1M, same bytes",
       {"dd", "if=/dev/zero", "of=" + zeros, "bs=1M", "count=" + std::to_string(dump_size),
        "iflag=count_bytes", "status=none"},
       zeros,
       {}},
      {"Wadrix --fill, 1 MiB at top of 64 MiB, /dev/null",
       {wadrix, "--flash-size=64MiB", "--fill=0xFF", image, "/dev/null"},
       "",
       {}},
      {"Wadrix --fill, 1 MiB at top of 64 MiB, file",
       {wadrix, "--flash-size=64MiB", "--fill=0xFF", image, dump},
       dump,
       {}},
      {"Wadrix --to-binary of the dump, to a file",
       {wadrix, "--to-binary", kept_dump, read_back},
       read_back,
       {}},
  };
  if (srec_cat)
    commands.push_back({"srec_cat -vmem of the dump, to a file", srec_cat_args, read_back, {}});
  // The readers alone: the input as Intel HEX, and srec_cat turning it into
  // one-word-per-line -vmem output.
  const std::string read_addressed = argc > 5 ? argv[5] : "";
  const std::string hex = dir + "/random-64mib.hex";
  const size_t hex_reader = commands.size();
  if (!read_addressed.empty()) {
    WriteIntelHex(input, hex);
    commands.push_back(
        {"Intel HEX reader alone, 64 MiB as 32-byte records", {read_addressed, hex}, "", {}});
    if (srec_cat) {
      commands.push_back({"srec_cat of that file, -vmem 32 to /dev/null",
                          {"srec_cat", hex, "-intel", "-o", "/dev/null", "-vmem", "32"},
                          "",
                          {}});
    }
  }
  // Rounds take every command once, so that all of them see the same machine.
  for (int round = 0; round < runs; ++round) {
    for (Command& command : commands) {
      if (!command.removed_before.empty()) unlink(command.removed_before.c_str());
      command.times.push_back(Run(command.args).seconds);
    }
  }
  unlink(dump.c_str());
  unlink(zeros.c_str());
  unlink(read_back.c_str());
  unlink(kept_dump.c_str());
  unlink(image.c_str());

  std::printf("CPU: %s\n", CpuModel().c_str());
  std::printf("Input: 64 MiB of random bytes (%llu bytes); dump: %llu bytes; median of %d runs\n\n",
              static_cast<unsigned long long>(input_size),
              static_cast<unsigned long long>(dump_size), runs);
  // Every command handles 64 MiB of flash: the --fill dump's is mostly fill,
  // and --to-binary writes it.
  std::printf("%-52s %10s %14s\n", "command", "seconds", "flash MB/s");
  for (Command& command : commands) {
    command.median = Median(command.times);
    std::printf("%-52s %10.3f %14.0f\n", command.name, command.median,
                input_size / 1e6 / command.median);
  }
  const double wadrix_null = commands[0].median;
  const double yardstick_null = commands[1].median;
  const double od_null = commands[2].median;
  const double wadrix_file = commands[3].median;
  const double dd_file = commands[4].median;
  std::printf("\n%-52s %8s %10s\n", "ratio", "value", "goal");
  std::printf("%-52s %8.1f %10s\n", "yardstick / Wadrix, to /dev/null",
              yardstick_null / wadrix_null, ">= 20");
  std::printf("%-52s %8.1f %10s\n", "od / Wadrix, to /dev/null", od_null / wadrix_null, ">= 10");
  std::printf("%-52s %8.2f %10s\n", "Wadrix / dd, to a file", wadrix_file / dd_file, "<= 3");
  // A whole-flash dump of a small image writes as many lines as the plain
  // dump of the whole 64 MiB; most of them are fill.
  std::printf("%-52s %8.2f %10s\n", "Wadrix --fill / Wadrix, to /dev/null",
              commands[5].median / wadrix_null, "<= 1.1");
  std::printf("%-52s %8.2f %10s\n", "Wadrix --fill / Wadrix, to a file",
              commands[6].median / wadrix_file, "<= 1.1");
  const double to_binary = commands[7].median;
  std::printf("%-52s %8.2f %10s\n", "Wadrix --to-binary / Wadrix, to a file",
              to_binary / wadrix_file, "<= 2");
  if (srec_cat) {
    std::printf("%-52s %8.1f %10s\n", "srec_cat / Wadrix --to-binary, to a file",
                commands[8].median / to_binary, "");
  } else {
    std::printf("srec_cat is not installed: no yardstick for --to-binary\n");
  }

  if (!read_addressed.empty()) {
    const double reader = commands[hex_reader].median;
    std::printf("%-52s %8.2f %10s\n", "Intel HEX reader / Wadrix, to a file", reader / wadrix_file,
                "");
    if (srec_cat) {
      std::printf("%-52s %8.1f %10s\n", "srec_cat -vmem / Intel HEX reader",
                  commands[hex_reader + 1].median / reader, "");
    }
    std::printf("Intel HEX file: %llu bytes; reader's peak resident memory: %ld KiB\n",
                static_cast<unsigned long long>(FileSize(hex)),
                Run({read_addressed, hex}).max_rss_kib);
    unlink(hex.c_str());
  }

  // Memory must not grow with the input.
  const std::string small = dir + "/random-4kib.bin";
  const std::string large = dir + "/random-256mib.bin";
  MakeRandomFile(small, 4096);
  MakeRandomFile(large, 256 * kMiB);
  const long small_rss = Run({wadrix, small, "/dev/null"}).max_rss_kib;
  const long large_rss = Run({wadrix, large, "/dev/null"}).max_rss_kib;
  unlink(small.c_str());
  unlink(large.c_str());
  unlink(input.c_str());
  std::printf(
      "\npeak resident memory: %ld KiB for 4 KiB of input, %ld KiB for 256 MiB (%+ld KiB, "
      "goal <= +2048)\n",
      small_rss, large_rss, large_rss - small_rss);
  return 0;
}
