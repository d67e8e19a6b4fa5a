// The terminal backend on ncursesw (being written; until then the program
// runs on the scripted console only).
#include <string>

#include "console/console.h"

bool ConUseTerminal(std::string* why) {
  if (why) *why = "the terminal console is not available in this build";
  return false;
}

void ConEndTerminal() {}
