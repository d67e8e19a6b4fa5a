// console: our stand-in for the DOS colour text console.
//
// The truth is an in-memory screen of 80 x 25 cells, each a code page 437
// character code and a colour attribute. On top of it sits a conio-style text
// window: a rectangle that receives all output, with a cursor relative to it,
// wrapping at its right edge and scrolling up when output passes its bottom
// line. Keys come from a key source that answers like getch(): a character
// code 1..255, or 0 followed by the scan code of an extended key.
//
// Two backends sit behind this interface and nothing outside console/ sees
// which one is active: the terminal one (ncursesw) mirrors the cells to a real
// terminal and reads its keys; the scripted one reads keys from a queue and
// lets tests read the screen back. Nothing outside console/ includes curses.
//
// Coordinates are 1-based, as in conio: screen columns 1..80, rows 1..25;
// cursor positions are relative to the current window.
//
// Errors: only installing the terminal can fail; it returns false and puts
// a one-line reason in *why, leaving the backend as it was. Every
// other call succeeds. The end of the keyboard input is not a failure but
// the end of the run: every call that waits for a key throws ConInputClosed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codepage/codepage.h"

constexpr int ConCols = 80;
constexpr int ConRows = 25;

// One screen cell. Attr holds the foreground colour (0..15) in bits 0-3 and
// the background colour (0..7) in bits 4-6, as the CGA text attribute does.
struct ConCell {
  uint8_t Code = ' ';
  uint8_t Attr = 0x07;
};

// Scan codes of the extended keys, as the DOS keyboard BIOS gives them after
// the 0 byte.
enum : uint8_t {
  ScanF1 = 59, ScanF2 = 60, ScanF3 = 61, ScanF4 = 62, ScanF5 = 63,
  ScanF6 = 64, ScanF7 = 65, ScanF8 = 66, ScanF9 = 67, ScanF10 = 68,
  ScanHome = 71, ScanUp = 72, ScanPgUp = 73, ScanLeft = 75, ScanRight = 77,
  ScanEnd = 79, ScanDown = 80, ScanPgDn = 81, ScanInsert = 82, ScanDelete = 83,
};

// Thrown by ConGetKey when no key can ever come again: the keyboard input
// ended (a closed terminal, an empty script) or the user asked to stop the
// program (Ctrl-C, SIGINT, SIGTERM, SIGHUP, SIGQUIT). The program catches it
// at the top and shuts down the way Quit does.
struct ConInputClosed : std::runtime_error {
  ConInputClosed() : std::runtime_error("keyboard input closed") {}
};

// --- Screen operations (conio style) ---------------------------------------

// Text mode 3: the window becomes the whole screen, colours 7 on 0, the
// screen is cleared and the cursor goes to (1, 1).
void ConTextMode();
// Clears the current window with the current colours; cursor to (1, 1).
void ConClearScreen();
// Foreground 0..15 (higher values keep their low 4 bits).
void ConTextColor(int fg);
// Background 0..7 (higher values keep their low 3 bits).
void ConTextBackground(int bg);
// The current attribute (fg | bg << 4).
uint8_t ConTextAttr();
// Makes the rectangle (screen coordinates, inclusive) the current window and
// puts the cursor at its (1, 1). An invalid rectangle is ignored, as conio's
// window() ignores it.
void ConWindow(int left, int top, int right, int bottom);
// Moves the cursor within the current window; a position outside it is ignored.
void ConGotoXY(int x, int y);
int ConWhereX();
int ConWhereY();
// Writes one character at the cursor with the current colours and advances
// it: past the right edge the cursor goes to the next line, past the bottom
// line the window scrolls up. '\r' returns to column 1, '\n' moves one line
// down (scrolling at the bottom), '\a' rings the bell, '\b' moves left; every
// other code, controls included, is drawn as its CP437 glyph.
void ConPutch(uint8_t c);
void ConPuts(const std::string& text);
// Formatted output at the cursor, as cprintf.
void ConPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Clears from the cursor to the end of the window's line (current colours).
void ConClearEol();
// Inserts a blank line at the cursor's line; the lines below move down and
// the window's bottom line drops out.
void ConInsertLine();
// Deletes the cursor's line; the lines below move up and a blank line
// appears at the window's bottom.
void ConDeleteLine();
// Scrolls the whole window up by one line (a blank line at its bottom).
void ConScrollUp();
// Sounds the bell.
void ConBell();
// Reads one key without echo, getch() style: a character code 1..255, or 0
// followed (on the next call) by a scan code. Shows the screen first.
// Throws ConInputClosed when the input has ended or a stop was requested.
int ConGetKey();
// Mirrors the cells to the terminal now (only changed cells are sent).
// The scripted backend does nothing.
void ConRefresh();

