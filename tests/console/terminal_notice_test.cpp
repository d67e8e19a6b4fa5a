// The notice of a terminal too small for the screen, without a terminal.
#include "console/terminal_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Undoes the wrapping: a single space goes between lines and none before the first, so the result
// can be compared with the unwrapped message.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += (all.empty() ? "" : " ") + l;
  return all;
}

TEST(SmallTerminalNotice, FitsEveryWidthAndKeepsTheSize) {
  const std::string message = "CORVANE needs a terminal of at least 80 x 25 characters.";
  for (int cols = 1; cols < 80; ++cols) {
    for (int rows = 1; rows <= 30; ++rows) {
      SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
      std::vector<std::string> lines = SmallTerminalNotice(cols, rows);
      // Has to stop the test on failure, because lines.back() below needs at least one line.
      ASSERT_FALSE(lines.empty());
      ASSERT_LE(lines.size(), static_cast<size_t>(rows));
      for (const std::string& l : lines) ASSERT_LE(l.size(), static_cast<size_t>(cols)) << l;
      const std::string size = "(now " + std::to_string(cols) + " x " + std::to_string(rows) + ")";
      // From 20 columns on, no word is broken and each text reads whole.
      if (cols < 20) continue;
      // The size comes last and unbroken; its longest form here, "(now 79 x 30)", has 13
      // characters and fits 20 columns.
      ASSERT_EQ(lines.back(), size);
      // At 20 columns the message wraps to three lines and the size takes a fourth, so five rows
      // hold it all. With fewer rows the message may be cut, as in the 20 x 2 layout below.
      if (rows >= 5) {
        ASSERT_EQ(Joined({lines.begin(), lines.end() - 1}), message);
      }
    }
  }
}

TEST(SmallTerminalNotice, Layouts) {
  struct {
    const char* name;
    int cols, rows;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line when it fits", 79, 25,
       {"CORVANE needs a terminal of at least 80 x 25 characters.", "(now 79 x 25)"}},
      {"wrapped at 20 columns", 20, 10,
       {"CORVANE needs a", "terminal of at least", "80 x 25 characters.", "(now 20 x 10)"}},
      {"too few rows: the size stays", 20, 2, {"CORVANE needs a", "(now 20 x 2)"}},
      {"one row: only the size", 40, 1, {"(now 40 x 1)"}},
      {"no size reported", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SmallTerminalNotice(c.cols, c.rows), c.lines);
  }
}

}  // namespace
