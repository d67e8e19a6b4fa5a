/*
 * Runs the menu bar and its pull-downs. MainWindow rebuilds MainW and draws the bar, SetMenu then
 * fills in a menu's commands, and Choice loops over keys until a command with a code of 0 or more
 * is picked. PrintMenu records the height of the open pull-down in Menulength, and ClearMenu uses
 * it to blank the same rows, so the two calls must be paired.
 */
#include "textwin/textwin.h"

#include <algorithm>

#include "console/console.h"
#include "textwin/draw.h"

using namespace textwin_draw;

std::vector<WinMenu> MainW;
int16_t Menulength = -1;

namespace {

constexpr int MenuTopRow = WorkTop;
constexpr size_t MenuTitleCols = 9;
constexpr size_t CommTextCols = 12;
// A pull-down never reaches the prompt line: commands past the ones a frame
// holds are not drawn.
constexpr int MaxShownComms = FramedRows;
constexpr int MaxMenuRows = MaxShownComms + 2;

// The step of 9 equals MenuTitleCols, and the 2 allows for the blank that starts the bar: menu 0
// is at column 2, menu 1 at column 11.
int MenuColumn(size_t menu) { return 2 + 9 * static_cast<int>(menu); }

void ShowMenuTitle(size_t menu, int fg) {
  Colours(fg, 1);
  PutAt(MenuColumn(menu), MenuBarRow, Fit(MainW[menu].Title, MenuTitleCols));
}

void ShowCommRow(const WinComm& comm, int x, int pos) {
  // The highlight may move on to commands below the frame; skipping them here keeps the frame and
  // the prompt line intact.
  if (pos < 0 || pos >= MaxShownComms) return;
  PutAt(x + 1, pos + MenuTopRow + 1, " " + Fit(comm.Text, CommTextCols) + " ");
}

// The first menu (or command) whose Key is the typed character; extended keys
// match nothing, so a separator's -1 is never found.
template <typename T>
int FindKey(const std::vector<T>& items, int16_t key) {
  if (key <= 0) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].Key == key) return static_cast<int>(i);
  return -1;
}

}  // namespace

void MainWindow(const std::string& title,
                std::initializer_list<std::pair<std::string, int16_t>> menus) {
  MainW.clear();
  ConTextMode();
  Colours(3, 0);
  ConClearScreen();

  std::string shown = title.substr(0, ConCols);
  size_t a = ConCols - shown.size();
  Colours(15, 1);
  // An odd remainder goes to the right: a 77-character title leaves 3 blanks, 1 before it and 2
  // after.
  PutAt(1, TitleRow, std::string(a / 2, ' ') + shown + std::string(a / 2 + a % 2, ' '));

  std::string bar = " ";
  for (const auto& [menuTitle, key] : menus) {
    MainW.push_back(WinMenu{menuTitle, key, {}});
    bar += Fit(menuTitle, MenuTitleCols);
  }
  // Only ever lengthens the bar; PutAt cuts one that is too wide.
  bar.resize(std::max<size_t>(bar.size(), ConCols), ' ');
  Colours(14, 1);
  PutAt(1, MenuBarRow, bar);
  Colours(3, 0);
}

void SetMenu(int16_t menu, std::initializer_list<WinComm> comms) {
  if (menu < 0 || static_cast<size_t>(menu) >= MainW.size()) return;
  // Replaces earlier rows rather than adding to them. MainWindow must have run first, as it
  // empties MainW.
  MainW[static_cast<size_t>(menu)].Comms.assign(comms.begin(), comms.end());
}

