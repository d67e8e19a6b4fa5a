// The terminal backend: mirrors the cell array to a real terminal through
// ncursesw and reads its keys. The only file that includes curses.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include "console/console.h"
#include "console/console_private.h"
#include "console/terminal_keys.h"
#include "console/terminal_notice.h"

namespace {

// --- Keys ------------------------------------------------------------------

struct KeyScan {
  int Key;
  uint8_t Scan;
};

// Keypad keys and the names some terminals give Home and End are folded onto
// the keys a PC keyboard has.
const KeyScan KeyScans[] = {
    {KEY_UP, ScanUp},     {KEY_DOWN, ScanDown}, {KEY_LEFT, ScanLeft},  {KEY_RIGHT, ScanRight},
    {KEY_HOME, ScanHome}, {KEY_END, ScanEnd},   {KEY_PPAGE, ScanPgUp}, {KEY_NPAGE, ScanPgDn},
    {KEY_IC, ScanInsert}, {KEY_DC, ScanDelete}, {KEY_A1, ScanHome},    {KEY_A3, ScanPgUp},
    {KEY_C1, ScanEnd},    {KEY_C3, ScanPgDn},   {KEY_FIND, ScanHome},  {KEY_SELECT, ScanEnd},
    {KEY_F(1), ScanF1},   {KEY_F(2), ScanF2},   {KEY_F(3), ScanF3},    {KEY_F(4), ScanF4},
    {KEY_F(5), ScanF5},   {KEY_F(6), ScanF6},   {KEY_F(7), ScanF7},    {KEY_F(8), ScanF8},
    {KEY_F(9), ScanF9},   {KEY_F(10), ScanF10},
};

DosKey One(int code) {
  DosKey k;
  k.Count = 1;
  k.Codes[0] = code;
  return k;
}

// --- Terminal state ----------------------------------------------------------
// Kept outside the backend object so that the exit paths (atexit, terminate,
// signal handlers) can restore the terminal whatever became of the object.

bool active = false;
SCREEN* cursesScreen = nullptr;
bool utf8 = false;
bool colours = false;
bool brightColours = false;  // 16 colours: bright CGA colours as colours 8..15
termios savedTermios;
bool haveTermios = false;
// What restores the terminal from a signal handler, where curses may not run:
// attributes off, cursor visible, the normal screen back.
char restoreSeq[256];
size_t restoreLen = 0;

volatile sig_atomic_t stopRequested = 0;
// A SIGTSTP from outside (kill -TSTP): the stop waits for the next key read,
// where curses may give the terminal back.
volatile sig_atomic_t suspendRequested = 0;
// A wait for a key short enough to notice a stop signal or a closed terminal.
constexpr int KeyWaitMs = 100;

// SIGQUIT too: its default would dump core and leave the terminal raw on
// the alternate screen, with the module's settings unwritten.
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int StopCount = static_cast<int>(std::size(StopSignals));
constexpr int FatalCount = static_cast<int>(std::size(FatalSignals));
struct sigaction savedStop[StopCount], savedFatal[FatalCount], savedSuspend;
std::terminate_handler previousTerminate = nullptr;
bool hooksInstalled = false;

void RestoreFromSignal() {
  if (!active) return;
  if (restoreLen > 0) {
    ssize_t ignored = write(STDOUT_FILENO, restoreSeq, restoreLen);
    (void)ignored;
  }
  if (haveTermios) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

void OnFatalSignal(int sig) {
  RestoreFromSignal();
  active = false;
  signal(sig, SIG_DFL);
  raise(sig);
}

// The first stop signal asks the program to shut down the way Quit does, at
// its next key read; a second one, for a program that no longer reads keys,
// ends it at once.
void OnStopSignal(int sig) {
  if (stopRequested) {
    OnFatalSignal(sig);
    return;
  }
  stopRequested = 1;
}

void OnSuspendSignal(int) { suspendRequested = 1; }

void OnTerminate() {
  ConEndTerminal();
  if (previousTerminate) previousTerminate();
  std::abort();
}

void InstallHandler(int sig, void (*handler)(int), struct sigaction* saved) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait for input should wake up and see the request.
  sigaction(sig, &sa, saved);
}

// The terminal's string capability `name`, or null when it has none.
const char* Cap(const char* name) {
  char* cap = tigetstr(const_cast<char*>(name));
  if (cap == reinterpret_cast<char*>(-1)) return nullptr;
  return cap;
}

bool HasCap(const char* name) { return Cap(name) != nullptr; }

void AppendCap(const char* name) {
  const char* cap = Cap(name);
  if (cap == nullptr) return;
  size_t n = std::strlen(cap);
  if (restoreLen + n > sizeof restoreSeq) return;
  std::memcpy(restoreSeq + restoreLen, cap, n);
  restoreLen += n;
}

// --- Drawing -----------------------------------------------------------------

// CGA colour numbers 0..7 as curses colours.
const short CgaToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

int ForegroundCount() { return brightColours ? 16 : 8; }

// Pair 0 is the terminal's own default colours, which assume_default_colors
// has made 7 on 0; the pair black on black takes the number 7 on 0 would have.
short PairOf(int fg, int bg) {
  int n = bg * ForegroundCount() + fg;
  int greyOnBlack = 7;
  if (n == greyOnBlack) return 0;
  if (n == 0) return static_cast<short>(greyOnBlack);
  return static_cast<short>(n);
}

void SetUpColours() {
  colours = has_colors() && start_color() == OK;
  if (!colours) return;
  brightColours = COLORS >= 16 && COLOR_PAIRS >= 128;
  if (COLOR_PAIRS < 64) {
    colours = false;
    return;
  }
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < ForegroundCount(); ++fg) {
      short pair = PairOf(fg, bg);
      if (pair == 0) continue;
      short cfg = CgaToCurses[fg & 7];
      if (fg >= 8) cfg = static_cast<short>(cfg + 8);
      init_pair(pair, cfg, CgaToCurses[bg]);
    }
  }
}

