#include <gtest/gtest.h>

#include <cstdio>

#include "console/console.h"
#include "tests/textwin/screen_util.h"
#include "textwin/textwin.h"

using namespace screen;

namespace {

void FreshScreen() {
  ConUseScript();
  ClearWin();
}

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> rows;
  char text[16];
  for (int k = 0; k < count; ++k) {
    std::snprintf(text, sizeof text, "Row %02d", k);
    rows.push_back(text);
  }
  return rows;
}

// The expected box of a list of "Row nn" rows titled "Pick" (width 6), with
// list row `first` on the top visible row, `visible` rows shown.
std::string ExpectedBox(int first, int visible) {
  std::string out = "    ┌─ Pick ─┐\n";
  char line[64];
  for (int k = 0; k < visible; ++k) {
    std::snprintf(line, sizeof line, "    │ Row %02d │\n", first + k);
    out += line;
  }
  return out + "    └────────┘\n";
}

// The bar lies on visible row h, and only there; the frame cells keep their
// colours on every row.
void ExpectBarOn(int h, int visible) {
  for (int k = 0; k < visible; ++k) {
    const int y = 4 + k;
    ExpectAttrSpan(6, 13, y, k == h ? Attr(15, 0) : Attr(0, 3));
    EXPECT_EQ(ConCellAt(5, y).Attr, Attr(0, 3));
    EXPECT_EQ(ConCellAt(14, y).Attr, Attr(0, 3));
  }
}

// The list as it waits for the next key after `keys` (the script runs out).
void RunUntilWaiting(const std::vector<std::string>& rows, const Keys& keys) {
  FreshScreen();
  Script(keys);
  EXPECT_THROW(ScrollChoice("Pick", rows, 6), ConInputClosed);
}

TEST(ScrollChoice, EmptyListDrawsNothingAndReadsNoKey) {
  FreshScreen();
  ConGotoXY(1, 25);
  ConPuts("earlier prompt");
  const std::string before = ConScreenText();
  Script({Ret});
  EXPECT_EQ(ScrollChoice("Pick", {}, 6), -1);
  EXPECT_EQ(ConScreenText(), before);
  EXPECT_EQ(ConScriptPending(), 1u);
}

