// Flashes and their dumps in any shape as the tests build them, one byte at
// a time: the flash laid out, dealt to its parts, and each part's dump.
#ifndef WADRIX_TESTS_SHAPE_ORACLE_H_
#define WADRIX_TESTS_SHAPE_ORACLE_H_

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wadrix_test {

// A shape as the command line gives it.
struct Shape {
  uint32_t word_bytes = 4;
  bool big = false;
  uint32_t lanes = 1;
  uint32_t lane_bytes = 1;

  std::vector<std::string> Options() const {
    std::vector<std::string> options = {"--word-bytes=" + std::to_string(word_bytes),
                                        big ? "--byte-order=big" : "--byte-order=little"};
    if (lanes > 1) {
      options.push_back("--lanes=" + std::to_string(lanes));
      options.push_back("--lane-bytes=" + std::to_string(lane_bytes));
    }
    return options;
  }
  // The report's line for the shape; none for the IK dump's.
  std::string ReportLine() const {
    if (word_bytes == 4 && !big && lanes == 1) return "";
    std::string line = "Shape      = " + std::to_string(word_bytes) + "-byte words, " +
                       (big ? "big" : "little") + "-endian";
    if (lanes > 1) {
      line += ", " + std::to_string(lanes) + " lanes of " + std::to_string(lane_bytes) +
              (lane_bytes == 1 ? " byte" : " bytes");
    }
    return line + "\n";
  }
};

// A flash as the test builds it: every byte, and which of them a file covers.
struct Flash {
  std::string bytes;
  std::vector<bool> covered;
};

inline Flash BuildFlash(uint64_t size, std::optional<uint8_t> fill,
                        const std::vector<std::pair<std::string, uint64_t>>& placed) {
  Flash flash{std::string(size, static_cast<char>(fill.value_or(0))),
              std::vector<bool>(size, false)};
  for (const auto& [bytes, address] : placed) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      flash.bytes[address + i] = bytes[i];
      flash.covered[address + i] = true;
    }
  }
  return flash;
}

// The flash dealt to its parts one byte at a time: byte i belongs to group
// i / K, which goes to part (i / K) mod N.
inline std::vector<Flash> SplitIntoParts(const Flash& flash, const Shape& shape) {
  std::vector<Flash> parts(shape.lanes);
  const uint64_t group = shape.lanes > 1 ? shape.lane_bytes : 1;
  for (uint64_t i = 0; i < flash.bytes.size(); ++i) {
    Flash& part = parts[i / group % shape.lanes];
    part.bytes.push_back(flash.bytes[i]);
    part.covered.push_back(flash.covered[i]);
  }
  return parts;
}

// The dump of one part, a line for each word (with a fill byte every word,
// without one only the words its files cover wholly), its digits put down
// one byte at a time.
inline std::string DumpOf(const Flash& part, const Shape& shape, bool fill) {
  std::string dump;
  const uint32_t w = shape.word_bytes;
  for (uint64_t word = 0; word * w < part.bytes.size(); ++word) {
    bool whole = true;
    for (uint32_t i = 0; i < w; ++i) whole = whole && part.covered[word * w + i];
    if (!fill && !whole) continue;
    char text[40];
    std::snprintf(text, sizeof text, "@%" PRIx64 " ", word);
    dump += text;
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t byte = shape.big ? i : w - 1 - i;
      std::snprintf(text, sizeof text, "%02x",
                    static_cast<unsigned>(static_cast<uint8_t>(part.bytes[word * w + byte])));
      dump += text;
    }
    dump += "\r\n";
  }
  return dump;
}

// The command line as a shell would show it, each argument in brackets.
inline std::string Command(const std::vector<std::string>& args) {
  std::string command = "Wadrix";
  for (const std::string& arg : args) command.append(" [").append(arg).append("]");
  return command;
}

}  // namespace wadrix_test

#endif  // WADRIX_TESTS_SHAPE_ORACLE_H_