// Curses attributes and colour pair of a CGA attribute.
void CursesLook(uint8_t cgaAttr, attr_t* attrs, short* pair) {
  int fg = cgaAttr & 0x0F;
  int bg = (cgaAttr >> 4) & 0x07;
  *attrs = A_NORMAL;
  *pair = 0;
  if (!colours) {
    if (fg >= 8) *attrs |= A_BOLD;
    if (bg != 0) *attrs |= A_REVERSE;
    return;
  }
  if (!brightColours && fg >= 8) {
    *attrs |= A_BOLD;
    fg -= 8;
  }
  *pair = PairOf(fg, bg);
}

// Without a UTF-8 locale only ASCII and the line-drawing set can be shown.
chtype NarrowGlyph(uint8_t code) {
  if (code >= 0x20 && code < 0x7F) return code;
  // clang-format off
  switch (code) {
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB7: case 0xB8: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD3: case 0xD4: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBD: case 0xBE: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: return ACS_BLOCK;
    case 0x00: case 0xFF: return ' ';
    default: return '?';
  }
  // clang-format on
}

void DrawCell(int x, int y, const ConCell& cell) {
  attr_t attrs;
  short pair;
  CursesLook(cell.Attr, &attrs, &pair);
  if (utf8) {
    wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.Code)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(y, x, &cc);
  } else {
    mvaddch(y, x, NarrowGlyph(cell.Code) | attrs | COLOR_PAIR(pair));
  }
}

struct TerminalBackend : ConBackend {
  ConCell wanted[ConRows][ConCols];
  ConCell shown[ConRows][ConCols];
  int cursorX = 1, cursorY = 1;
  bool shownValid = false;   // false: the terminal holds something else
  bool noticeShown = false;  // the terminal is too small: the notice is up
  std::deque<int> pending;   // the scan code after a 0

  ~TerminalBackend() override { ConEndTerminal(); }

  void Present(const ConCell (&cells)[ConRows][ConCols], int cx, int cy) override {
    std::memcpy(wanted, cells, sizeof wanted);
    cursorX = cx;
    cursorY = cy;
    Draw();
  }