// --- Reading the screen back (tests, and the terminal backend) ------------

ConCell ConCellAt(int x, int y);  // screen coordinates; outside gives a blank
// Row y as 80 CP437 bytes.
std::string ConRowBytes(int y);
// Row y drawn as UTF-8 (CP437 glyphs as their Unicode characters), all 80
// columns, trailing blanks included.
std::string ConRowText(int y);
// The whole screen as 25 UTF-8 lines, each followed by '\n'.
std::string ConScreenText();
// Number of bells rung since the backend was installed.
int ConBellCount();
// The screen's CP437 codes as Unicode: Cp437ToUnicode, Cp437ToUtf8 of
// codepage.h.
// A text in the encoding of the current locale (LC_CTYPE, which the terminal
// backend takes from the environment: UTF-8 here), such as a file name, as
// CP437 bytes for the screen. A character that code page 437 lacks, and a
// byte that is no character of the encoding, becomes '?'. ASCII stays as it
// is.
std::string LocaleToCp437(const std::string& text);
// CP437 bytes, as typed in an entry field, in the encoding of the current
// locale; a character the encoding cannot hold keeps its CP437 byte.
std::string Cp437ToLocale(const std::string& bytes);

// --- Backends --------------------------------------------------------------

// What a backend must provide. The core never looks inside it.
struct ConBackend {
  virtual ~ConBackend() = default;
  // Shows the cells; cx, cy are the cursor's screen coordinates.
  virtual void Present(const ConCell (&cells)[ConRows][ConCols], int cx, int cy) = 0;
  // The next getch()-style code, or -1 when no key can come again.
  virtual int ReadKey() = 0;
  virtual void Bell() = 0;
};

// Installs a backend (the console starts with a scripted one with no keys).
// The screen's contents stay.
void ConSetBackend(std::unique_ptr<ConBackend> backend);

// Scripted backend: keys from a queue; reading past its end throws
// ConInputClosed. Installing it resets the screen to blanks in 7 on 0, the
// window to the whole screen, the colours to 7 on 0, the bell count to 0, and
// empties the key queue.
void ConUseScript();
// Appends raw getch() codes to the script.
void ConScriptCodes(const std::vector<int>& codes);
// Appends the characters of a text, one key each.
void ConScriptType(const std::string& text);
// Appends one plain key (a character code 1..255).
void ConScriptKey(int code);
// Appends one extended key (0, then the scan code).
void ConScriptExt(uint8_t scan);
// Number of keys still waiting in the script.
size_t ConScriptPending();

// Terminal backend on ncursesw. Returns false, with a one-line reason in
// *why, when standard input or output is not a terminal, or the terminal
// type (TERM) is unknown or cannot place the cursor; nothing has been
// written to the terminal then. Once installed, the terminal is restored on
// every way out: normal exit, an uncaught exception (restored before the
// message is printed) and the stop signals. Ctrl-C, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and the end of keyboard input make ConGetKey throw
// ConInputClosed. Ctrl-Z and SIGTSTP stop the program at its next key read
// as job control does: the terminal is given back as it was, and when the
// program is continued the whole screen is drawn again. While the terminal is smaller than 80 x 25 it shows a
// notice with its current size instead of the screen, and every key but
// Ctrl-C is dropped, as are the keys still waiting when the screen returns.
bool ConUseTerminal(std::string* why);
// Gives the terminal back (also done at exit); safe to call more than once.
void ConEndTerminal();
