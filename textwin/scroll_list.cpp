#include "textwin/textwin.h"

#include <algorithm>
#include <cstdint>

#include "console/console.h"
#include "textwin/draw.h"

using namespace textwin_draw;

namespace {

constexpr int BoxLeft = ListLeft;
constexpr int BoxTop = WorkTop;

void ShowBar(const std::string& text, uint16_t width, int row) {
  ConGotoXY(1, row + 1);
  PutVisible(" " + Fit(text, width) + " ");
}

// Restores the right frame cell of a row that scrolled into the list area.
// It is the area window's last column, and a character written there from
// inside the window would wrap, so it is written through the whole screen.
void RestoreRightFrame(uint16_t width, int screenRow, int areaBottom) {
  const int frameCol = BoxLeft + width + 3;
  ConWindow(1, 1, ConCols, ConRows);
  PutAt(frameCol, screenRow, std::string(1, static_cast<char>(FrameVert)));
  ConWindow(BoxLeft + 1, BoxTop + 1, frameCol, areaBottom);
}

}  // namespace

void PrintBar(const std::string& text, uint16_t width, int row) {
  Colours(15, 0);
  ShowBar(text, width, row);
}

void ClearBar(const std::string& text, uint16_t width, int row) {
  Colours(0, 3);
  ShowBar(text, width, row);
}

int16_t ScrollChoice(const std::string& title, const std::vector<std::string>& list,
                     uint16_t width) {
  if (list.empty()) return -1;
  // Rows and titles wider than the screen allows are cut to fit.
  const std::string shownTitle = title.substr(0, MaxListWidth);
  width = std::max<uint16_t>(width, static_cast<uint16_t>(shownTitle.size()));
  width = std::min(width, static_cast<uint16_t>(MaxListWidth));
  // The chosen index is a 16-bit result, so rows past 32767 cannot be reached.
  const size_t count = std::min<size_t>(list.size(), INT16_MAX);
  const int r = static_cast<int>(std::min(count, static_cast<size_t>(FramedRows)));
  const int areaBottom = BoxTop + r;

  Colours(3, 0);
  ConGotoXY(1, PromptRow);
  ConPuts("Use cursor keys and <RETURN> to make a selection.");

  Colours(0, 3);
  PutAt(BoxLeft, BoxTop, FrameRow(FrameTopLeft, width + 2u, FrameTopRight));
  PutAt(BoxLeft + 1 + (width - static_cast<int>(shownTitle.size())) / 2, BoxTop,
        " " + shownTitle + " ");
  for (int k = 0; k < r; ++k)
    PutAt(BoxLeft, BoxTop + 1 + k, FramedRow(list[static_cast<size_t>(k)], width));
  PutAt(BoxLeft, BoxTop + 1 + r, FrameRow(FrameBottomLeft, width + 2u, FrameBottomRight));

  ConWindow(BoxLeft + 1, BoxTop + 1, BoxLeft + width + 3, areaBottom);
  PrintBar(list[0], width, 0);

  // top: list index of the first visible row; h: visible row of the bar.
  size_t top = 0;
  int h = 0;
  int16_t result = -1;
  int16_t key;
  do {
    key = ReadKeyCode(true);
    const size_t s = top + static_cast<size_t>(h);
    if (key == KeyUp) {
      if (s == 0) {
        Beep();
      } else if (h > 0) {
        ClearBar(list[s], width, h);
        --h;
        PrintBar(list[s - 1], width, h);
      } else {
        ClearBar(list[top], width, 0);
        ConGotoXY(1, 1);
        ConInsertLine();
        RestoreRightFrame(width, BoxTop + 1, areaBottom);
        --top;
        PrintBar(list[top], width, 0);
      }
    } else if (key == KeyDown) {
      if (s + 1 >= count) {
        Beep();
      } else if (h < r - 1) {
        ClearBar(list[s], width, h);
        ++h;
        PrintBar(list[s + 1], width, h);
      } else {
        ClearBar(list[s], width, h);
        ConScrollUp();
        RestoreRightFrame(width, areaBottom, areaBottom);
        ++top;
        PrintBar(list[top + static_cast<size_t>(r) - 1], width, r - 1);
      }
    } else if (key == KeyReturn) {
      result = static_cast<int16_t>(s);
    }
  } while (result == -1 && key != KeyEsc);

  ClearWin();
  return result;
}
