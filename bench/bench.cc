// Whole-process timings of Wadrix beside the yardstick per-line fprintf
// writer, od, and dd writing the same number of bytes with no work at all;
// of a whole-flash dump with --fill; of --to-binary reading a dump back,
// beside srec_cat reading the same words when it is installed; of addressed
// files; and of other shapes (words of 1, 8 and 16 bytes, 2 and 4 lanes),
// written beside objcopy's and srec_cat's Verilog writers, and read back.
// Usage: wadrix_bench <Wadrix> <fprintf_dump> <work_folder> [runs] [shapes|addressed]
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
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kInputSize = 64 * kMiB;

using Args = std::vector<std::string>;

struct Measure {
  double seconds;
  long max_rss_kib;
};

// Runs `args` with standard output sent to /dev/null; exits on failure.
Measure Run(const Args& args) {
  std::vector<char*> argv;
  Args copies = args;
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A timed case: one process, or several run one after the other (a tool that
// writes one part per run), each round after removing its outputs, so that
// no run replaces an old file.
struct Command {
  std::string name;
  std::vector<Args> steps;
  std::vector<std::string> outputs;  // removed before each round and at the end
  std::vector<double> times;
  double median = 0;
};

Command Timed(std::string name, Args args, std::vector<std::string> outputs = {}) {
  return {std::move(name), {std::move(args)}, std::move(outputs), {}, 0};
}

void RemoveOutputs(const Command& command) {
  for (const std::string& output : command.outputs) unlink(output.c_str());
}

// Rounds take every command once, so that all of them see the same machine.
void TimeRounds(std::vector<Command>& commands, int runs) {
  for (int round = 0; round < runs; ++round) {
    for (Command& command : commands) {
      RemoveOutputs(command);
      double seconds = 0;
      for (const Args& step : command.steps) seconds += Run(step).seconds;
      command.times.push_back(seconds);
    }
  }
  for (Command& command : commands) {
    command.median = Median(command.times);
    RemoveOutputs(command);
  }
}

std::vector<Command> MainCommands(const std::string& wadrix, const std::string& yardstick,
                                  const std::string& dir, uint64_t dump_size, bool srec_cat) {
  const std::string input = dir + "/random-64mib.bin";
  const std::string image = dir + "/random-1mib.bin";
  const std::string dump = dir + "/dump.ik";
  const std::string zeros = dir + "/zeros.out";
  const std::string kept_dump = dir + "/random-64mib.ik";
  const std::string read_back = dir + "/read-back.bin";
  std::vector<Command> commands = {
      Timed("Wadrix to /dev/null", {wadrix, input, "/dev/null"}),
      Timed("fprintf yardstick to /dev/null", {yardstick, input, "/dev/null"}),
      Timed("od -An -v -tx4 -w4 to /dev/null", {"od", "-An", "-v", "-tx4", "-w4", input}),
      Timed("Wadrix to a file", {wadrix, input, dump}, {dump}),
      Timed("dd if=/dev/zero bs=1M, same bytes",
            {"dd", "if=/dev/zero", "of=" + zeros, "bs=1M", "count=" + std::to_string(dump_size),
             "iflag=count_bytes", "status=none"},
            {zeros}),
      Timed("Wadrix --fill, 1 MiB at top of 64 MiB, /dev/null",
            {wadrix, "--flash-size=64MiB", "--fill=0xFF", image, "/dev/null"}),
      Timed("Wadrix --fill, 1 MiB at top of 64 MiB, file",
            {wadrix, "--flash-size=64MiB", "--fill=0xFF", image, dump}, {dump}),
      Timed("Wadrix --to-binary of the dump, to a file",
            {wadrix, "--to-binary", kept_dump, read_back}, {read_back}),
  };
  if (srec_cat) {
    // srec_cat reads the dump as $readmemh words of 8 digits, one memory word
    // per address, the first digits first; -byte-swap 4 puts the least
    // significant byte first, as in the flash.
    commands.push_back(
        Timed("srec_cat -vmem of the dump, to a file",
              {"srec_cat", kept_dump, "-vmem", "-byte-swap", "4", "-o", read_back, "-binary"},
              {read_back}));
  }
  return commands;
}

void PrintTimes(const std::vector<Command>& commands) {
  std::printf("%-52s %10s %14s\n", "command", "seconds", "flash MB/s");
  for (const Command& command : commands) {
    std::printf("%-52s %10.3f %14.0f\n", command.name.c_str(), command.median,
                kInputSize / 1e6 / command.median);
  }
}

void PrintMainRatios(const std::vector<Command>& commands, bool srec_cat) {
  const double wadrix_null = commands[0].median;
  const double wadrix_file = commands[3].median;
  std::printf("\n%-52s %8s %10s\n", "ratio", "value", "goal");
  std::printf("%-52s %8.1f %10s\n", "yardstick / Wadrix, to /dev/null",
              commands[1].median / wadrix_null, ">= 20");
  std::printf("%-52s %8.1f %10s\n", "od / Wadrix, to /dev/null", commands[2].median / wadrix_null,
              ">= 10");
  std::printf("%-52s %8.2f %10s\n", "Wadrix / dd, to a file", wadrix_file / commands[4].median,
              "<= 3");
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
}

// The dump of 64 MiB, and the rest of the main table's runs, timed.
void BenchMain(const std::string& wadrix, const std::string& yardstick, const std::string& dir,
               int runs) {
  const std::string input = dir + "/random-64mib.bin";
  const std::string kept_dump = dir + "/random-64mib.ik";
  const std::string read_back = dir + "/read-back.bin";
  // The dump of this input has a fixed size; dd writes as many bytes. It is
  // kept to be read back, and both readers must give the input again.
  Run({wadrix, input, kept_dump});
  const uint64_t dump_size = FileSize(kept_dump);
  const bool srec_cat = OnPath("srec_cat");
  std::vector<Command> commands = MainCommands(wadrix, yardstick, dir, dump_size, srec_cat);
  std::vector<size_t> readers = {7};
  if (srec_cat) readers.push_back(8);
  for (const size_t reader : readers) {
    unlink(read_back.c_str());
    Run(commands[reader].steps[0]);
    if (!SameBytes(read_back, input)) {
      std::fprintf(stderr, "wadrix_bench: %s did not read the dump back to the input\n",
                   commands[reader].steps[0][0].c_str());
      std::exit(1);
    }
  }
  TimeRounds(commands, runs);
  unlink(kept_dump.c_str());
  std::printf("CPU: %s\n", CpuModel().c_str());
  std::printf("Input: 64 MiB of random bytes (%llu bytes); dump: %llu bytes; median of %d runs\n\n",
              static_cast<unsigned long long>(kInputSize),
              static_cast<unsigned long long>(dump_size), runs);
  // Every command handles 64 MiB of flash: the --fill dump's is mostly fill,
  // and --to-binary writes it.
  PrintTimes(commands);
  PrintMainRatios(commands, srec_cat);
}

// The 64 MiB input as an Intel HEX file of 16-byte data records from address
// 0, an 04 record before each 64 KiB, as objcopy writes them.
void WriteIntelHexOf(const std::string& input, const std::string& path) {
  std::ifstream in(input, std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string text;
  const auto record = [&](uint8_t count, uint16_t address, uint8_t type, const uint8_t* data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    unsigned sum = 0u + count + (address >> 8u) + (address & 0xffu) + type;
    const auto put = [&](unsigned byte) {
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    };
    text += ':';
    put(count);
    put(address >> 8u);
    put(address & 0xffu);
    put(type);
    for (unsigned i = 0; i < count; ++i) {
      put(data[i]);
      sum += data[i];
    }
    put((0x100 - (sum & 0xff)) & 0xff);
    text += '\n';
  };
  std::vector<char> block(64 * 1024);
  for (uint64_t at = 0; in.read(block.data(), static_cast<std::streamsize>(block.size())); at++) {
    const uint8_t base[2] = {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
    record(2, 0, 4, base);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    for (unsigned offset = 0; offset < block.size(); offset += 16) {
      record(16, static_cast<uint16_t>(offset), 0, bytes + offset);
    }
    out << text;
    text.clear();
  }
  record(0, 0, 1, nullptr);
  out << text;
}

// The 64 MiB input as one ELF segment, and as Intel HEX: each converted as
// an addressed file, beside the raw input; and srec_cat turning the HEX file
// into one word a line, once.
void BenchAddressed(const std::string& wadrix, const std::string& dir, int runs) {
  const std::string input = dir + "/random-64mib.bin";
  const std::string elf = dir + "/random-64mib.elf";
  const std::string hex = dir + "/random-64mib.hex";
  const std::string raw_dump = dir + "/raw.ik";
  const std::string dump = dir + "/addressed.ik";
  const std::string linked = "cd '" + dir +
                             "' && printf '.section .text\\n.incbin \"random-64mib.bin\"\\n' > "
                             "segment.s && printf 'PHDRS { text PT_LOAD; } SECTIONS { .text 0 : "
                             "{ *(.text) } :text /DISCARD/ : { *(.note*) } }' > segment.ld && as "
                             "--64 segment.s -o segment.o && ld -m elf_x86_64 -T segment.ld "
                             "segment.o -o random-64mib.elf && rm segment.o";
  if (std::system(linked.c_str()) != 0) {
    std::fprintf(stderr, "wadrix_bench: cannot link the ELF file\n");
    std::exit(1);
  }
  WriteIntelHexOf(input, hex);
  std::vector<Command> commands = {
      Timed("Wadrix, raw 64 MiB, to a file", {wadrix, input, raw_dump}, {raw_dump}),
      Timed("Wadrix --add=ELF (one 64 MiB segment), to a file", {wadrix, "--add=" + elf, dump},
            {dump}),
      Timed("Wadrix --add=Intel HEX (64 MiB), to a file", {wadrix, "--add=" + hex, dump}, {dump}),
  };
  // Each gives the same dump as the raw input.
  Run(commands[0].steps[0]);
  for (const size_t i : {size_t{1}, size_t{2}}) {
    Run(commands[i].steps[0]);
    if (!SameBytes(dump, raw_dump)) {
      std::fprintf(stderr, "wadrix_bench: %s gave another dump\n", commands[i].name.c_str());
      std::exit(1);
    }
  }
  TimeRounds(commands, runs);
  std::printf(
      "\nAddressed files: 64 MiB as an ELF segment and as Intel HEX (%llu bytes); median "
      "of %d runs\n\n",
      static_cast<unsigned long long>(FileSize(hex)), runs);
  PrintTimes(commands);
  const double raw = commands[0].median;
  std::printf("\n%-52s %8s %10s\n", "ratio", "value", "goal");
  std::printf("%-52s %8.2f %10s\n", "Wadrix ELF / Wadrix raw", commands[1].median / raw, "<= 1.2");
  std::printf("%-52s %8.2f %10s\n", "Wadrix Intel HEX / Wadrix raw", commands[2].median / raw,
              "<= 3");
  if (OnPath("srec_cat")) {
    const std::string vmem = dir + "/random-64mib.vmem";
    const double seconds = Run({"srec_cat", hex, "-intel", "-o", vmem, "-vmem", "32"}).seconds;
    unlink(vmem.c_str());
    std::printf("%-52s %8.1f %10s   (srec_cat once: %.2f s)\n",
                "srec_cat -vmem 32 / Wadrix Intel HEX, to a file", seconds / commands[2].median,
                ">= 10", seconds);
  }
  unlink(elf.c_str());
  unlink(hex.c_str());
}

// A case of the shapes' table: the command, and how many bytes its outputs
// hold (measured once beforehand, written to files).
struct ShapeCase {
  Command command;
  uint64_t dump_bytes = 0;
  bool to_null = false;
  bool reference = false;  // another tool's, timed once
};

// Part outputs for `lanes` parts named after `stem`, as Wadrix names them.
std::vector<std::string> PartOutputs(const std::string& stem, uint32_t lanes) {
  std::vector<std::string> outputs;
  for (uint32_t part = 0; part < lanes; ++part) {
    outputs.push_back(stem + "-" + std::to_string(part));
  }
  return outputs;
}

// The bytes a command writes to its files, run once.
uint64_t BytesWritten(const Command& command) {
  RemoveOutputs(command);
  for (const Args& step : command.steps) Run(step);
  uint64_t bytes = 0;
  for (const std::string& output : command.outputs) bytes += FileSize(output);
  RemoveOutputs(command);
  return bytes;
}

// Every part of a run must be a file of its own: two parts "to /dev/null"
// are /dev/null and /dev/zero, which both take every byte, through links
// named as the parts.
std::string DiscardingParts(const std::string& dir) {
  const std::string stem = dir + "/discard";
  unlink((stem + "-0").c_str());
  unlink((stem + "-1").c_str());
  if (symlink("/dev/null", (stem + "-0").c_str()) != 0 ||
      symlink("/dev/zero", (stem + "-1").c_str()) != 0) {
    std::fprintf(stderr, "wadrix_bench: cannot link the discarding parts\n");
    std::exit(1);
  }
  return stem + "-%d";
}

struct Shape {
  const char* name;
  Args options;
  uint32_t lanes;
};

const Shape kShapes[] = {
    {"32-bit words (the IK dump, spelled out)", {"--word-bytes=4", "--byte-order=little"}, 1},
    {"bytes", {"--word-bytes=1"}, 1},
    {"64-bit words", {"--word-bytes=8"}, 1},
    {"128-bit words", {"--word-bytes=16"}, 1},
    {"2 lanes of bytes (dual quad SPI)", {"--lanes=2"}, 2},
    {"4 lanes of bytes", {"--lanes=4"}, 4},
    {"2 lanes of 16 bits (two x16)", {"--lanes=2", "--lane-bytes=2"}, 2},
};

// Wadrix's plain dump, then its dump of the whole input in each shape, to
// files and, where the parts can be told apart, to /dev/null.
std::vector<ShapeCase> ShapeCases(const std::string& wadrix, const std::string& dir) {
  const std::string input = dir + "/random-64mib.bin";
  const Command wadrix_file =
      Timed("Wadrix, to a file", {wadrix, input, dir + "/shape-ik"}, {dir + "/shape-ik"});
  const uint64_t wadrix_bytes = BytesWritten(wadrix_file);
  std::vector<ShapeCase> cases = {
      {Timed("Wadrix, to /dev/null", {wadrix, input, "/dev/null"}), wadrix_bytes, true},
      {wadrix_file, wadrix_bytes, false}};
  std::vector<ShapeCase> to_files;
  for (const Shape& shape : kShapes) {
    Args args = {wadrix};
    args.insert(args.end(), shape.options.begin(), shape.options.end());
    args.push_back(input);
    const std::string name = std::string("Wadrix ") + shape.name;
    const bool lanes = shape.lanes > 1;
    const std::vector<std::string> outputs =
        lanes ? PartOutputs(dir + "/shape", shape.lanes) : std::vector{dir + "/shape"};
    Args to_file = args;
    to_file.push_back(lanes ? dir + "/shape-%d" : outputs[0]);
    const Command file_run = {name + ", to files", {to_file}, outputs, {}, 0};
    const uint64_t bytes = BytesWritten(file_run);
    if (shape.lanes == 1 && shape.options[0] == "--word-bytes=4" && bytes != wadrix_bytes) {
      std::fprintf(stderr, "wadrix_bench: the IK dump spelled out is not Wadrix's own\n");
      std::exit(1);
    }
    to_files.push_back({file_run, bytes, false});
    if (shape.lanes <= 2) {
      Args to_null = args;
      to_null.push_back(lanes ? DiscardingParts(dir) : "/dev/null");
      cases.push_back(
          {Timed(name + ", to /dev/null" + (lanes ? " and /dev/zero" : ""), to_null), bytes, true});
    }
  }
  cases.insert(cases.end(), to_files.begin(), to_files.end());
  return cases;
}

// objcopy's Verilog output in words of 1, 8 and 16 bytes (the first byte most
// significant, sixteen bytes to a line), and srec_cat's split into 2 and 4
// parts of bytes as 32-bit memory words, one run per part: each writes the
// same words as a shape here, in its own text.
std::vector<ShapeCase> ReferenceCases(const std::string& dir) {
  const std::string input = dir + "/random-64mib.bin";
  std::vector<Command> commands;
  if (OnPath("objcopy")) {
    for (const char* width : {"1", "8", "16"}) {
      const std::string out = dir + "/objcopy.v";
      commands.push_back(Timed(std::string("objcopy -O verilog --verilog-data-width=") + width,
                               {"objcopy", "-I", "binary", "-O", "verilog",
                                std::string("--verilog-data-width=") + width, input, out},
                               {out}));
    }
  }
  if (OnPath("srec_cat")) {
    for (const uint32_t lanes : {2u, 4u}) {
      Command command = {"srec_cat -split " + std::to_string(lanes) + " -vmem 32, a run a part",
                         {},
                         PartOutputs(dir + "/srec", lanes),
                         {},
                         0};
      for (uint32_t part = 0; part < lanes; ++part) {
        command.steps.push_back({"srec_cat", input, "-binary", "-split", std::to_string(lanes),
                                 std::to_string(part), "1", "-o", command.outputs[part], "-vmem",
                                 "32"});
      }
      commands.push_back(command);
    }
  }
  std::vector<ShapeCase> cases;
  for (const Command& command : commands) {
    cases.push_back({command, BytesWritten(command), false, true});
  }
  return cases;
}

void PrintShapes(const std::vector<ShapeCase>& cases) {
  // Wadrix's own rates of dump bytes, to /dev/null and to a file.
  const double wadrix_rate[2] = {
      static_cast<double>(cases[1].dump_bytes) / cases[1].command.median,
      static_cast<double>(cases[0].dump_bytes) / cases[0].command.median};
  std::printf("\n%-58s %8s %10s %10s %9s\n", "shape (64 MiB flash, every word)", "seconds",
              "flash MB/s", "dump MB/s", "/ Wadrix");
  for (const ShapeCase& c : cases) {
    const double rate = static_cast<double>(c.dump_bytes) / c.command.median;
    std::printf("%-58s %8.3f %10.0f %10.0f %9.2f%s\n", c.command.name.c_str(), c.command.median,
                kInputSize / 1e6 / c.command.median, rate / 1e6, rate / wadrix_rate[c.to_null],
                c.reference ? "  (one run)" : "");
  }
  std::printf(
      "(\"/ Wadrix\": bytes of dump a second over Wadrix's own to the same kind of output; the\n"
      " goal for each shape is >= 1. objcopy and srec_cat write other text for the same words.)\n");
}

// Each shape's dump, and each reference tool's, written once to files to
// know its size; then all of them timed.
void BenchShapes(const std::string& wadrix, const std::string& dir, int runs) {
  std::vector<ShapeCase> cases = ShapeCases(wadrix, dir);
  std::vector<Command> timed;
  for (const ShapeCase& c : cases) timed.push_back(c.command);
  TimeRounds(timed, runs);
  for (size_t i = 0; i < cases.size(); ++i) cases[i].command = timed[i];
  // The other tools take seconds a run: once each, as a reference figure.
  for (ShapeCase& c : ReferenceCases(dir)) {
    std::vector<Command> once = {c.command};
    TimeRounds(once, 1);
    c.command = once[0];
    cases.push_back(c);
  }
  PrintShapes(cases);
}

// Each shape's dumps read back with --to-binary and the same shape, beside
// the IK dump's: seconds, and bytes of dump read a second over the IK dump's.
void BenchShapesBack(const std::string& wadrix, const std::string& dir, int runs) {
  const std::string input = dir + "/random-64mib.bin";
  const std::string back = dir + "/back.bin";
  std::vector<Command> commands;
  std::vector<uint64_t> dump_bytes;
  std::vector<Args> writes;
  for (const Shape& shape : kShapes) {
    const std::string stem = dir + "/back-" + std::to_string(commands.size());
    const std::string dump = shape.lanes > 1 ? stem + "-%d" : stem;
    Args write = {wadrix};
    write.insert(write.end(), shape.options.begin(), shape.options.end());
    write.insert(write.end(), {input, dump});
    Run(write);
    Args read = {wadrix, "--to-binary"};
    read.insert(read.end(), shape.options.begin(), shape.options.end());
    read.insert(read.end(), {dump, back});
    commands.push_back(Timed(std::string("Wadrix --to-binary, ") + shape.name, read, {back}));
    const std::vector<std::string> dumps =
        shape.lanes > 1 ? PartOutputs(stem, shape.lanes) : std::vector{stem};
    uint64_t bytes = 0;
    for (const std::string& part : dumps) bytes += FileSize(part);
    dump_bytes.push_back(bytes);
    Run(read);
    if (!SameBytes(back, input)) {
      std::fprintf(stderr, "wadrix_bench: %s did not give the input back\n",
                   commands.back().name.c_str());
      std::exit(1);
    }
    writes.push_back(Args(dumps.begin(), dumps.end()));
  }
  TimeRounds(commands, runs);
  std::printf("\n%-58s %8s %10s %10s %9s\n", "read back (64 MiB flash)", "seconds", "flash MB/s",
              "dump MB/s", "/ IK dump");
  const double ik_rate = static_cast<double>(dump_bytes[0]) / commands[0].median;
  for (size_t i = 0; i < commands.size(); ++i) {
    const double rate = static_cast<double>(dump_bytes[i]) / commands[i].median;
    std::printf("%-58s %8.3f %10.0f %10.0f %9.2f\n", commands[i].name.c_str(), commands[i].median,
                kInputSize / 1e6 / commands[i].median, rate / 1e6, rate / ik_rate);
  }
  for (const Args& dumps : writes) {
    for (const std::string& dump : dumps) unlink(dump.c_str());
  }
}

// Memory must not grow with the input, in any shape: peak resident memory
// for a small input and a large one, of Wadrix's plain dump and of its dump
// in 2 lanes of bytes in bytes.
void PrintPeakMemory(const std::string& wadrix, const std::string& dir) {
  const std::string small = dir + "/random-4kib.bin";
  const std::string large = dir + "/random-256mib.bin";
  MakeRandomFile(small, 4096);
  MakeRandomFile(large, 256 * kMiB);
  const std::pair<std::string, Args> writers[] = {
      {"Wadrix", {wadrix}},
      {"Wadrix, 2 lanes of bytes in bytes",
       {wadrix, "--lanes=2", "--word-bytes=1", "--fill=0xff"}}};
  std::printf("\n");
  for (const auto& [name, args] : writers) {
    long rss[2] = {0, 0};
    for (const std::string* in : {&small, &large}) {
      Args run = args;
      run.push_back(*in);
      run.push_back(args.size() > 1 ? DiscardingParts(dir) : "/dev/null");
      rss[in == &large] = Run(run).max_rss_kib;
    }
    std::printf(
        "peak resident memory, %s: %ld KiB for 4 KiB of input, %ld KiB for 256 MiB (%+ld KiB, "
        "goal <= +2048)\n",
        name.c_str(), rss[0], rss[1], rss[1] - rss[0]);
  }
  unlink(small.c_str());
  unlink(large.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs(
        "usage: wadrix_bench <Wadrix> <fprintf_dump> <work_folder> [runs] [shapes|addressed]\n",
        stderr);
    return 2;
  }
  const std::string wadrix = argv[1];
  const std::string dir = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  mkdir(dir.c_str(), 0755);
  const std::string input = dir + "/random-64mib.bin";
  const std::string image = dir + "/random-1mib.bin";
  MakeRandomFile(input, kInputSize);
  MakeRandomFile(image, kMiB);
  // A fifth argument "addressed" or "shapes" times those alone.
  const std::string only = argc > 5 ? argv[5] : "";
  if (only.empty()) BenchMain(wadrix, argv[2], dir, runs);
  if (only.empty() || only == "addressed") BenchAddressed(wadrix, dir, runs);
  if (only.empty() || only == "shapes") {
    BenchShapes(wadrix, dir, runs);
    BenchShapesBack(wadrix, dir, runs);
  }
  unlink(image.c_str());
  if (only.empty()) PrintPeakMemory(wadrix, dir);
  unlink(input.c_str());
  return 0;
}
