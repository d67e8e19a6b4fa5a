// The console core: the cell array, the conio-style text window and cursor,
// output, and key reads through the installed backend.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/console_private.h"

namespace {

ConCell cells[ConRows][ConCols];
// The window in screen coordinates, inclusive.
int winLeft = 1, winTop = 1, winRight = ConCols, winBottom = ConRows;
// The cursor relative to the window, 1-based.
int curX = 1, curY = 1;
uint8_t attr = 0x07;
int bells = 0;
std::unique_ptr<ConBackend> backend;

ConBackend& Backend() {
  // The console starts with an empty script, so that code run without any
  // set-up sees a closed keyboard rather than a null backend; what was drawn
  // so far stays.
  if (!backend) backend = ConMakeScriptBackend();
  return *backend;
}

int WinWidth() { return winRight - winLeft + 1; }
int WinHeight() { return winBottom - winTop + 1; }

ConCell Blank() { return ConCell{' ', attr}; }

void BlankRow(int screenY, int fromX, int toX) {
  for (int x = fromX; x <= toX; ++x) cells[screenY - 1][x - 1] = Blank();
}

// Moves window rows [from, to] (screen rows) one line up; the row `to` becomes blank.
void ShiftUp(int from, int to) {
  for (int y = from; y < to; ++y) {
    std::memcpy(&cells[y - 1][winLeft - 1], &cells[y][winLeft - 1], sizeof(ConCell) * WinWidth());
  }
  BlankRow(to, winLeft, winRight);
}

// Moves window rows [from, to] one line down; the row `from` becomes blank.
void ShiftDown(int from, int to) {
  for (int y = to; y > from; --y) {
    std::memcpy(&cells[y - 1][winLeft - 1], &cells[y - 2][winLeft - 1],
                sizeof(ConCell) * WinWidth());
  }
  BlankRow(from, winLeft, winRight);
}

void LineFeed() {
  if (curY < WinHeight()) {
    ++curY;
  } else {
    ShiftUp(winTop, winBottom);
  }
}

}  // namespace

void ConResetState() {
  ConTextMode();
  bells = 0;
}

void ConSetBackend(std::unique_ptr<ConBackend> b) {
  backend = std::move(b);
  bells = 0;
}

void ConTextMode() {
  winLeft = 1;
  winTop = 1;
  winRight = ConCols;
  winBottom = ConRows;
  attr = 0x07;
  ConClearScreen();
}

void ConClearScreen() {
  for (int y = winTop; y <= winBottom; ++y) BlankRow(y, winLeft, winRight);
  curX = curY = 1;
}

void ConTextColor(int fg) { attr = static_cast<uint8_t>((attr & 0x70) | (fg & 0x0F)); }

void ConTextBackground(int bg) { attr = static_cast<uint8_t>((attr & 0x0F) | ((bg & 0x07) << 4)); }

uint8_t ConTextAttr() { return attr; }

void ConWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > ConCols || bottom > ConRows || left > right || top > bottom) {
    return;
  }
  winLeft = left;
  winTop = top;
  winRight = right;
  winBottom = bottom;
  curX = curY = 1;
}

void ConGotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > WinWidth() || y > WinHeight()) return;
  curX = x;
  curY = y;
}

int ConWhereX() { return curX; }
int ConWhereY() { return curY; }

void ConPutch(uint8_t c) {
  switch (c) {
    case '\a':
      ConBell();
      return;
    case '\b':
      if (curX > 1) --curX;
      return;
    case '\r':
      curX = 1;
      return;
    case '\n':
      LineFeed();
      return;
    default:
      break;
  }
  cells[winTop + curY - 2][winLeft + curX - 2] = ConCell{c, attr};
  // As conio does, the cursor never rests beyond the window: writing the
  // last cell of the bottom line scrolls at once.
  if (++curX > WinWidth()) {
    curX = 1;
    LineFeed();
  }
}

void ConPuts(const std::string& text) {
  for (char c : text) ConPutch(static_cast<uint8_t>(c));
}

void ConPrintf(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    ConPuts(std::string(small, n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  big.resize(n);
  ConPuts(big);
}

void ConClearEol() { BlankRow(winTop + curY - 1, winLeft + curX - 1, winRight); }

void ConInsertLine() { ShiftDown(winTop + curY - 1, winBottom); }

void ConDeleteLine() { ShiftUp(winTop + curY - 1, winBottom); }

void ConScrollUp() { ShiftUp(winTop, winBottom); }

void ConBell() {
  ++bells;
  Backend().Bell();
}

int ConGetKey() {
  ConBackend& b = Backend();
  b.Present(cells, winLeft + curX - 1, winTop + curY - 1);
  int code = b.ReadKey();
  if (code < 0) throw ConInputClosed();
  return code;
}

void ConRefresh() { Backend().Present(cells, winLeft + curX - 1, winTop + curY - 1); }

ConCell ConCellAt(int x, int y) {
  if (x < 1 || y < 1 || x > ConCols || y > ConRows) return ConCell{};
  return cells[y - 1][x - 1];
}

std::string ConRowBytes(int y) {
  std::string row(ConCols, ' ');
  if (y < 1 || y > ConRows) return row;
  for (int x = 0; x < ConCols; ++x) row[x] = static_cast<char>(cells[y - 1][x].Code);
  return row;
}

std::string ConRowText(int y) { return Cp437ToUtf8(ConRowBytes(y)); }

std::string ConScreenText() {
  std::string out;
  for (int y = 1; y <= ConRows; ++y) {
    out += ConRowText(y);
    out += '\n';
  }
  return out;
}

int ConBellCount() { return bells; }
