// Runs without any option replayed against what the program did before it
// had options: the same status, the same standard output and the same output
// bytes, row by row. The table, tests/data/runs_without_options.txt, was
// recorded once with the program built before options existed, by
// tests/data/record_runs_without_options.py (which tells how, and the format).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli_fixture.h"

namespace wadrix_test {
namespace {

// The inputs each row's folder holds, as the recorder made them.
struct NamedInput {
  const char* name;
  size_t size;
};
constexpr NamedInput kInputs[] = {
    {"s0.bin", 0},   {"s3.bin", 3},       {"s8.bin", 8},         {"s10.bin", 10},
    {"s40.bin", 40}, {"s1000.bin", 1000}, {"s65542.bin", 65542}, {"--", 10},
    {"-", 10},       {"-4", 8},           {"--5.bin", 40},
};
constexpr char kFolder[] = "folder";

// Byte i of every input.
std::string FormulaBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 255);
  return bytes;
}

struct RecordedRun {
  int line = 0;  // where the row starts in the table
  std::vector<std::string> args;
  std::optional<std::string> before;  // the output's bytes before the run
  int status = -1;
  std::string out;
  std::optional<std::string> output;  // the file the run writes, when it is not the input
  std::optional<std::string> holds;   // its bytes after the run; none when absent
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the recorder's escapes; false for one it does not write.
bool Unescape(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') {
      bytes += '\\';
    } else if (text[i] == 'n') {
      bytes += '\n';
    } else if (text[i] == 'r') {
      bytes += '\r';
    } else if (text[i] == 'x' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the table; a line it cannot read fails the test, naming the line.
std::vector<RecordedRun> ReadTable(const std::string& path) {
  std::vector<RecordedRun> runs;
  std::ifstream table(path, std::ios::binary);
  EXPECT_TRUE(table.is_open()) << path;
  std::string line;
  for (int number = 1; std::getline(table, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    std::string value;
    if (!Unescape(space == std::string::npos ? "" : line.substr(space + 1), value)) {
      ADD_FAILURE() << path << ":" << number << ": bad escape";
      return {};
    }
    if (key == "case") {
      runs.push_back({});
      runs.back().line = number;
      continue;
    }
    if (runs.empty()) {
      ADD_FAILURE() << path << ":" << number << ": " << key << " before any case";
      return {};
    }
    RecordedRun& run = runs.back();
    if (key == "arg") {
      run.args.push_back(value);
    } else if (key == "before") {
      run.before = value;
    } else if (key == "status") {
      run.status = std::stoi(value);
    } else if (key == "stdout") {
      run.out = value;
    } else if (key == "output") {
      run.output = value;
    } else if (key == "holds") {
      run.holds = value;
    } else if (key != "absent") {
      ADD_FAILURE() << path << ":" << number << ": unknown key " << key;
      return {};
    }
  }
  return runs;
}

std::string Describe(const RecordedRun& run) {
  std::string text = "table line " + std::to_string(run.line) + ": Wadrix";
  for (const std::string& arg : run.args) text.append(" ").append(testing::PrintToString(arg));
  return text;
}

// Replays the rows of the table that `converts` picks, those that ended in a
// dump or those that were refused, in folders under `dir`; `remember` hands
// each input to the fixture, which checks afterwards that it is as it was.
void ReplayRows(const TempDir& dir, bool converts,
                const std::function<void(const std::string&)>& remember) {
  const std::vector<RecordedRun> runs =
      ReadTable(WADRIX_SOURCE_DIR "/tests/data/runs_without_options.txt");
  ASSERT_FALSE(runs.empty());
  for (size_t row = 0; row < runs.size(); ++row) {
    const RecordedRun& run = runs[row];
    if ((run.status == 0) != converts) continue;
    SCOPED_TRACE(Describe(run));
    // A folder of its own, so that a row that writes over one of the inputs
    // leaves the next rows theirs.
    const std::string folder = dir / ("row" + std::to_string(row));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/" + kFolder).c_str(), 0755), 0);
    for (const NamedInput& input : kInputs) {
      const std::string path = folder + "/" + input.name;
      WriteFile(path, FormulaBytes(input.size));
      if (!run.output || *run.output != input.name) remember(path);
    }
    if (run.before) {
      ASSERT_TRUE(run.output);
      WriteFile(folder + "/" + *run.output, *run.before);
    }
    RunOptions options;
    options.working_folder = folder;
    const ProgramRun got = RunProgram(run.args, options);
    EXPECT_EQ(got.status, run.status);
    EXPECT_EQ(got.out, run.out);
    EXPECT_EQ(got.err, "");
    if (run.output) {
      const std::string path = folder + "/" + *run.output;
      if (run.holds) {
        EXPECT_TRUE(FileHolds(path, *run.holds));
      } else {
        EXPECT_FALSE(Exists(path)) << path << " was created";
      }
    }
  }
}

// Runs without options, byte for byte as recorded.
class RunsWithoutOptionsTest : public CliTest {};

// Two halves, so that each stays well inside a test's time under valgrind.
TEST_F(RunsWithoutOptionsTest, RunsWithoutOptionsConvertAsBeforeOptions) {
  ReplayRows(dir_, true, [this](const std::string& path) { Remember(path); });
}

TEST_F(RunsWithoutOptionsTest, RunsWithoutOptionsAreRefusedAsBeforeOptions) {
  ReplayRows(dir_, false, [this](const std::string& path) { Remember(path); });
}

}  // namespace
}  // namespace wadrix_test
