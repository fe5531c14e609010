// The manual page and the README must name every status the program ends with
// and every message it prints, so that they cannot drift apart from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/messages.h"
#include "tests/test_files.h"

namespace {

// A message as a document quotes it: its first line between two `quote`s, so
// that a trailing space counts; the start of the status-6 line, which goes on
// with its value, has only the opening one.
std::string Quoted(const std::string& message, char quote) {
  const size_t line_end = message.find('\n');
  std::string quoted(1, quote);
  quoted.append(message, 0, line_end);
  if (line_end != std::string::npos) quoted += quote;
  return quoted;
}

// The page's text with roff's escaped minus read as the plain one.
std::string ManualText() {
  std::string text = wadrix_test::ReadFile(WADRIX_SOURCE_DIR "/man/Wadrix.1");
  for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
    text.erase(at, 1);
  }
  return text;
}

TEST(ManualPageTest, ListsEveryExitStatusWithItsMessages) {
  const std::string text = ManualText();
  const size_t section = text.find(".SH \"EXIT STATUS\"");
  ASSERT_NE(section, std::string::npos);
  const std::string statuses = text.substr(section, text.find("\n.SH ", section + 1) - section);
  for (const auto& entry : wadrix_test::kStatusMessages) {
    SCOPED_TRACE("status " + std::to_string(entry.status));
    EXPECT_NE(statuses.find("\n.B " + std::to_string(entry.status) + "\n"), std::string::npos);
    for (const char* message : entry.messages) {
      if (message == nullptr) continue;
      const std::string quoted = Quoted(message, '"');
      EXPECT_NE(statuses.find(quoted), std::string::npos) << "missing: " << quoted;
    }
  }
}

TEST(ManualPageTest, ShowsTheBannerAndTheReportLabels) {
  const std::string text = ManualText();
  EXPECT_NE(text.find("\"Produce an IK dump of a binary file.\""), std::string::npos);
  for (const char* label : {"FlashSize", "ImageSize", "FileSize", "Offset", "FileOffset"}) {
    EXPECT_NE(text.find(".B " + std::string(label) + "\n"), std::string::npos) << label;
  }
}

// The README's table: a row "| N | meaning | `message` |" for each message a
// run may end with, in backticks as the program prints it.
TEST(ReadmeTest, ListsEveryExitStatusWithItsMessages) {
  const std::string text = wadrix_test::ReadFile(WADRIX_SOURCE_DIR "/README.md");
  const size_t section = text.find("\n## Exit status\n");
  ASSERT_NE(section, std::string::npos);
  const std::string table = text.substr(section, text.find("\n## ", section + 1) - section);
  for (const auto& entry : wadrix_test::kStatusMessages) {
    SCOPED_TRACE("status " + std::to_string(entry.status));
    const std::string row_start = "\n| " + std::to_string(entry.status) + " |";
    std::vector<std::string> rows;
    for (size_t at = table.find(row_start); at != std::string::npos;
         at = table.find(row_start, at + 1)) {
      rows.push_back(table.substr(at + 1, table.find('\n', at + 1) - at - 1));
    }
    EXPECT_FALSE(rows.empty()) << "no row starts with " << row_start.substr(1);
    for (const char* message : entry.messages) {
      if (message == nullptr) continue;
      const std::string quoted = Quoted(message, '`');
      const bool shown = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.find(quoted) != std::string::npos;
      });
      EXPECT_TRUE(shown) << "no row of status " << entry.status << " shows " << quoted;
    }
  }
}

}  // namespace