TEST(ScrollChoice, KeysAndResults) {
  struct Case {
    const char* name;
    int rows;
    Keys keys;
    int16_t expected;
    int bells;
  };
  const Case cases[] = {
      {"one row: Up and Down beep", 1, {Up, Down, Ret}, 0, 2},
      {"one row: ESC", 1, {Esc}, -1, 0},
      {"RETURN at once", 25, {Ret}, 0, 0},
      {"Down within the box", 25, {Down, Down, Down, Ret}, 3, 0},
      {"Down then Up", 25, {Down, Down, Up, Ret}, 1, 0},
      {"Up on row 0 beeps", 25, {Up, Ret}, 0, 1},
      {"Down past the box scrolls", 25, Join({Repeat(Down, 20), {Ret}}), 20, 0},
      {"Down on the last row beeps", 25, Join({Repeat(Down, 25), {Ret}}), 24, 1},
      {"back up to row 0 after scrolling", 25, Join({Repeat(Down, 22), Repeat(Up, 23), {Ret}}), 0,
       1},
      {"20 rows: Down on the last beeps", 20, Join({Repeat(Down, 20), {Ret}}), 19, 1},
      {"ESC after moving", 25, {Down, Esc}, -1, 0},
      {"letters and other keys are ignored",
       25,
       {"a", "Z", Ext(ScanHome), Ext(ScanEnd), Ext(ScanPgUp), Ext(ScanPgDn), Ext(ScanF1), Down,
        Ret},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScreen();
    Script(c.keys);
    EXPECT_EQ(ScrollChoice("Pick", Numbered(c.rows), 6), c.expected);
    EXPECT_EQ(ConBellCount(), c.bells);
    EXPECT_EQ(ConScriptPending(), 0u);
    ExpectIdle();
  }
}

TEST(ScrollChoice, ShortListsNeverScroll) {
  RunUntilWaiting(Numbered(5), {});
  EXPECT_EQ(Rows(3, 10), ExpectedBox(0, 5) + "\n");
  ExpectBarOn(0, 5);
  EXPECT_EQ(Rows(25, 25), "Use cursor keys and <RETURN> to make a selection.\n");
  ExpectAttrSpan(5, 14, 3, Attr(0, 3));
  ExpectAttrSpan(5, 14, 9, Attr(0, 3));

  RunUntilWaiting(Numbered(20), Repeat(Down, 20));
  EXPECT_EQ(Rows(3, 24), ExpectedBox(0, 20));  // the bottom frame on row 24
  ExpectBarOn(19, 20);
  EXPECT_EQ(ConBellCount(), 1);
}

TEST(ScrollChoice, LongListsScrollOneRowAtATime) {
  struct Case {
    const char* name;
    Keys keys;
    int first;  // list row on the top visible row
    int bar;    // visible row of the highlight
  };
  const Case cases[] = {
      {"the first 20 rows", Repeat(Down, 19), 0, 19},
      {"one Down more shows rows 1 to 20", Repeat(Down, 20), 1, 19},
      {"Up moves within the box", Join({Repeat(Down, 20), Repeat(Up, 19)}), 1, 0},
      {"one Up more scrolls back", Join({Repeat(Down, 20), Repeat(Up, 20)}), 0, 0},
      {"the end of the list", Repeat(Down, 30), 5, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunUntilWaiting(Numbered(25), c.keys);
    EXPECT_EQ(Rows(3, 24), ExpectedBox(c.first, 20));
    ExpectBarOn(c.bar, 20);
    EXPECT_EQ(Rows(25, 25), "Use cursor keys and <RETURN> to make a selection.\n");
  }
}

TEST(ScrollChoice, TitleWiderThanTheRowsWidensTheBox) {
  FreshScreen();
  EXPECT_THROW(ScrollChoice("Instruments", {"ab", "cd"}, 2), ConInputClosed);
  EXPECT_EQ(Rows(3, 6),
            "    ┌ Instruments ┐\n"
            "    │ ab          │\n"
            "    │ cd          │\n"
            "    └─────────────┘\n");
  ExpectAttrSpan(6, 18, 4, Attr(15, 0));

  // Centred over the frame, the odd column to the right.
  FreshScreen();
  EXPECT_THROW(ScrollChoice("Pick", {"abcdefghi"}, 9), ConInputClosed);
  EXPECT_EQ(Rows(3, 3), "    ┌── Pick ───┐\n");
}

TEST(ScrollChoice, OversizedRowsStayOnTheScreen) {
  // Widths past 72 would put the frame beyond column 80: the box is cut to 72
  // columns, and so are the rows and the title. A carriage return left at the
  // end of a line is drawn as a blank.
  FreshScreen();
  MainWindow("Title", {{"File", 'f'}});
  const std::string row1 = ConRowText(1), row2 = ConRowText(2);
  std::vector<std::string> rows(25, std::string(90, 'r'));
  rows[0] = "Piano\r";
  rows[21] = std::string(71, 's') + "tail";
  Script(Repeat(Down, 21));
  EXPECT_THROW(ScrollChoice(std::string(80, 'T'), rows, 100), ConInputClosed);
  EXPECT_EQ(ConRowText(1), row1);
  EXPECT_EQ(ConRowText(2), row2);
  EXPECT_EQ(ConRowBytes(3).substr(4), "\xDA " + std::string(72, 'T') + " \xBF");
  for (int y = 4; y <= 23; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(ConCellAt(5, y).Code, 0xB3);
    EXPECT_EQ(ConCellAt(80, y).Code, 0xB3);
    EXPECT_EQ(ConCellAt(80, y).Attr, Attr(0, 3));
  }
  EXPECT_EQ(ConRowBytes(23).substr(4), "\xB3 " + std::string(71, 's') + "t \xB3");
  ExpectAttrSpan(6, 79, 23, Attr(15, 0));
  EXPECT_EQ(ConRowBytes(24).substr(4), "\xC0" + std::string(74, '\xC4') + "\xD9");
  EXPECT_EQ(Rows(25, 25), "Use cursor keys and <RETURN> to make a selection.\n");

  FreshScreen();
  Script({Ret});
  EXPECT_EQ(ScrollChoice("Sounds", rows, 100), 0);
  FreshScreen();
  EXPECT_THROW(ScrollChoice("Sounds", rows, 10), ConInputClosed);
  EXPECT_EQ(ConRowBytes(4).substr(4, 14), "\xB3 Piano      \xB3");
  EndWindows();
}

}  // namespace
