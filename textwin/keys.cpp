#include "textwin/textwin.h"

#include "console/console.h"

int16_t ReadKeyCode(bool lower) {
  int code = ConGetKey();
  // 0 and 0xE0 both announce an extended key: its scan code follows.
  if (code == 0 || code == 0xE0) return static_cast<int16_t>(-ConGetKey());
  if (lower && code >= 'A' && code <= 'Z') code += 'a' - 'A';
  return static_cast<int16_t>(code);
}

void Beep() { ConBell(); }
