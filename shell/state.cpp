// The interactive program's state: the two files, what was read of the
// module and the options. CorvaneMain starts every run from these values.
#include "samplemap/samplemap.h"
#include "shell/shell.h"

std::optional<std::string> MidFN;
std::optional<std::string> ModFN;
BufFile MidFile;
LoadedModule Mod;
int16_t DrumChann = StartDrumChannel;
int16_t TempoType = 1;
bool GuessSettings = false;
bool SettingsLost = false;