void PrintMenu(const std::vector<WinComm>& comms, int x) {
  Colours(14, 1);
  PutAt(x, MenuTopRow, FrameRow(FrameTopLeft, CommTextCols + 2, FrameTopRight));
  // Starts at 2 for the two frame rows, so the first command is drawn at row 3 + 2 - 1 = 4. At 22
  // the loop stops after 20 commands, and the bottom frame falls on row 24.
  Menulength = 2;
  for (const WinComm& comm : comms) {
    if (Menulength >= MaxMenuRows) break;
    PutAt(x, MenuTopRow + Menulength - 1, FramedRow(comm.Text, CommTextCols));
    ++Menulength;
  }
  PutAt(x, MenuTopRow + Menulength - 1,
        FrameRow(FrameBottomLeft, CommTextCols + 2, FrameBottomRight));
}

void ClearMenu(int x) {
  Colours(3, 0);
  const std::string blank(CommTextCols + 4, ' ');
  // Counts Menulength down to 0; when no pull-down is open it is -1 and nothing is blanked.
  for (int row = MenuTopRow; Menulength > 0; --Menulength, ++row) PutAt(x, row, blank);
  Menulength = -1;
}

void PrintComm(const WinComm& comm, int x, int pos) {
  Colours(5, 0);
  ShowCommRow(comm, x, pos);
}

void ClearComm(const WinComm& comm, int x, int pos) {
  Colours(14, 1);
  ShowCommRow(comm, x, pos);
}

int16_t Choice() {
  int16_t result = -1;
  Colours(3, 0);
  ConGotoXY(1, PromptRow);
  for (;;) {
    // The top-level prompt: wait for the letter of a menu.
    int menu;
    for (;;) {
      ConPuts("\rPress the letter of the menu you wish to select.");
      menu = FindKey(MainW, ReadKeyCode(true));
      if (menu >= 0) break;
      ConClearEol();
    }

    int16_t key;
    do {
      const size_t i = static_cast<size_t>(menu);
      const std::vector<WinComm>& comms = MainW[i].Comms;
      const int x = MenuColumn(i);
      ConPuts("\rPress a letter, or use cursor keys and <RETURN> to select a command.");
      ShowMenuTitle(i, 12);
      PrintMenu(comms, x);
      // A menu that was never given commands shows an empty frame; nothing
      // can be highlighted in it.
      const int last = static_cast<int>(comms.size()) - 1;
      int h = 0;
      if (last >= 0) PrintComm(comms[0], x, 0);

      for (;;) {
        key = ReadKeyCode(true);
        if (key == KeyUp || key == KeyDown) {
          const int to = key == KeyUp ? h - 1 : h + 1;
          if (to < 0 || to > last) {
            Beep();
          } else {
            // The old row must be redrawn in normal colours before h changes, or two rows would
            // stay highlighted.
            ClearComm(comms[static_cast<size_t>(h)], x, h);
            h = to;
            PrintComm(comms[static_cast<size_t>(h)], x, h);
          }
          continue;
        }
        const int found = FindKey(comms, key);
        // A row with a negative Code leaves result at -1, so the pull-down is closed and opened
        // again with its first row highlighted.
        if (found >= 0) result = comms[static_cast<size_t>(found)].Code;
        break;
      }
      if (key == KeyReturn && result < 0 && last >= 0) result = comms[static_cast<size_t>(h)].Code;

      // Must come before menu changes, because x and i still belong to the pull-down on the
      // screen.
      ClearMenu(x);
      ShowMenuTitle(i, 14);
      Colours(3, 0);
      ConGotoXY(1, PromptRow);
      ConClearEol();

      // The ends of the bar do not wrap round: there the same menu opens again after the bell.
      if (key == KeyLeft) {
        if (menu == 0)
          Beep();
        else
          --menu;
      } else if (key == KeyRight) {
        if (static_cast<size_t>(menu) + 1 >= MainW.size())
          Beep();
        else
          ++menu;
      }
    } while (key != KeyEsc && result < 0);

    ConClearEol();
    // After Escape result is still -1, so control returns to the top-level prompt.
    if (result >= 0) return result;
  }
}

void EndWindows() {
  // Swapping with a temporary also frees the vector's storage, which clear() would keep.
  std::vector<WinMenu>().swap(MainW);
  Menulength = -1;
}
