// shell: the program's state, its start-up, command loop and shutdown, and
// the file selection commands.
//
// Errors: every failure is told to the user where it happens (a box in
// corvane; one line on standard error naming the file in corvane-convert)
// and the program goes on with the next command or module. Functions return
// 1, or 0 when they failed, or a name or none. Only Quit,
// the end of the keyboard input, or running out of memory (an exception
// caught at the top of each program) ends the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modfile/modfile.h"
#include "textwin/textwin.h"

// A module as a program holds it: the open file and what ReadModSpecs read
// from it. The interactive program has one for the whole run; the batch tool
// one for each module it converts.
struct LoadedModule {
  BufFile File;  // open exactly while the module is loaded
  char SongName[SongNameChars + 1] = {};
  SampleTable Samples;
  SongHead Head;
  // The settings as loaded (SettingsBytes, before any suggestions), and
  // whether they came from the module's own settings file (not from the
  // analysis, nor from a file under the old name). Leaving the module writes
  // the file only when the settings differ from these, or when it had none
  // and still has none, so that what another program wrote meanwhile stays.
  std::string SettingsAsLoaded;
  bool HadSettingsFile = false;
};

// The interactive program's state, one instance each for the whole run
// (shell/state.cpp).
extern std::optional<std::string> MidFN;  // destination as typed, or none
extern std::optional<std::string> ModFN;  // module as typed, or none
extern BufFile MidFile;                   // open exactly while a destination is chosen
extern LoadedModule Mod;                  // the module; Mod.File open while one is loaded
// The two options of the Options menu; they start afresh at every run and
// are never stored.
extern int16_t DrumChann;  // 0-based MIDI channel of all percussion; StartDrumChannel at start
extern int16_t TempoType;  // 0 normal, 1 the older interpretation; 1 at start
// corvane --guess: every module loaded takes the suggested settings for its
// untouched samples (as corvane-convert --suggest --save gives them), and
// Convert converts as corvane-convert --guess does.
extern bool GuessSettings;
// Some module's settings could not be written when it was left (a box or a
// line said so): the run ends with status 1.
extern bool SettingsLost;

extern MsgTable OUTE, MODE, MODM, CNVE, TMC, ABOUT, IF;
// The progress box of Convert: "Please wait..", "Currently converting",
// "sample N".
extern MsgTable CNVPOS;
// MODE for a module refused by ReadModSpecs, with two lines more that name
// the channel count when its tag names none or more than MostChannels
// (TagChannels).
MsgTable ModeFor(int channels);
// Shown when a module or a MIDI file named on the command line or in the
// file box cannot be opened or created: its name and the reason in plain
// words (the system's own where there is one).
MsgTable ModOpenError(const std::string& name, const std::string& why);
MsgTable MidOpenError(const std::string& name, const std::string& why);
// Shown instead of the overwrite question, and at Convert, when the MIDI
// file would be the module itself (the same file, or a link to it).
MsgTable MidIsModule(const std::string& name);
// Shown when the module settings file cannot be written on leaving a
// module (Quit, another module): its name and the reason.
MsgTable SettingsNotSaved(const std::string& file, const std::string& why);
// Shown when a conversion could not write the whole MIDI file (disk full).
extern MsgTable MIDWE;
// Shown when the destination's name no longer leads to the file that a
// conversion wrote (removed, renamed or replaced meanwhile).
extern MsgTable MIDGONE;

// The interactive program on the installed console backend: the first
// argument names the module, the second the MIDI file; "--guess" among them
// sets GuessSettings for the run and counts as neither. Returns 0 when the user quits (or the
// keyboard input ends, which quits the same way), 1 when the settings of a
// module could not be saved on leaving it (SettingsLost). What the user must still
// be told after a stop, when no box can wait for a key (settings that could
// not be saved), goes into `afterScreen`, one line each, for standard error
// once the terminal is given back. `dataDir` is the folder of the data
// installed with the program (see InstalledDataDir), whose corvane.ins is
// shown when the current folder has none; empty: none.
int CorvaneMain(int argc, char** argv, std::vector<std::string>* afterScreen = nullptr,
                const std::string& dataDir = {});

// The folder of the data installed with the program: share/corvane beside
// the folder that holds the program (PREFIX/bin/corvane ->
// PREFIX/share/corvane), so that an installed, extracted or moved tree
// finds its own. The program is found through the link `selfExe` (the
// kernel's /proc/self/exe, links resolved), else through argv0: a path, or
// a bare name looked up in PATH. Empty when neither leads to the program.
std::string InstalledDataDir(const char* argv0, const char* selfExe = "/proc/self/exe");

// Asks for a file name (prefilled with `current`), opens it on `chan`
// (readFlag non-zero: for reading; 0: for writing, with the overwrite
// question) and returns the name, or none when nothing was opened.
std::optional<std::string> InitFile(BufFile& chan, std::optional<std::string> current,
                                    const std::string& prompt, int readFlag);
