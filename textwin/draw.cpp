/*
 * Puts text on the screen for the rest of the toolkit and builds the strings that frames and rows
 * consist of. The builders only return strings; PutAt clips them to the screen and passes them to
 * PutVisible, which writes each byte at the cursor in the colours set beforehand.
 */
#include "textwin/draw.h"

#include "console/console.h"

namespace textwin_draw {

void Colours(int fg, int bg) {
  ConTextColor(fg);
  ConTextBackground(bg);
}

void PutVisible(uint8_t c) {
  switch (c) {
    case '\a':
    case '\b':
    case '\n':
    case '\r':
      ConPutch(' ');
      break;
    default:
      ConPutch(c);
  }
}

void PutVisible(std::string_view text) {
  for (char c : text) PutVisible(static_cast<uint8_t>(c));
}

void PutAt(int x, int y, std::string_view text) {
  if (y < 1 || y > ConRows || x > ConCols) return;
  if (x < 1) {
    // Columns left of the screen are dropped from the text: with x = -1, skip is 2 and the third
    // character lands in column 1.
    size_t skip = static_cast<size_t>(1 - x);
    if (skip >= text.size()) return;
    text.remove_prefix(skip);
    x = 1;
  }
  size_t room = static_cast<size_t>(ConCols - x + 1);
  // A character in the bottom-right cell moves the cursor past the last line,
  // which scrolls the whole screen up.
  if (y == ConRows) --room;
  if (text.size() > room) text = text.substr(0, room);
  if (text.empty()) return;
  ConGotoXY(x, y);
  PutVisible(text);
}

std::string Fit(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  // Pads short text only, since the line above has already cut longer text.
  out.resize(width, ' ');
  return out;
}

std::string FrameRow(uint8_t left, size_t inner, uint8_t right) {
  std::string row;
  row.reserve(inner + 2);
  row += static_cast<char>(left);
  row.append(inner, static_cast<char>(FrameHoriz));
  row += static_cast<char>(right);
  return row;
}

std::string FramedRow(std::string_view text, size_t width) {
  std::string row(1, static_cast<char>(FrameVert));
  row += ' ';
  row += Fit(text, width);
  row += ' ';
  row += static_cast<char>(FrameVert);
  return row;
}

}  // namespace textwin_draw