  void Draw() {
    if (!active) return;
    int rows, cols;
    getmaxyx(stdscr, rows, cols);
    if (rows < ConRows || cols < ConCols) {
      ShowNotice(rows, cols);
      return;
    }
    if (noticeShown) {
      noticeShown = false;
      DropTypeahead();
    }
    // After the notice (or at the start) the terminal holds nothing of ours.
    if (!shownValid) {
      attrset(A_NORMAL);
      erase();
    }
    for (int y = 0; y < ConRows; ++y) {
      for (int x = 0; x < ConCols; ++x) {
        const ConCell& c = wanted[y][x];
        if (shownValid && shown[y][x].Code == c.Code && shown[y][x].Attr == c.Attr) continue;
        DrawCell(x, y, c);
        shown[y][x] = c;
      }
    }
    shownValid = true;
    move(cursorY - 1, cursorX - 1);
    curs_set(1);
    refresh();
  }

  void ShowNotice(int rows, int cols) {
    shownValid = false;
    noticeShown = true;
    attrset(A_NORMAL);
    erase();
    // (term.h defines `lines` and `columns` as macros.)
    std::vector<std::string> notice = SmallTerminalNotice(cols, rows);
    for (size_t y = 0; y < notice.size(); ++y)
      mvaddnstr(static_cast<int>(y), 0, notice[y].c_str(), cols);
    curs_set(0);
    refresh();
  }

  // Keys that were typed while the notice hid the screen, and still wait
  // when it comes back, were aimed at nothing the user could see: they go,
  // all but a Ctrl-C, which still stops the program.
  void DropTypeahead() {
    wtimeout(stdscr, 0);
    wint_t ch = 0;
    int r;
    while ((r = wget_wch(stdscr, &ch)) != ERR) {
      if (MapCursesKey(r == KEY_CODE_YES, static_cast<uint32_t>(ch)).Stop) stopRequested = 1;
    }
    wtimeout(stdscr, KeyWaitMs);
  }

  int ReadKey() override {
    if (!pending.empty()) {
      int code = pending.front();
      pending.pop_front();
      return code;
    }
    while (active && !stopRequested) {
      if (suspendRequested) {
        Suspend();
        continue;
      }
      wint_t ch = 0;
      int r = wget_wch(stdscr, &ch);
      if (stopRequested) break;
      if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
        shownValid = false;
        Draw();
        continue;
      }
      if (r == ERR) {
        if (InputEnded()) break;
        continue;
      }
      DosKey key = MapCursesKey(r == KEY_CODE_YES, static_cast<uint32_t>(ch));
      if (key.Stop) {
        stopRequested = 1;
        break;
      }
      if (key.Suspend) {
        Suspend();
        continue;
      }
      // While the notice shows, a key would run a command the user cannot
      // see.
      if (noticeShown || key.Count == 0) continue;
      if (key.Count == 2) pending.push_back(key.Codes[1]);
      return key.Codes[0];
    }
    return -1;
  }

  // Job control: the terminal goes back to the shell as it was, the whole
  // job stops (its process group, as the terminal's own Ctrl-Z would stop
  // it), and when it is continued the screen comes back whole, for the
  // shell has written over it meanwhile. Nothing else changes: the program
  // goes on waiting for the same key.
  void Suspend() {
    suspendRequested = 0;
    endwin();
    if (haveTermios) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTermios);
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction ours;
    sigaction(SIGTSTP, &byDefault, &ours);
    kill(0, SIGTSTP);
    // Continued (or never stopped: an orphaned job ignores SIGTSTP).
    sigaction(SIGTSTP, &ours, nullptr);
    suspendRequested = 0;
    clearok(curscr, TRUE);
    shownValid = false;
    Draw();
  }

  // After a wait that brought no key: is the keyboard gone for good (the
  // terminal closed)? Then input is readable and yet holds no byte.
  static bool InputEnded() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) return true;
    return waiting == 0;
  }

  void Bell() override {
    if (active) beep();
  }
};

// TERM for the one line that says why the screen cannot start; a value
// that would disturb that line is cut. Empty when TERM is not set.
std::string TerminalName() {
  const char* term = std::getenv("TERM");
  std::string name;
  for (const char* p = term ? term : ""; *p && name.size() < 40; ++p)
    name += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  return name;
}

bool IsUtf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

