// Private to console/: how the terminal backend turns what curses reads into
// getch() codes. Kept apart from the backend so that it can be tested without
// a terminal.
#pragma once

#include <cstdint>

// The DOS codes of one curses key: none (Count 0: the key is ignored), a
// character code, or 0 followed by a scan code. Stop is set for Ctrl-C,
// which ends the program; Suspend for Ctrl-Z, which stops it as job control
// does (raw mode keeps the terminal from sending SIGTSTP itself).
struct DosKey {
  int Count = 0;
  int Codes[2] = {0, 0};
  bool Stop = false;
  bool Suspend = false;
};

// `ch` is what wget_wch stored; `isKeyCode` tells whether it returned
// KEY_CODE_YES (a function key) rather than a character. Enter in every form
// gives 13, every Backspace 8; typed characters outside ASCII give their
// CP437 code, or nothing when code page 437 has none.
DosKey MapCursesKey(bool isKeyCode, uint32_t ch);
