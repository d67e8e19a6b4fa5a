// Helpers for the toolkit's screen tests on the scripted console.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/support/scripted_console.h"

namespace screen {

// A colour attribute as the console stores it.
constexpr uint8_t Attr(int fg, int bg) { return static_cast<uint8_t>(fg | bg << 4); }

// The keys of a script are the tests' own (tests/support/scripted_console.h).
using scripttest::Bs;
using scripttest::Code;
using scripttest::Down;
using scripttest::Esc;
using scripttest::Ext;
using scripttest::Keys;
using scripttest::Left;
using scripttest::Repeat;
using scripttest::Ret;
using scripttest::Right;
using scripttest::Script;
using scripttest::Up;
// The parts one after the other.
inline Keys Join(std::initializer_list<Keys> parts) { return Keys(parts); }

// Screen rows from..to (1-based) as text with trailing blanks removed, each
// followed by '\n', to compare with a raw string block.
inline std::string Rows(int from, int to) {
  std::string out;
  for (int y = from; y <= to; ++y) {
    std::string row = ConRowText(y);
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + '\n';
  }
  return out;
}

// Every cell of rows from..to is a blank in the given colours.
inline void ExpectBlankRows(int from, int to, uint8_t attr) {
  for (int y = from; y <= to; ++y)
    for (int x = 1; x <= ConCols; ++x) {
      ConCell c = ConCellAt(x, y);
      if (c.Code != ' ' || c.Attr != attr) {
        ADD_FAILURE() << "cell (" << x << ", " << y << ") is code " << int(c.Code) << " attr "
                      << int(c.Attr);
        return;
      }
    }
}

// Cells x1..x2 of row y all have the attribute.
inline void ExpectAttrSpan(int x1, int x2, int y, uint8_t attr) {
  for (int x = x1; x <= x2; ++x)
    EXPECT_EQ(ConCellAt(x, y).Attr, attr) << "cell (" << x << ", " << y << ")";
}

// The idle state: work area and prompt line blank, colours 3 on 0, the window
// the whole screen (probed by placing the cursor in the bottom-right cell,
// which moves it).
inline void ExpectIdle() {
  ExpectBlankRows(3, 25, Attr(3, 0));
  EXPECT_EQ(ConTextAttr(), Attr(3, 0));
  ConGotoXY(ConCols, ConRows);
  EXPECT_EQ(ConWhereX(), ConCols);
  EXPECT_EQ(ConWhereY(), ConRows);
}

}  // namespace screen
