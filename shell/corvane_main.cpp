// The corvane program: the command line and the terminal around CorvaneMain.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "console/console.h"
#include "shell/shell.h"

namespace {

// Answers --help and --version, refuses to start without a terminal, then lends the terminal to
// CorvaneMain and turns its outcome into messages and an exit status. Once ConUseTerminal has
// succeeded, the normal return and the exception path both call ConEndTerminal before writing to
// standard error. The status is CorvaneMain's own, 1 when there is no usable terminal, or 2 after
// an exception.
const char* const UsageText =
    "Usage: corvane [--guess] [MODULE [MIDIFILE]]\n"
    "\n"
    "Converts an Amiga module (.MOD: Soundtracker, Noisetracker, Protracker)\n"
    "into a Standard MIDI File, interactively on an 80 x 25 text screen.\n"
    "\n"
    "  MODULE     the module to load at start (File > Source mod chooses one later)\n"
    "  MIDIFILE   the MIDI file to write (File > Dest. midi chooses one later);\n"
    "             an existing file is only overwritten after you answer Y\n"
    "\n"
    "Files read in the current folder:\n"
    "  corvane.map   the instrument map: settings of known samples by name;\n"
    "                it must exist (it may be empty) before a module loads\n"
    "  corvane.ins   the instrument names shown by Samples > Map samples;\n"
    "                without one here, the one installed with corvane\n"
    "                (../share/corvane beside the folder of the program)\n"
    "Beside the module: its settings file, the module's name without a\n"
    "trailing .mod, else the whole name, followed by .mm (SONG.MOD -> SONG.mm,\n"
    "mod.corpses -> mod.corpses.mm), read at load and written on leaving the\n"
    "module when its settings changed, or it had none and still has none.\n"
    "\n"
    "  --guess     give every sample left untouched (instrument 0, no\n"
    "              transposition, the proposed volume shift) the settings\n"
    "              suggested from how it sounds, as corvane-convert --guess\n"
    "              does; they show in the lists and are saved on leaving the\n"
    "              module. Convert then converts as corvane-convert --guess:\n"
    "              the song as players play it, the notes following the\n"
    "              module's volume, finetune and pitch bends\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "A file named like one of these can be given as ./--help.\n";

}  // namespace

int main(int argc, char** argv) {
  // Every argument is scanned before anything else happens, so "corvane song.mod --help" prints
  // the text and loads nothing, and output sent to a pipe works too. The first of the two options
  // found wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(UsageText, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("corvane 0.2");
      return 0;
    }
  }
  // Standard error is not tested, so it may go to a file while the screen is in use.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("corvane: standard input and output must be a terminal\n", stderr);
    return 1;
  }
  std::string why;
  if (!ConUseTerminal(&why)) {
    std::fprintf(stderr, "corvane: %s\n", why.c_str());
    return 1;
  }
  try {
    std::vector<std::string> afterScreen;
    // With argc 0 there is no argv[0] to read; the null pointer leaves InstalledDataDir with only
    // the /proc/self/exe link to go by.
    int status =
        CorvaneMain(argc, argv, &afterScreen, InstalledDataDir(argc > 0 ? argv[0] : nullptr));
    // The lines in afterScreen were held back during the run because the screen was still in use;
    // they are printed only after this call.
    ConEndTerminal();
    for (const std::string& line : afterScreen) std::fprintf(stderr, "corvane: %s\n", line.c_str());
    return status;
  } catch (const std::exception& e) {
    // The screen must be given back before the message can be read.
    ConEndTerminal();
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 2;
  }
}