DosKey MapCursesKey(bool isKeyCode, uint32_t ch) {
  if (isKeyCode) {
    if (ch == KEY_ENTER) return One(13);
    if (ch == KEY_BACKSPACE) return One(8);
    for (const KeyScan& k : KeyScans) {
      if (static_cast<uint32_t>(k.Key) == ch) {
        DosKey d;
        d.Count = 2;
        d.Codes[1] = k.Scan;
        return d;
      }
    }
    return DosKey{};
  }
  switch (ch) {
    case 3: {
      DosKey d;
      d.Stop = true;
      return d;
    }
    case 26: {
      DosKey d;
      d.Suspend = true;
      return d;
    }
    case '\n':
    case '\r':
      return One(13);
    case 127:
    case 8:
      return One(8);
    default:
      break;
  }
  // A typed 0 (Ctrl-Space) would read as the start of an extended key.
  if (ch == 0) return DosKey{};
  if (ch < 0x80) return One(static_cast<int>(ch));
  int code = UnicodeToCp437(static_cast<char32_t>(ch));
  return code > 0 ? One(code) : DosKey{};
}

bool ConUseTerminal(std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (active) return true;
  if (!isatty(STDIN_FILENO)) return fail("standard input is not a terminal");
  if (!isatty(STDOUT_FILENO)) return fail("standard output is not a terminal");

  // Only the character type: the rest of the program formats numbers and
  // reads files in the C locale.
  std::setlocale(LC_CTYPE, "");
  utf8 = IsUtf8Locale();
  if (!utf8 && std::setlocale(LC_CTYPE, "C.UTF-8")) utf8 = IsUtf8Locale();

  // The terminal type is looked at before curses starts: curses would
  // leave memory behind for a type it does not know, and a terminal that
  // cannot place the cursor (dumb, a printing terminal) would get the
  // screen as one long garbled stream.
  int setupError = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &setupError) != OK) {
    std::string name = TerminalName();
    if (name.empty()) return fail("TERM is not set, so the terminal type is unknown");
    return fail("the terminal type \"" + name + "\" is unknown to terminfo (check TERM)");
  }
  bool canMove = HasCap("cup");
  del_curterm(cur_term);
  if (!canMove)
    return fail("the terminal type \"" + TerminalName() + "\" cannot move the cursor (check TERM)");

  haveTermios = tcgetattr(STDIN_FILENO, &savedTermios) == 0;
  stopRequested = 0;
  // Ours before curses starts, so that curses leaves them alone (it installs
  // its own only where it finds the default).
  for (int i = 0; i < StopCount; ++i) InstallHandler(StopSignals[i], OnStopSignal, &savedStop[i]);
  suspendRequested = 0;
  InstallHandler(SIGTSTP, OnSuspendSignal, &savedSuspend);

  cursesScreen = newterm(nullptr, stdout, stdin);
  if (cursesScreen == nullptr) {
    for (int i = 0; i < StopCount; ++i) sigaction(StopSignals[i], &savedStop[i], nullptr);
    sigaction(SIGTSTP, &savedSuspend, nullptr);
    return fail("curses cannot start on the terminal type \"" + TerminalName() + "\"");
  }
  set_term(cursesScreen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(25);
  wtimeout(stdscr, KeyWaitMs);
  SetUpColours();

  restoreLen = 0;
  AppendCap("sgr0");
  AppendCap("cnorm");
  AppendCap("rmcup");

  active = true;
  for (int i = 0; i < FatalCount; ++i)
    InstallHandler(FatalSignals[i], OnFatalSignal, &savedFatal[i]);
  if (!hooksInstalled) {
    hooksInstalled = true;
    std::atexit(ConEndTerminal);
    previousTerminate = std::set_terminate(OnTerminate);
  }
  ConSetBackend(std::make_unique<TerminalBackend>());
  return true;
}

void ConEndTerminal() {
  if (!active) return;
  active = false;
  curs_set(1);
  endwin();
  delscreen(cursesScreen);
  cursesScreen = nullptr;
  for (int i = 0; i < FatalCount; ++i) sigaction(FatalSignals[i], &savedFatal[i], nullptr);
  for (int i = 0; i < StopCount; ++i) sigaction(StopSignals[i], &savedStop[i], nullptr);
  sigaction(SIGTSTP, &savedSuspend, nullptr);
}
