#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace {

class Screen : public ::testing::Test {
 protected:
  void SetUp() override { ConUseScript(); }
};

// The text of screen row y between columns from and to (inclusive), as CP437 bytes.
std::string Cols(int y, int from, int to) { return ConRowBytes(y).substr(from - 1, to - from + 1); }

TEST_F(Screen, StartsBlankInSevenOnZero) {
  EXPECT_EQ(ConRowBytes(1), std::string(80, ' '));
  EXPECT_EQ(ConCellAt(80, 25).Attr, 0x07);
  EXPECT_EQ(ConTextAttr(), 0x07);
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(Screen, AttributeIsForegroundOrBackgroundShifted) {
  ConTextColor(14);
  ConTextBackground(1);
  EXPECT_EQ(ConTextAttr(), 0x1E);
  ConTextColor(0x1F);    // only the low four bits count
  ConTextBackground(9);  // only the low three bits count
  EXPECT_EQ(ConTextAttr(), 0x1F);
  ConPutch('A');
  EXPECT_EQ(ConCellAt(1, 1).Code, 'A');
  EXPECT_EQ(ConCellAt(1, 1).Attr, 0x1F);
}

TEST_F(Screen, TextModeResetsWindowColoursAndScreen) {
  ConTextColor(15);
  ConTextBackground(4);
  ConPuts("junk");
  ConWindow(10, 10, 20, 12);
  ConTextMode();
  EXPECT_EQ(ConTextAttr(), 0x07);
  EXPECT_EQ(ConRowBytes(1), std::string(80, ' '));
  EXPECT_EQ(ConCellAt(1, 1).Attr, 0x07);
  ConGotoXY(80, 25);  // the window is the whole screen again
  EXPECT_EQ(ConWhereX(), 80);
  EXPECT_EQ(ConWhereY(), 25);
}

TEST_F(Screen, CursorIsRelativeToTheWindow) {
  ConWindow(11, 6, 30, 10);
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
  ConGotoXY(3, 2);
  ConPutch('x');
  EXPECT_EQ(ConCellAt(13, 7).Code, 'x');
  EXPECT_EQ(ConWhereX(), 4);
  EXPECT_EQ(ConWhereY(), 2);
  // Outside the window (20 x 5): ignored.
  for (auto [x, y] : {std::pair{21, 1}, {1, 6}, {0, 1}, {1, 0}}) {
    ConGotoXY(x, y);
    EXPECT_EQ(ConWhereX(), 4);
    EXPECT_EQ(ConWhereY(), 2);
  }
  ConGotoXY(20, 5);
  EXPECT_EQ(ConWhereX(), 20);
  EXPECT_EQ(ConWhereY(), 5);
}

TEST_F(Screen, InvalidWindowIsIgnored) {
  ConWindow(5, 5, 10, 8);
  ConGotoXY(2, 2);
  struct {
    const char* name;
    int l, t, r, b;
  } cases[] = {
      {"left 0", 0, 1, 10, 10},    {"top 0", 1, 0, 10, 10},         {"right 81", 1, 1, 81, 10},
      {"bottom 26", 1, 1, 10, 26}, {"left > right", 11, 1, 10, 10}, {"top > bottom", 1, 11, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConWindow(c.l, c.t, c.r, c.b);
    EXPECT_EQ(ConWhereX(), 2);  // the cursor did not go home: the window is unchanged
    EXPECT_EQ(ConWhereY(), 2);
  }
  ConPutch('q');
  EXPECT_EQ(ConCellAt(6, 6).Code, 'q');
  ConWindow(7, 7, 7, 7);  // one cell is a valid window: the cursor goes home
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(Screen, WrapsAtTheWindowsRightEdge) {
  ConWindow(11, 3, 15, 6);
  ConPuts("abcdefg");
  EXPECT_EQ(Cols(3, 10, 16), " abcde ");
  EXPECT_EQ(Cols(4, 10, 16), " fg    ");
  EXPECT_EQ(ConWhereX(), 3);
  EXPECT_EQ(ConWhereY(), 2);
}

TEST_F(Screen, ScrollsTheWindowPastItsBottomLine) {
  ConWindow(3, 2, 6, 4);  // 4 x 3
  ConGotoXY(1, 3);
  ConPuts("wxyz");  // the last cell of the window: scrolls at once, as conio does
  EXPECT_EQ(Cols(2, 3, 6), "    ");
  EXPECT_EQ(Cols(3, 3, 6), "wxyz");
  EXPECT_EQ(Cols(4, 3, 6), "    ");
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 3);
  ConPuts("12\n");  // '\n' at the bottom line scrolls, and keeps the column
  EXPECT_EQ(Cols(2, 3, 6), "wxyz");
  EXPECT_EQ(Cols(3, 3, 6), "12  ");
  EXPECT_EQ(Cols(4, 3, 6), "    ");
  EXPECT_EQ(ConWhereX(), 3);
  EXPECT_EQ(ConWhereY(), 3);
}

TEST_F(Screen, ScrollingInAWindowLeavesTheRestAlone) {
  for (int y = 1; y <= 24; ++y) {
    ConGotoXY(1, y);
    ConPuts(std::string(80, static_cast<char>('A' + y - 1)));
  }
  ConTextBackground(2);
  ConWindow(11, 5, 20, 7);
  ConScrollUp();
  EXPECT_EQ(Cols(5, 11, 20), std::string(10, 'F'));
  EXPECT_EQ(Cols(6, 11, 20), std::string(10, 'G'));
  EXPECT_EQ(Cols(7, 11, 20), std::string(10, ' '));
  EXPECT_EQ(ConCellAt(11, 7).Attr, 0x27);  // the new line takes the current colours
  EXPECT_EQ(ConCellAt(15, 6).Attr, 0x07);
  for (int y : {5, 6, 7}) {
    EXPECT_EQ(Cols(y, 1, 10), std::string(10, static_cast<char>('A' + y - 1)));
    EXPECT_EQ(Cols(y, 21, 80), std::string(60, static_cast<char>('A' + y - 1)));
  }
  EXPECT_EQ(ConRowBytes(4), std::string(80, 'D'));
  EXPECT_EQ(ConRowBytes(8), std::string(80, 'H'));
}

TEST_F(Screen, ControlCharacters) {
  ConWindow(5, 1, 14, 3);
  ConPuts("abc\rX");
  EXPECT_EQ(Cols(1, 5, 7), "Xbc");
  ConPuts("\b\bY");  // '\b' stops at column 1
  EXPECT_EQ(Cols(1, 5, 7), "Ybc");
  ConPuts("\nZ");  // line feed only: the column stays
  EXPECT_EQ(Cols(2, 5, 7), " Z ");
  ConPuts("\a\a");
  EXPECT_EQ(ConBellCount(), 2);
  EXPECT_EQ(Cols(2, 5, 8), " Z  ");  // the bell draws nothing
  ConPutch(3);                       // other controls are glyphs
  EXPECT_EQ(ConCellAt(7, 2).Code, 3);
  EXPECT_EQ(ConRowText(2).substr(6, 3), "\u2665");
}

TEST_F(Screen, ClearScreenClearsTheWindowInTheCurrentColours) {
  ConPuts(std::string(80 * 3, '#'));
  ConWindow(3, 2, 5, 2);
  ConGotoXY(2, 1);
  ConTextBackground(1);
  ConClearScreen();
  EXPECT_EQ(ConRowBytes(2), "##   " + std::string(75, '#'));
  EXPECT_EQ(ConCellAt(3, 2).Attr, 0x17);
  EXPECT_EQ(ConCellAt(6, 2).Attr, 0x07);
  EXPECT_EQ(ConWhereX(), 1);
}

TEST_F(Screen, ClearToEndOfLineStopsAtTheWindowEdge) {
  ConPuts(std::string(80 * 2, '#'));
  ConWindow(11, 1, 20, 2);
  ConGotoXY(4, 2);
  ConTextBackground(3);
  ConClearEol();
  EXPECT_EQ(Cols(2, 1, 22), std::string(13, '#') + std::string(7, ' ') + "##");
  EXPECT_EQ(ConCellAt(14, 2).Attr, 0x37);
  EXPECT_EQ(ConRowBytes(1), std::string(80, '#'));
  EXPECT_EQ(ConWhereX(), 4);  // the cursor stays
  EXPECT_EQ(ConWhereY(), 2);
}

TEST_F(Screen, InsertAndDeleteLine) {
  for (int y = 1; y <= 6; ++y) {
    ConGotoXY(1, y);
    ConPuts(std::string(10, static_cast<char>('0' + y)));
  }
  ConWindow(3, 2, 6, 5);  // rows 2..5, columns 3..6
  ConGotoXY(2, 2);
  ConInsertLine();  // only the window's columns move
  const char* afterInsert[] = {"1111111111", "2222222222", "33    3333",
                               "4433334444", "5544445555", "6666666666"};
  for (int y = 1; y <= 6; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(Cols(y, 1, 10), afterInsert[y - 1]);
  }
  EXPECT_EQ(ConWhereX(), 2);
  EXPECT_EQ(ConWhereY(), 2);
  ConGotoXY(1, 1);
  ConDeleteLine();
  const char* afterDelete[] = {"1111111111", "22    2222", "3333333333",
                               "4444444444", "55    5555", "6666666666"};
  for (int y = 1; y <= 6; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(Cols(y, 1, 10), afterDelete[y - 1]);
  }
  // Insert on the bottom line just blanks it.
  ConGotoXY(1, 4);
  ConPuts("ab");
  ConGotoXY(1, 4);
  ConInsertLine();
  EXPECT_EQ(Cols(5, 1, 10), "55    5555");
}

TEST_F(Screen, Printf) {
  ConWindow(1, 1, 10, 3);
  ConPrintf("%3d|%-4s|%c", 7, "ab", 'z');
  EXPECT_EQ(Cols(1, 1, 10), "  7|ab  |z");
  EXPECT_EQ(ConWhereY(), 2);  // filling the line wrapped
  std::string longText(300, 'k');
  ConPrintf("%s", longText.c_str());  // longer than any small buffer
  int kCount = 0;
  for (int y = 1; y <= 3; ++y) {
    for (char c : Cols(y, 1, 10)) kCount += c == 'k';
  }
  EXPECT_EQ(kCount, 20);  // the window scrolled: two full lines of k and an empty one
  EXPECT_EQ(Cols(3, 1, 10), std::string(10, ' '));
}

TEST_F(Screen, ReadingBack) {
  ConPutch(0xC9);
  ConPutch(0xCD);
  ConPutch(0);
  EXPECT_EQ(ConRowText(1).substr(0, 7), "\u2554\u2550 ");
  EXPECT_EQ(ConCellAt(0, 1).Code, ' ');  // outside the screen: a blank
  EXPECT_EQ(ConCellAt(81, 1).Code, ' ');
  std::string all = ConScreenText();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 25);
  EXPECT_EQ(all.substr(all.size() - 81), std::string(80, ' ') + "\n");
}

}  // namespace
