#include "textwin/textwin.h"

#include <algorithm>

#include "console/console.h"
#include "textwin/draw.h"

using namespace textwin_draw;

void PrintBox(const MsgTable& table, int16_t& left, int16_t& lastrow, int16_t& width) {
  if (table.empty()) return;
  // Longer lines are cut and further lines are not shown, so that the box
  // lies within the work area.
  const size_t n = std::min(table.size(), static_cast<size_t>(FramedRows));
  size_t m = 0;
  for (size_t k = 0; k < n; ++k) m = std::max(m, table[k].size());
  m = std::min(m, static_cast<size_t>(MaxBoxLineCols));

  // Centred, a column to the left and a row higher where the halves differ.
  const int b = (ConCols - 4 - static_cast<int>(m)) / 2;
  const int t = WorkTop + (FramedRows + 1 - static_cast<int>(n)) / 2;
  width = static_cast<int16_t>(m + 2);
  left = static_cast<int16_t>(b + 1);

  Colours(0, 3);
  PutAt(b, t, FrameRow(FrameTopLeft, m + 2, FrameTopRight));
  for (size_t k = 0; k < n; ++k) PutAt(b, t + static_cast<int>(k) + 1, FramedRow(table[k], m));
  lastrow = static_cast<int16_t>(t + n);
  PutAt(b, t + static_cast<int>(n) + 1, FrameRow(FrameBottomLeft, m + 2, FrameBottomRight));
}

void DrawBox(const MsgTable& table) {
  int16_t left = 0, lastrow = 0, width = 0;
  PrintBox(table, left, lastrow, width);
  ConRefresh();
}

char InfoBox(const MsgTable& table) {
  DrawBox(table);
  Colours(3, 0);
  ConGotoXY(1, PromptRow);
  ConPuts("Please press a key.");
  const int16_t key = ReadKeyCode(false);
  ClearWin();
  return key > 0 ? static_cast<char>(key) : 0;
}

std::string DialogBox(const MsgTable& table, const std::string& initial) {
  // Without a table there is no box and so no field to edit in.
  if (table.empty()) return initial;
  int16_t left = 0, lastrow = 0, fieldWidth = 0;
  PrintBox(table, left, lastrow, fieldWidth);
  const int w = fieldWidth;
  std::string text = initial.substr(0, static_cast<size_t>(w));

  Colours(3, 0);
  ConGotoXY(1, PromptRow);
  ConPuts("Enter text, and when you are finished, press <RETURN>.");

  ConTextColor(15);
  PutAt(left, lastrow, Fit(text, static_cast<size_t>(w)));
  ConWindow(left, lastrow, left + w - 1, lastrow);
  ConGotoXY(1, 1);

  // c is the cursor's index in the field, text.size() the text length L.
  int c = 0;
  int16_t key;
  for (;;) {
    key = ReadKeyCode(false);
    if (key == KeyReturn || key == KeyEsc) break;
    if (key == KeyBackspace || key == KeyDelChar) {
      if (c == 0) {
        Beep();
        continue;
      }
      --c;
      ConGotoXY(c + 1, 1);
      ConClearEol();
      text.resize(static_cast<size_t>(c));
    } else if (key == KeyLeft) {
      if (c == 0) {
        Beep();
        continue;
      }
      --c;
      ConGotoXY(c + 1, 1);
    } else if (key == KeyRight) {
      // Writing in the field's last cell would wrap the one-row window and
      // scroll the field away, so the cursor stops there.
      if (c == static_cast<int>(text.size()) || c >= w - 1) {
        Beep();
        continue;
      }
      PutVisible(static_cast<uint8_t>(text[static_cast<size_t>(c)]));
      ++c;
    } else if (key >= ' ') {
      // The last cell stays free, so the text the user types is at most
      // w - 1 characters long.
      if (c >= w - 1) {
        Beep();
        continue;
      }
      ConPutch(static_cast<uint8_t>(key));
      if (c == static_cast<int>(text.size()))
        text += static_cast<char>(key);
      else
        text[static_cast<size_t>(c)] = static_cast<char>(key);
      ++c;
    }
    // Other extended keys and control characters mean nothing in the field.
  }

  ClearWin();
  return key == KeyEsc ? initial : text;
}

void ClearWin() {
  Colours(3, 0);
  ConWindow(1, WorkTop, ConCols, ConRows);
  ConClearScreen();
  ConWindow(1, 1, ConCols, ConRows);
}
