// The notice of a terminal too small for the screen.
#include "console/terminal_notice.h"

#include <cstddef>

#include "console/console.h"

namespace {

// Joins the parts of a size ("80 x 25") so that no line breaks inside one.
constexpr char Glue = '\x1f';

std::string Size(int cols, int rows) {
  return std::to_string(cols) + Glue + 'x' + Glue + std::to_string(rows);
}

// `text` broken at blanks into lines of at most `width` characters.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > width) {
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      }
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) {
    for (char& c : l) {
      if (c == Glue) c = ' ';
    }
  }
  return lines;
}

}  // namespace

std::vector<std::string> SmallTerminalNotice(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return {};
  const size_t width = static_cast<size_t>(cols);
  std::vector<std::string> lines = Wrap(
      "CORVANE needs a terminal of at least " + Size(ConCols, ConRows) + " characters.", width);
  std::vector<std::string> size = Wrap("(now " + Size(cols, rows) + ")", width);
  // The current size is what the user watches while resizing.
  const size_t room = static_cast<size_t>(rows);
  size_t keep = room > size.size() ? room - size.size() : 0;
  if (lines.size() > keep) lines.resize(keep);
  lines.insert(lines.end(), size.begin(), size.end());
  if (lines.size() > room) lines.resize(room);
  return lines;
}
