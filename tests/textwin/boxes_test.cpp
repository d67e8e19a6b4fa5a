/*
 * Checks the boxes drawn over the work area: PrintBox for the frame and its reported position,
 * InfoBox for waiting on one key, and DialogBox for editing a line of text. Each test starts from
 * FreshScreen, queues keys with Script where any are needed, calls the toolkit and then reads the
 * console back cell by cell. To look at a box that is still waiting, a test lets the script run
 * out: the read throws ConInputClosed and the drawing stays on the screen. ExpectIdle then
 * confirms that a finished call has cleaned up after itself.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/textwin/screen_util.h"
#include "textwin/textwin.h"

using namespace screen;

namespace {

// A screen in the idle state: a fresh script, work area and prompt blank.
void FreshScreen() {
  // The scripted console has to be in place before ClearWin draws, and tests that loop over cases
  // call this each time so that bells and leftover keys do not carry over.
  ConUseScript();
  ClearWin();
}

// PrintBox reports through its three reference arguments: the first column inside the frame, the
// row of the last text line, and the inside width with one blank on either side of the text.
TEST(PrintBox, Geometry) {
  struct Case {
    const char* name;
    MsgTable table;
    // The expected values fit b = (76 - m) / 2 and t = 13 - n / 2 in whole numbers. For 3 lines of
    // 33 characters that is 43 / 2 = 21 and 13 - 1 = 12.
    int b, t, n, m;  // frame column and row, lines drawn, inside text width
  };
  const MsgTable twenty(20, std::string(74, 'x'));
  const MsgTable huge(25, std::string(100, 'x'));
  const Case cases[] = {
      {"one line", {"Hello"}, 35, 13, 1, 5},
      {"three lines, 33 characters",
       {"Conversion Error:", "", "before conversion can take place."},
       21,
       12,
       3,
       33},
      {"only empty lines", {"", ""}, 38, 12, 2, 0},
      {"20 lines of 74 fill the work area", twenty, 1, 3, 20, 74},
      {"longer tables show their first 20 lines, cut to 74", huge, 1, 3, 20, 74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScreen();
    // Start values that no box can report, so an argument PrintBox failed to set would show.
    int16_t left = -9, lastrow = -9, width = -9;
    PrintBox(c.table, left, lastrow, width);
    EXPECT_EQ(left, c.b + 1);
    EXPECT_EQ(lastrow, c.t + c.n);
    EXPECT_EQ(width, c.m + 2);
    // The frame adds a border and a blank on each side. For "Hello", b = 35 and m = 5 put the
    // right border in column 43, and t = 13 with n = 1 puts the bottom one on row 15.
    const int right = c.b + c.m + 3, bottom = c.t + c.n + 1;
    EXPECT_EQ(ConCellAt(c.b, c.t).Code, 0xDA);
    EXPECT_EQ(ConCellAt(right, c.t).Code, 0xBF);
    EXPECT_EQ(ConCellAt(c.b, bottom).Code, 0xC0);
    EXPECT_EQ(ConCellAt(right, bottom).Code, 0xD9);
    EXPECT_EQ(ConCellAt(c.b, c.t + 1).Code, 0xB3);
    EXPECT_EQ(ConCellAt(right, lastrow).Code, 0xB3);
    // Exactly the box is black on cyan; the rest of the work area is untouched.
    int outside = 0;
    for (int y = 1; y <= ConRows; ++y)
      for (int x = 1; x <= ConCols; ++x) {
        const bool in = x >= c.b && x <= right && y >= c.t && y <= bottom;
        // Counts mismatches both ways: a box cell without the colour and an outside cell with it.
        // One total keeps a misplaced box from reporting hundreds of failures.
        if ((ConCellAt(x, y).Attr == Attr(0, 3)) != in) ++outside;
      }
    EXPECT_EQ(outside, 0);
    // The box colours stay current after the call, so whoever writes next outside the box must set
    // its own.
    EXPECT_EQ(ConTextAttr(), Attr(0, 3));
  }
}

TEST(PrintBox, DrawsTheLinesInTheFrame) {
  FreshScreen();
  DrawBox({"Conversion Error:", "", "before conversion can take place."});
  // The raw string opens with a newline that + 1 skips. The empty lines left at its start and end
  // are rows 11 and 17, which shows that nothing spills above or below the frame.
  EXPECT_EQ(Rows(11, 17), R"(

                    ┌───────────────────────────────────┐
                    │ Conversion Error:                 │
                    │                                   │
                    │ before conversion can take place. │
                    └───────────────────────────────────┘

)" + 1);
  // The same table drawn again lands in the same place.
  const std::string before = ConScreenText();
  DrawBox({"Conversion Error:", "", "before conversion can take place."});
  EXPECT_EQ(ConScreenText(), before);
}

TEST(PrintBox, ControlCharactersInALineStayInsideTheBox) {
  FreshScreen();
  DrawBox({"a\nb\rc\bd\ae"});
  // Each control character takes one blank cell, so five letters and four controls make m = 9 and
  // the frame starts in column (76 - 9) / 2 = 33.
  EXPECT_EQ(Rows(13, 15),
            "                                ┌───────────┐\n"
            "                                │ a b c d e │\n"
            "                                └───────────┘\n");
  EXPECT_EQ(ConBellCount(), 0);
  EXPECT_EQ(ConRowText(1), std::string(80, ' '));
}

TEST(PrintBox, EmptyTableDrawsNothing) {
  FreshScreen();
  const std::string before = ConScreenText();
  // Three different values, so that both a write and a swap would be noticed.
  int16_t left = 7, lastrow = 8, width = 9;
  PrintBox({}, left, lastrow, width);
  DrawBox({});
  EXPECT_EQ(ConScreenText(), before);
  EXPECT_EQ(left, 7);
  EXPECT_EQ(lastrow, 8);
  EXPECT_EQ(width, 9);
  // Has to follow the screen comparison, since ExpectIdle itself moves the cursor.
  ExpectIdle();
}

// Letter case is kept, so a caller asking for 'Y' must accept 'y' itself if it wants both.
// Extended keys have no character and come back as 0.
TEST(InfoBox, ReturnsTheKeyAsTyped) {
  struct Case {
    const char* name;
    Keys key;
    char expected;
  };
  const Case cases[] = {
      {"lower-case letter", "y", 'y'},
      {"shifted letter", "Y", 'Y'},
      {"digit", "1", '1'},
      {"RETURN", Ret, 13},
      {"ESC", Esc, 27},
      {"arrow key", Up, 0},
      {"function key", Ext(ScanF1), 0},
      {"extended key after 0xE0", Keys({0xE0, ScanLeft}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScreen();
    Script({c.key});
    EXPECT_EQ(InfoBox({"Warning:", "", "Press the letter 'Y' if this is ok."}), c.expected);
    EXPECT_EQ(ConScriptPending(), 0u);  // an extended key is read whole
    ExpectIdle();
  }
}

TEST(InfoBox, ShowsTheBoxAndThePromptWhileWaiting) {
  FreshScreen();
  // No keys are queued, so the first read throws and leaves the box and prompt standing.
  EXPECT_THROW(InfoBox({"Hello"}), ConInputClosed);
  EXPECT_EQ(Rows(14, 14), "                                  │ Hello │\n");
  EXPECT_EQ(Rows(25, 25), "Please press a key.\n");
  // The prompt line is in the idle colours although PrintBox leaves black on cyan behind.
  ExpectAttrSpan(1, 80, 25, Attr(3, 0));

  // Without a table there is no box, but the prompt still waits for a key.
  FreshScreen();
  EXPECT_THROW(InfoBox({}), ConInputClosed);
  ExpectBlankRows(3, 24, Attr(3, 0));
  EXPECT_EQ(Rows(25, 25), "Please press a key.\n");
  Script({"k"});
  // Runs on the screen the interrupted call left, and still ends in the idle state.
  EXPECT_EQ(InfoBox({}), 'k');
  ExpectIdle();
}

// "Name:", "" gives a field of w = 7 cells on row 14, columns 36 to 42.
const MsgTable NameTable = {"Name:", ""};
// The same three values PrintBox would report for this table: b = 35, t = 12, n = 2 and m = 5 give
// column 36, row 14 and width 7. Changing NameTable means changing these too.
constexpr int FieldLeft = 36, FieldRow = 14, FieldWidth = 7;

TEST(DialogBox, EditingRules) {
  struct Case {
    const char* name;
    std::string initial;
    Keys keys;
    std::string expected;
    // One bell for each refused key; keys that merely do nothing stay silent.
    int bells;
  };
  // The cursor may stand on cell 7 but typing there is refused, so "12345678" keeps six characters
  // and beeps for 7 and 8. Backspace removes the character before the cursor and all that follows:
  // in "abcdef" three Rights reach 'd', and Backspace then leaves "ab".
  const Case cases[] = {
      {"empty initial, RETURN at once", "", {Ret}, "", 0},
      {"RETURN at once returns the initial text", "abc", {Ret}, "abc", 0},
      {"typing overwrites from the start", "abcdef", {"XY", Ret}, "XYcdef", 0},
      {"RETURN mid-text returns the whole text", "abcdef", {Right, Right, Ret}, "abcdef", 0},
      {"a long initial is cut to the field", "abcdefghij", {Ret}, "abcdefg", 0},
      {"a long initial comes back whole on ESC", "abcdefghij", {"XY", Esc}, "abcdefghij", 0},
      {"ESC drops the edits", "abc", {"XY", Bs, Esc}, "abc", 0},
      {"typing stops before the last cell", "", {"12345678", Ret}, "123456", 2},
      {"overwriting inside keeps the length", "abcdef", {Right, Right, "XY", Ret}, "abXYef", 0},
      {"typing past the end extends the text", "abc", {Right, Right, "XYZ", Ret}, "abXYZ", 0},
      {"Left then typing overwrites", "abc", {Right, Right, Left, "X", Ret}, "aXc", 0},
      {"Backspace cuts at the cursor", "abcdef", {Right, Right, Right, Bs, Ret}, "ab", 0},
      {"Delete character acts as Backspace",
       "abcdef",
       {Right, Right, Right, Code(127), Ret},
       "ab",
       0},
      {"typing after Backspace", "abcdef", {Right, Right, Right, Bs, "Z", Ret}, "abZ", 0},
      {"Right at the end of the text beeps", "ab", {Right, Right, Right, Ret}, "ab", 1},
      {"Left and Backspace at the start beep", "ab", {Left, Bs, Ret}, "ab", 2},
      {"a full field: Right stops at the last cell and typing there beeps", "abcdefg",
       Join({Repeat(Right, 7), {"Z", Ret}}), "abcdefg", 2},
      {"other extended keys do nothing",
       "abc",
       {Up, Down, Ext(ScanHome), Ext(ScanEnd), Ext(ScanDelete), Ext(ScanF1), "X", Ret},
       "Xbc",
       0},
      {"control characters do nothing", "abc", {Code(1), Code(9), Code(10), "X", Ret}, "Xbc", 0},
      {"case and 8-bit characters are kept", "", {"Ab", Code(0x82), Ret}, "Ab\x82", 0},
      {"0xE0 announces an extended key",
       "abc",
       {Right, Keys({0xE0, ScanLeft}), "X", Ret},
       "Xbc",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScreen();
    Script(c.keys);
    EXPECT_EQ(DialogBox(NameTable, c.initial), c.expected);
    EXPECT_EQ(ConBellCount(), c.bells);
    EXPECT_EQ(ConScriptPending(), 0u);
    ExpectIdle();
  }
}

// The field while the box waits for the next key (the script runs out there).
struct FieldState {
  std::string text;  // the field's cells, blanks kept
  int cursor;        // cursor column inside the field, from 1
};
FieldState WaitingField(const std::string& initial, const Keys& keys) {
  FreshScreen();
  Script(keys);
  EXPECT_THROW(DialogBox(NameTable, initial), ConInputClosed);
  // ConRowBytes gives one byte per cell. In ConRowText the frame character left of the field takes
  // several bytes, which would shift the offset. ConWhereX counts from the edge of the current
  // window, so the result is relative to the field only while the dialog keeps its window there.
  return {ConRowBytes(FieldRow).substr(FieldLeft - 1, FieldWidth), ConWhereX()};
}

// Looks at the field in mid-edit, where EditingRules sees only the returned text.
TEST(DialogBox, FieldOnTheScreen) {
  struct Case {
    const char* name;
    std::string initial;
    Keys keys;
    std::string field;
    int cursor;
  };
  const Case cases[] = {
      {"the cursor starts on the first character", "abcdef", {}, "abcdef ", 1},
      {"typed characters replace the shown ones", "abcdef", {"XY"}, "XYcdef ", 3},
      {"Backspace blanks the rest of the field", "abcdef", {Right, Right, Right, Bs}, "ab     ", 3},
      {"a long initial shows its first w characters", "abcdefghij", {}, "abcdefg", 1},
      {"a full field keeps its text when Right hits the end", "abcdefg", Repeat(Right, 8),
       "abcdefg", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldState f = WaitingField(c.initial, c.keys);
    EXPECT_EQ(f.text, c.field);
    EXPECT_EQ(f.cursor, c.cursor);
    // The colour covers all seven cells, used or not, while the checks on the neighbouring cells
    // catch a field that runs over the frame.
    ExpectAttrSpan(FieldLeft, FieldLeft + FieldWidth - 1, FieldRow, Attr(15, 0));
    EXPECT_EQ(ConCellAt(FieldLeft - 1, FieldRow).Attr, Attr(0, 3));
    EXPECT_EQ(ConCellAt(FieldLeft + FieldWidth, FieldRow).Code, 0xB3);
    // The field takes the whole inside width, including the blank margins that "Name:" keeps on
    // the row above.
    EXPECT_EQ(Rows(12, 15),
              "                                  ┌───────┐\n"
              "                                  │ Name: │\n" +
                  std::string(34, ' ') + "│" + c.field + "│\n" +
                  "                                  └───────┘\n");
    EXPECT_EQ(Rows(25, 25), "Enter text, and when you are finished, press <RETURN>.\n");
  }
}

TEST(DialogBox, EmptyTableReturnsTheInitialTextAtOnce) {
  FreshScreen();
  Script({"x"});
  // With no table there is no field to edit, so the call returns before reading and the queued "x"
  // is still pending.
  EXPECT_EQ(DialogBox({}, "name.mid"), "name.mid");
  EXPECT_EQ(ConScriptPending(), 1u);
  ExpectIdle();
}

}  // namespace
