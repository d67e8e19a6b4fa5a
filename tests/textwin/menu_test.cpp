/*
 * Checks the menu bar, the pull-down menus and the Choice loop that turns keys into a command
 * code. MainWindow builds the bar and the global MainW, SetMenu fills each menu's commands, Choice
 * runs on them, and EndWindows empties MainW again. Tests that check a result script a full run up
 * to a command. Tests that check the drawing let the script run out, so that ConInputClosed leaves
 * the open menu on the screen.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/textwin/screen_util.h"
#include "textwin/textwin.h"

using namespace screen;

namespace {

const char* const Title = "CORVANE - Amiga Noise/Sound/Protracker to MIDI converter";
// Twelve dashes fill the text width of a menu. Separators carry -1 as key and code, so no typed
// letter can pick one.
const std::string Sep(12, '-');

// The program's own menus.
class MenuTest : public ::testing::Test {
 protected:
  // MainWindow must come before the SetMenu calls, because SetMenu ignores an index that has no
  // menu yet. The third value of a command is what Choice returns for it, and 0 is a real command
  // here.
  void SetUp() override {
    ConUseScript();
    MainWindow(Title, {{"File", 'f'}, {"Samples", 's'}, {"Options", 'o'}, {"Help", 'h'}});
    SetMenu(0, {{"Dest. midi", 'd', 0},
                {"Source mod", 's', 1},
                {Sep, -1, -1},
                {"Convert", 'c', 2},
                {Sep, -1, -1},
                {"Quit", 'q', 99}});
    SetMenu(1, {{"Map samples", 'm', 3},
                {"Transposing", 't', 6},
                {"Volume shift", 'v', 9},
                {Sep, -1, -1},
                {"Save info", 's', 4}});
    SetMenu(2, {{"Drum channel", 'd', 7}, {"Tempo type", 't', 8}});
    SetMenu(3, {{"About", 'a', 5}});
  }
  // MainW is global, so it is emptied before the next test builds its own bar.
  void TearDown() override { EndWindows(); }
};

// Begins with a newline for layout, which the comparisons skip with + 1. Six commands and two
// frame lines take rows 3 to 10.
const char* const FileMenuOpen = R"(
 File     Samples  Options  Help
 ┌──────────────┐
 │ Dest. midi   │
 │ Source mod   │
 │ ------------ │
 │ Convert      │
 │ ------------ │
 │ Quit         │
 └──────────────┘
)";

TEST_F(MenuTest, MainWindowDrawsTitleBarAndMenuBar) {
  // 56 characters: 12 blanks on each side.
  EXPECT_EQ(ConRowText(1), std::string(12, ' ') + Title + std::string(12, ' '));
  ExpectAttrSpan(1, 80, 1, Attr(15, 1));
  const std::string bar = ConRowText(2);
  EXPECT_EQ(bar, " File     Samples  Options  Help" + std::string(48, ' '));
  const std::string titles[] = {"File", "Samples", "Options", "Help"};
  // Every title has a slot of 9 columns after one leading blank, so title i starts at offset 1 + 9
  // * i: 1, 10, 19 and 28.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bar.substr(1 + 9 * i, 9).find(titles[i]), 0u) << i;
  ExpectAttrSpan(1, 80, 2, Attr(14, 1));
  ExpectBlankRows(3, 25, Attr(3, 0));

  // Stops the test here if the size is wrong, since the lines below index into MainW.
  ASSERT_EQ(MainW.size(), 4u);
  EXPECT_EQ(MainW[1].Title, "Samples");
  EXPECT_EQ(MainW[1].Key, 's');
  ASSERT_EQ(MainW[0].Comms.size(), 6u);
  EXPECT_EQ(MainW[0].Comms[5].Code, 99);
}

TEST(MainWindowTitle, CentredWithTheOddBlankOnTheRight) {
  ConUseScript();
  MainWindow("ABC", {{"File", 'f'}});
  // 80 - 3 leaves 77 blanks, split 38 and 39.
  EXPECT_EQ(ConRowText(1), std::string(38, ' ') + "ABC" + std::string(39, ' '));
  EXPECT_EQ(ConRowText(2), " File" + std::string(75, ' '));
  EndWindows();
  EXPECT_TRUE(MainW.empty());
}

TEST_F(MenuTest, SetMenuOutsideTheMenusChangesNothing) {
  SetMenu(4, {{"Extra", 'x', 50}});
  SetMenu(-1, {{"Extra", 'x', 50}});
  // Neither the index just past the end nor a negative one may add a menu or touch an existing
  // one.
  ASSERT_EQ(MainW.size(), 4u);
  EXPECT_EQ(MainW[0].Comms.size(), 6u);
  EXPECT_EQ(MainW[3].Comms.size(), 1u);
}

TEST_F(MenuTest, ChoiceReturnsTheChosenCode) {
  struct Case {
    const char* name;
    Keys keys;
    int16_t code;
    int bells;
  };
  // The highlight stops on separators too: in File, three Downs go from "Dest. midi" past "Source
  // mod" and the separator to "Convert", code 2. A reopened menu loses its highlight, which is why
  // {"f", Down, "z", Ret} gives 0 and not 1.
  const Case cases[] = {
      {"letter chooses at once", {"fc"}, 2, 0},
      {"upper-case letters", {"FQ"}, 99, 0},
      {"letter of a menu chooses a command inside a menu", {"fs"}, 1, 0},
      {"same letter opens a menu and chooses in it", {"ss"}, 4, 0},
      {"highlight and RETURN", {"f", Down, Down, Down, Ret}, 2, 0},
      {"Down then Up", {"s", Down, Down, Up, Ret}, 6, 0},
      {"Up on the first command beeps", {"f", Up, Ret}, 0, 1},
      {"Down on the last command beeps", {"o", Down, Down, Ret}, 8, 1},
      {"the letter does not move the highlight first", {"s", Down, "m"}, 3, 0},
      {"RETURN on a separator reopens on the first command", {"f", Down, Down, Ret, Ret}, 0, 0},
      {"unknown letter reopens on the first command", {"f", Down, "z", Ret}, 0, 0},
      {"another menu's letter reopens the menu", {"f", Down, "h", Ret}, 0, 0},
      {"other extended key reopens", {"f", Down, Ext(ScanF1), Ret}, 0, 0},
      {"Right opens the next menu", {"f", Right, Ret}, 3, 0},
      {"Left opens the previous menu", {"o", Left, Down, Ret}, 6, 0},
      {"Left on the first menu beeps and reopens", {"f", Down, Left, Ret}, 0, 1},
      {"Right on the last menu beeps and reopens", {"h", Right, Ret}, 5, 1},
      {"ESC leaves for the top prompt", {"f", Esc, "c", "ha"}, 5, 0},
      {"keys matching no menu are ignored at the top", {"x", Up, Ret, Esc, "Fq"}, 99, 0},
      {"0xE0 announces an extended key", {"f", Keys({0xE0, ScanDown}), Ret}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets everything up again for each case, because the bell count is compared per case and
    // Script alone does not reset it.
    SetUp();
    Script(c.keys);
    EXPECT_EQ(Choice(), c.code);
    EXPECT_EQ(ConBellCount(), c.bells);
    EXPECT_EQ(ConScriptPending(), 0u);
  }
}

TEST_F(MenuTest, ChoiceLeavesTheIdleStateAndStartsAfreshEachTime) {
  Script({"s", Down, Ret});
  EXPECT_EQ(Choice(), 6);
  // Read before ExpectIdle, which moves the cursor to the corner.
  EXPECT_EQ(ConWhereY(), 25);
  // -1 means that no menu is open; an open one holds its height with the frame.
  EXPECT_EQ(Menulength, -1);
  EXPECT_EQ(ConRowText(2), " File     Samples  Options  Help" + std::string(48, ' '));
  ExpectAttrSpan(1, 80, 2, Attr(14, 1));
  ExpectIdle();

  // RETURN at the top prompt is no command; the next menu opens on its first row.
  Script({Ret, "s", Ret});
  EXPECT_EQ(Choice(), 3);
}

TEST_F(MenuTest, OpenMenuIsDrawnWithItsHighlight) {
  Script({"f", Down});
  EXPECT_THROW(Choice(), ConInputClosed);  // the script ends while the menu waits

  EXPECT_EQ(Rows(2, 10), std::string(FileMenuOpen + 1));
  EXPECT_EQ(Menulength, 8);
  // The highlight covers the whole 9-column slot, not just the letters of "File".
  ExpectAttrSpan(2, 10, 2, Attr(12, 1));   // the open menu's title
  ExpectAttrSpan(11, 80, 2, Attr(14, 1));  // the other titles
  ExpectAttrSpan(2, 17, 3, Attr(14, 1));
  ExpectAttrSpan(2, 17, 10, Attr(14, 1));
  ExpectAttrSpan(3, 16, 4, Attr(14, 1));
  // The bar spans the 12 text columns and a blank on either side. The frame in columns 2 and 17
  // keeps the menu colours.
  ExpectAttrSpan(3, 16, 5, Attr(5, 0));  // "Source mod" is highlighted
  EXPECT_EQ(ConCellAt(2, 5).Attr, Attr(14, 1));
  EXPECT_EQ(ConCellAt(17, 5).Attr, Attr(14, 1));
  ExpectBlankRows(11, 24, Attr(3, 0));
  EXPECT_EQ(Rows(25, 25), "Press a letter, or use cursor keys and <RETURN> to select a command.\n");
}

TEST_F(MenuTest, ReopenedMenuHighlightsItsFirstCommand) {
  // Two Downs land on the separator, where RETURN reopens the menu instead of choosing.
  Script({"f", Down, Down, Ret});
  EXPECT_THROW(Choice(), ConInputClosed);
  EXPECT_EQ(Rows(2, 10), std::string(FileMenuOpen + 1));
  ExpectAttrSpan(3, 16, 4, Attr(5, 0));
  // The separator that held the highlight must be back in the menu colours.
  ExpectAttrSpan(3, 16, 6, Attr(14, 1));
  ExpectAttrSpan(2, 10, 2, Attr(12, 1));
}

TEST_F(MenuTest, RightMovesTheOpenMenu) {
  Script({"f", Right});
  EXPECT_THROW(Choice(), ConInputClosed);
  // The box moves one slot to the right, from column 2 to column 11.
  EXPECT_EQ(Rows(3, 9),
            "          ┌──────────────┐\n"
            "          │ Map samples  │\n"
            "          │ Transposing  │\n"
            "          │ Volume shift │\n"
            "          │ ------------ │\n"
            "          │ Save info    │\n"
            "          └──────────────┘\n");
  ExpectAttrSpan(2, 10, 2, Attr(14, 1));
  ExpectAttrSpan(11, 19, 2, Attr(12, 1));
  // File's menu reached row 10 but Samples ends on row 9, so this also shows that the old menu was
  // erased first.
  ExpectBlankRows(10, 24, Attr(3, 0));
  EXPECT_EQ(Menulength, 7);
}

TEST_F(MenuTest, EscClosesTheMenuAndShowsTheTopPrompt) {
  Script({"f", Down, Esc});
  EXPECT_THROW(Choice(), ConInputClosed);
  EXPECT_EQ(Menulength, -1);
  ExpectBlankRows(3, 24, Attr(3, 0));
  ExpectAttrSpan(1, 80, 2, Attr(14, 1));
  // ESC goes back to choosing a menu and does not end Choice, which is still waiting for a key
  // here.
  EXPECT_EQ(Rows(25, 25), "Press the letter of the menu you wish to select.\n");
  ExpectAttrSpan(1, 80, 25, Attr(3, 0));
}

TEST(MenuLimits, OversizedLayoutsStayOnTheScreen) {
  ConUseScript();
  MainWindow(std::string(100, 'T'), {{"Zero", 'a'},
                                     {"One", 'b'},
                                     {"Two", 'c'},
                                     {"Three", 'd'},
                                     {"Four", 'e'},
                                     {"Five", 'f'},
                                     {"Six", 'g'},
                                     {"Seven", 'h'},
                                     {"EightLong", 'i'},
                                     {"NineTooLongTitle", 'j'}});
  const std::string titleRow(80, 'T');
  EXPECT_EQ(ConRowText(1), titleRow);
  // Slot 7 starts at column 2 + 63 = 65 and slot 8 at 74. Only seven columns remain for
  // "EightLong", and slot 9 would start at 83, off the screen.
  EXPECT_EQ(ConRowText(2).substr(64), "Seven    EightLo");
  std::vector<WinComm> many;
  // The commands get the letters 'a' to 'y' and the codes 0 to 24, five more than a menu can show.
  for (int k = 0; k < 25; ++k)
    many.push_back({"Command number " + std::to_string(k), static_cast<int16_t>('a' + k),
                    static_cast<int16_t>(k)});
  MainW[7].Comms = many;
  MainW[8].Comms = many;
  const std::string bar = ConRowText(2);

  // Menu 9 lies past the edge and never got commands: nothing is drawn, Up
  // and Down beep, RETURN reopens it.
  Script({"j", Up, Down, Ret});
  EXPECT_THROW(Choice(), ConInputClosed);
  EXPECT_EQ(ConBellCount(), 2);
  // An empty menu still counts its two frame rows although none are drawn.
  EXPECT_EQ(Menulength, 2);
  EXPECT_EQ(ConRowText(2), bar);
  ExpectBlankRows(3, 24, Attr(3, 0));

  // Menu 7 fits: 20 commands are drawn, cut to 12 columns; the highlight
  // goes on past the drawn rows without touching the frame or the prompt.
  Script(Join({{"h"}, Repeat(Down, 24)}));
  EXPECT_THROW(Choice(), ConInputClosed);
  // Still the two bells from menu 9: 24 Downs reach the last of 25 commands exactly, without a new
  // beep.
  EXPECT_EQ(ConBellCount(), 2);
  EXPECT_EQ(Menulength, 22);
  // Only blanks stand to the left of the menu, so the byte offset 64 is also column 65 even though
  // frame characters take several bytes.
  EXPECT_EQ(ConRowText(4).substr(64), "│ Command numb │");
  EXPECT_EQ(ConRowText(23).substr(64), "│ Command numb │");
  EXPECT_EQ(ConRowText(24).substr(64), "└──────────────┘");
  // The last drawn row is not highlighted, because the highlight is on command 24 and the drawn
  // rows end at command 19.
  ExpectAttrSpan(65, 80, 23, Attr(14, 1));
  EXPECT_EQ(Rows(25, 25), "Press a letter, or use cursor keys and <RETURN> to select a command.\n");
  EXPECT_EQ(ConRowText(1), titleRow);
  // A command past the drawn rows is still chosen by RETURN, and closing the
  // menu blanks only the rows it took.
  Script(Join({{"h"}, Repeat(Down, 24), {Ret}}));
  EXPECT_EQ(Choice(), 24);
  ExpectIdle();

  // Menu 8 hangs over the right edge and is cut there.
  Script({"i", Down});
  EXPECT_THROW(Choice(), ConInputClosed);
  // The full box would need columns 74 to 89; seven of them fit, and the rest must not wrap onto
  // the next row.
  EXPECT_EQ(ConRowText(3).substr(73), "┌──────");
  EXPECT_EQ(ConRowText(5).substr(73), "│ Comma");
  ExpectAttrSpan(75, 80, 5, Attr(5, 0));
  EXPECT_EQ(ConRowText(1), titleRow);
  EndWindows();
}

}  // namespace
