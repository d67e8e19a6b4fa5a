// The interactive program's state: the two files and what was read of the
// module. CorvaneMain starts every run from these values.
#include "shell/shell.h"

std::optional<std::string> MidFN;
std::optional<std::string> ModFN;
BufFile MidFile;
LoadedModule Mod;
bool GuessSettings = false;
