// The terminal's key translation, without a terminal. curses is included
// here only for its key numbers.
#include "console/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "console/console.h"

namespace {

// Only the first Count entries of the fixed array are meaningful. Copying just those makes the
// comparisons below check the number of codes as well as their values, so a surplus code fails
// too.
std::vector<int> Codes(const DosKey& k) { return std::vector<int>(k.Codes, k.Codes + k.Count); }

// A key without a character gives two codes, 0 and then its scan code, so a reader must fetch
// both. Several curses keys may share one scan code, as KEY_HOME, KEY_A1 and KEY_FIND do.
TEST(TerminalKeys, FunctionKeysBecomeZeroAndScanCode) {
  struct {
    const char* name;
    int key;
    uint8_t scan;
  } cases[] = {
      {"Up", KEY_UP, ScanUp},
      {"Down", KEY_DOWN, ScanDown},
      {"Left", KEY_LEFT, ScanLeft},
      {"Right", KEY_RIGHT, ScanRight},
      {"Home", KEY_HOME, ScanHome},
      {"End", KEY_END, ScanEnd},
      {"PgUp", KEY_PPAGE, ScanPgUp},
      {"PgDn", KEY_NPAGE, ScanPgDn},
      {"Insert", KEY_IC, ScanInsert},
      {"Delete", KEY_DC, ScanDelete},
      {"F1", KEY_F(1), ScanF1},
      {"F2", KEY_F(2), ScanF2},
      {"F3", KEY_F(3), ScanF3},
      {"F4", KEY_F(4), ScanF4},
      {"F5", KEY_F(5), ScanF5},
      {"F6", KEY_F(6), ScanF6},
      {"F7", KEY_F(7), ScanF7},
      {"F8", KEY_F(8), ScanF8},
      {"F9", KEY_F(9), ScanF9},
      {"F10", KEY_F(10), ScanF10},
      {"keypad Home", KEY_A1, ScanHome},
      {"keypad PgDn", KEY_C3, ScanPgDn},
      {"Find as Home", KEY_FIND, ScanHome},
      {"Select as End", KEY_SELECT, ScanEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DosKey k = MapCursesKey(true, c.key);
    // The parentheses around the vector keep the comma in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(Codes(k), (std::vector<int>{0, c.scan}));
    EXPECT_FALSE(k.Stop);
  }
}

TEST(TerminalKeys, CharactersEnterAndBackspace) {
  struct {
    const char* name;
    // Curses key numbers overlap Unicode code points, so the number alone cannot tell a key from a
    // character.
    bool isKeyCode;
    uint32_t ch;
    // An empty list means the key is dropped: Count is 0, with no substitute character.
    std::vector<int> codes;
  } cases[] = {
      {"letter", false, 'a', {'a'}},
      {"Escape", false, 27, {27}},
      {"Tab", false, 9, {9}},
      {"Enter as CR", false, '\r', {13}},
      {"Enter as LF", false, '\n', {13}},
      {"KEY_ENTER", true, KEY_ENTER, {13}},
      {"Backspace as DEL", false, 127, {8}},
      {"Backspace as ^H", false, 8, {8}},
      {"KEY_BACKSPACE", true, KEY_BACKSPACE, {8}},
      {"e acute to CP437", false, 0xE9, {0x82}},
      {"box corner to CP437", false, 0x250C, {0xDA}},
      {"euro sign: none in CP437", false, 0x20AC, {}},
      {"F11: no DOS code", true, static_cast<uint32_t>(KEY_F(11)), {}},
      {"resize is not a key", true, KEY_RESIZE, {}},
      {"mouse is not a key", true, KEY_MOUSE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DosKey k = MapCursesKey(c.isKeyCode, c.ch);
    EXPECT_EQ(Codes(k), c.codes);
    EXPECT_FALSE(k.Stop);
    EXPECT_FALSE(k.Suspend);
  }
}

// The flag takes the place of the code: Count stays 0, so neither 3 nor 26 is also delivered as a
// character.
TEST(TerminalKeys, CtrlCStopsAndCtrlZSuspends) {
  DosKey stop = MapCursesKey(false, 3);
  EXPECT_TRUE(stop.Stop);
  EXPECT_FALSE(stop.Suspend);
  EXPECT_EQ(stop.Count, 0);
  DosKey suspend = MapCursesKey(false, 26);
  EXPECT_TRUE(suspend.Suspend);
  EXPECT_FALSE(suspend.Stop);
  EXPECT_EQ(suspend.Count, 0);
}

// The skip needs both input and output to be terminals; with either one redirected, the refusal is
// still tested.
TEST(TerminalKeys, NotATerminal) {
  // The tests run with standard input not a terminal (CTest gives none).
  if (isatty(0) && isatty(1)) GTEST_SKIP() << "run from a terminal";
  std::string why;
  EXPECT_FALSE(ConUseTerminal(&why));
  // Matching a fragment leaves the rest of the message free to change.
  EXPECT_NE(why.find("not a terminal"), std::string::npos);
  ConEndTerminal();  // harmless when never started
}

}  // namespace
