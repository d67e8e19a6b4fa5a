// textwin: the text-window toolkit. It owns the 80 x 25 screen layout (see
// the rows below). Colours are numbers of the 16-colour text palette,
// written fg on bg. Only textwin draws; everything goes through console/.
//
// The idle state, which every box and list restores before it returns: work
// area and prompt line blank, the console window the whole screen, colours
// 3 on 0.
//
// Errors: nothing here fails. Calls return what the user chose: a command
// code (0 or more), a key, a text, or a list's 0-based index, -1 for Escape.
// ConInputClosed from the console passes through, with the screen as it was.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"

// --- Screen layout ---------------------------------------------------------------

constexpr int TitleRow = 1;              // title bar, 15 on 1
constexpr int MenuBarRow = 2;            // menu bar, 14 on 1 (the open menu's title 12 on 1)
constexpr int WorkTop = 3;               // the work area, WorkTop to WorkBottom: pull-down
constexpr int WorkBottom = ConRows - 1;  // menus, boxes, lists; blank when idle
constexpr int PromptRow = ConRows;       // prompt line, 3 on 0
// The rows of text that a frame in the work area holds: the most lines a
// box shows, rows a list shows and commands a pull-down shows.
constexpr int FramedRows = WorkBottom - WorkTop + 1 - 2;
// The longest line a box shows. A box is its lines, a blank on either side
// and the frame, placed from column (ConCols - 4 - width) / 2, which must
// not fall below column 1.
constexpr int MaxBoxLineCols = ConCols - 6;
// The left frame column of a list, and the widest row it shows so that its
// right frame still lies on the screen.
constexpr int ListLeft = 5;
constexpr int MaxListWidth = ConCols - ListLeft - 3;

// A message table: the lines of a box, in order. By the program's convention
// the first line is a heading and the second is empty; a table for DialogBox
// ends with an empty line, on which the entry field is drawn.
using MsgTable = std::vector<std::string>;

// Key codes as Choice, the lists and the entry field see them: a character
// code, or the negated scan code of an extended key.
constexpr int16_t KeyUp = -72;
constexpr int16_t KeyDown = -80;
constexpr int16_t KeyLeft = -75;
constexpr int16_t KeyRight = -77;
constexpr int16_t KeyReturn = 13;
constexpr int16_t KeyEsc = 27;
constexpr int16_t KeyBackspace = 8;
constexpr int16_t KeyDelChar = 127;

// One command row of a pull-down menu. Key is the lower-case letter that
// chooses it (-1 for a separator, which no key matches); a negative Code
// marks a row that can be highlighted but not chosen.
struct WinComm {
  std::string Text;  // up to 12 characters fit the frame
  int16_t Key = -1;
  int16_t Code = -1;
};

// One menu of the menu bar.
struct WinMenu {
  std::string Title;  // up to 9 characters are shown
  int16_t Key = -1;   // lower-case letter that opens it
  std::vector<WinComm> Comms;  // empty until SetMenu fills it
};

// The menus, in menu-bar order (MainWindow to EndWindows).
extern std::vector<WinMenu> MainW;
// Rows taken by the open pull-down (commands + 2 frame rows); -1 when closed.
extern int16_t Menulength;

// --- Main window, menus, command choice ------------------------------------

// Switches to text mode, clears the screen, draws the centred title on row 1
// and the menu titles on row 2 (column 2 + 9 i for menu i), and sets up MainW.
// The layout holds 8 menus, titles of 9 characters and a title bar of 78;
// anything beyond is cut at the screen's edge (a menu starting past column 80
// still opens, unseen).
void MainWindow(const std::string& title,
                std::initializer_list<std::pair<std::string, int16_t>> menus);
// Stores the command rows of menu `menu` (0-based). An index at or past the
// number of menus does nothing.
void SetMenu(int16_t menu, std::initializer_list<WinComm> comms);
// Lets the user choose a command with letters and cursor keys; returns its
// Code (always 0 or more). Returns only when a command has been chosen.
// A pull-down shows command texts in 12 columns and at most 20 commands
// (rows 4 to 23); further commands can still be reached, unseen.
// ConInputClosed from the keyboard passes through here and in every box and
// list (the console window may then still be the field or the list area).
int16_t Choice();
void PrintMenu(const std::vector<WinComm>& comms, int x);
void ClearMenu(int x);
void PrintComm(const WinComm& comm, int x, int pos);
void ClearComm(const WinComm& comm, int x, int pos);
// Sounds the bell.
void Beep();
// Releases the menu structures; the screen is not changed.
void EndWindows();
// Reads one whole key as a key code: the character code (lower-cased when
// `lower` is set: A..Z only), or the negated scan code of an extended key.
int16_t ReadKeyCode(bool lower);

// --- Message and input boxes ------------------------------------------------

// Draws the centred box of a table in 0 on 3. Stores the column of the first
// cell inside the left frame, the row of the last text line and the inside
// width. An empty table draws nothing and leaves the three unchanged.
// A box shows at most the first 20 lines, each cut to 74 characters, so it
// always lies within columns 1 to 80 and rows 3 to 24.
void PrintBox(const MsgTable& table, int16_t& left, int16_t& lastrow, int16_t& width);
// PrintBox without results; the box stays on the screen (colours 0 on 3).
// Shows the screen at once, so a progress box is seen while work goes on.
void DrawBox(const MsgTable& table);
// Shows the box, waits for one key and returns its first code as typed (not
// lower-cased; 0 for an extended key, which is read whole). Restores idle.
char InfoBox(const MsgTable& table);
// Shows the box with an entry field on its last row, starting with `initial`
// (cut to the field's width). Returns the edited text on RETURN, or a copy of
// the whole `initial` on ESC. Restores idle. Typing overwrites and stops
// before the field's last cell; Backspace and Delete character cut the text
// at the cursor; other extended keys and control characters are ignored.
// An empty table returns `initial` at once, reading no key.
std::string DialogBox(const MsgTable& table, const std::string& initial);
// Blanks the work area and the prompt line; window the whole screen; 3 on 0.
void ClearWin();

// --- Scrolling choice list --------------------------------------------------

// Shows `list` in a framed, titled box at the top left of the work area (at
// most 20 visible rows) and lets the user move a highlight with Up and Down.
// Returns the index of the row chosen with RETURN, or -1 on ESC or for an
// empty list (which draws nothing). Restores idle. Rows are shown in
// `width` columns (widened to the title), cut when longer; a width above 72
// is cut to 72 so that the frame stays on the screen.
int16_t ScrollChoice(const std::string& title, const std::vector<std::string>& list,
                     uint16_t width);
// Within the current window, writes at (1, row + 1) a blank, the text
// left-justified in `width` columns and a blank: PrintBar in 15 on 0,
// ClearBar in 0 on 3.
void PrintBar(const std::string& text, uint16_t width, int row);
void ClearBar(const std::string& text, uint16_t width, int row);
