// The program proper: the menus, start-up from the command line, the command
// loop and shutdown.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "midiconv/midiconv.h"
#include "sampleui/sampleui.h"
#include "shell/shell.h"
#include "shell/shell_private.h"

namespace {

constexpr int16_t QuitCode = 99;
const char* const Separator = "------------";

void BuildMenus() {
  MainWindow("CORVANE - Amiga Noise/Sound/Protracker to MIDI converter",
             {{"File", 'f'}, {"Samples", 's'}, {"Options", 'o'}, {"Help", 'h'}});
  SetMenu(0, {{"Dest. midi", 'd', 0},
              {"Source mod", 's', 1},
              {Separator, -1, -1},
              {"Convert", 'c', 2},
              {Separator, -1, -1},
              {"Quit", 'q', QuitCode}});
  SetMenu(1, {{"Map samples", 'm', 3},
              {"Transposing", 't', 6},
              {"Volume shift", 'v', 9},
              {Separator, -1, -1},
              {"Save info", 's', 4}});
  SetMenu(2, {{"Drum channel", 'd', 7}, {"Tempo type", 't', 8}});
  SetMenu(3, {{"About", 'a', 5}});
}

// Every run starts from nothing, as a fresh process would; tests run the
// program many times in one process.
void ResetState(const std::string& dataDir) {
  Mod = LoadedModule{};
  MidFile = BufFile{};
  ModFN.reset();
  MidFN.reset();
  DrumChann = StartDrumChannel;
  TempoType = 1;
  GuessSettings = false;
  SettingsLost = false;
  PosI = 0;
  ResetInstrumentList();
  SetInstalledInstrumentList(dataDir.empty() ? std::string() : dataDir + "/corvane.ins");
}

// The MIDI file first, so that its overwrite question comes before the
// module is read; it is checked against the module named before it. A name
// that cannot be opened gets its box and is dropped.
void StartUp(const std::vector<std::string>& names) {
  if (names.size() >= 2) {
    if (OpenDestination(MidFile, names[1], &names[0])) MidFN = names[1];
  }
  if (!names.empty()) {
    ModFN = names[0];
    if (OpenModule(Mod.File, *ModFN)) LoadModule(*ModFN, Mod, GuessSettings);
    if (!Mod.File.Handle) ModFN.reset();
  }
}

// Whether the open destination is the loaded module: the module may have
// been chosen after the destination, from the very file being written.
bool DestinationIsModule() {
  struct stat mid = {}, mod = {};
  return fstat(fileno(MidFile.Handle.get()), &mid) == 0 &&
         fstat(fileno(Mod.File.Handle.get()), &mod) == 0 && SameInode(mid, mod);
}

// Whether the destination's name still leads to the file the channel wrote:
// removed, renamed or replaced while the song was converted, the data are
// out of the user's reach although every write succeeded. A destination
// kept open under no name (a declined overwrite) cannot be checked.
bool DestinationStillNamed() {
  if (!MidFN) return true;
  struct stat byName = {}, byHandle = {};
  if (fstat(fileno(MidFile.Handle.get()), &byHandle) != 0) return true;
  if (stat(MidFN->c_str(), &byName) != 0) return false;
  return SameInode(byName, byHandle);
}

// The pass number goes into the box's third line behind "sample ".
constexpr size_t PassNumberColumn = 7;

// The progress box, drawn for every pass that walks the song: the tempo
// track's and those of the samples with data. `context` is the sample table.
void ShowPass(void* context, int pass, int) {
  const SampleTable& samples = *static_cast<const SampleTable*>(context);
  if (pass != 0 && samples.Info[pass - 1].Length == 0) return;
  std::string& line = CNVPOS[2];
  line.resize(PassNumberColumn, ' ');
  line += std::to_string(pass);
  DrawBox(CNVPOS);
}

void Convert() {
  if (!MidFile.Handle || !Mod.File.Handle) {
    InfoBox(CNVE);
    return;
  }
  if (DestinationIsModule()) {
    InfoBox(MidIsModule(MidFN ? *MidFN : ModFN.value_or(std::string())));
    return;
  }
  if (ChooseChannels(Mod.Samples, DrumChann) > MidiChannels) {
    InfoBox(TMC);
    return;
  }
  // The destination stays open after a conversion; a second one replaces
  // the first instead of following it in the same file.
  if ((Beatle(MidFile) > 0 || MidFile.WriteFailed) && !RestartOut(MidFile)) {
    InfoBox(MIDWE);
    return;
  }
  // As corvane-convert --guess converts, under corvane --guess.
  ConvertOptions options;
  options.TempoType = TempoType;
  if (GuessSettings) options = GuessedOptions(TempoType);
  int written = ConvertMOD(Mod.File, MidFile, Mod.SongName, Mod.Samples, Mod.Head, options,
                           &ShowPass, &Mod.Samples);
  ClearWin();
  // The file stays open for the next conversion, but the user may play it
  // at once: push it out of the stream's buffer, where a full disk shows too.
  if (std::fflush(MidFile.Handle.get()) != 0) {
    MidFile.WriteFailed = true;
    written = 0;
  }
  if (!written)
    InfoBox(MIDWE);
  else if (!DestinationStillNamed())
    InfoBox(MIDGONE);
}

// The sample commands work only on a loaded module.
void WithModule(void (*command)(SampleTable&)) {
  if (Mod.File.Handle)
    command(Mod.Samples);
  else
    InfoBox(MODM);
}

// Runs the command of one code; returns false for Quit.
bool RunCommand(int16_t code) {
  switch (code) {
    case 0:
      DestMidi();
      break;
    case 1:
      SourceMod();
      break;
    case 2:
      Convert();
      break;
    case 3:
      WithModule(MapSamples);
      break;
    case 4:
      WithModule(SaveSamples);
      break;
    case 5:
      InfoBox(ABOUT);
      break;
    case 6:
      WithModule(Transpositions);
      break;
    case 7:
      SetDrumChannel(DrumChann);
      break;
    case 8:
      SetTempoType(TempoType);
      break;
    case 9:
      WithModule(VolumeShifts);
      break;
    case QuitCode:
      return false;
    default:
      break;
  }
  return true;
}

// The module channel is closed before its settings file is written; the
// MIDI file's pending bytes are written by CloseOut. Settings that cannot be
// written get their box before the program ends; after a stop, when no key
// can come, a line for standard error instead (in `afterScreen`).
void ShutDown(bool stopped, std::vector<std::string>* afterScreen) {
  if (Mod.File.Handle) {
    CloseIn(Mod.File);
    std::string why;
    if (ModFN && !SaveModuleSettings(Mod, *ModFN, &why)) {
      const std::string file = SettingsFileName(*ModFN);
      bool shown = false;
      if (!stopped) {
        try {
          InfoBox(SettingsNotSaved(file, why));
          shown = true;
        } catch (const ConInputClosed&) {
        }
      }
      if (!shown && afterScreen)
        afterScreen->push_back(file + ": the settings of the samples were not saved: " + why);
    }
  }
  ModFN.reset();
  if (MidFile.Handle) CloseOut(MidFile);
  MidFN.reset();
  EndWindows();
}

}  // namespace

int CorvaneMain(int argc, char** argv, std::vector<std::string>* afterScreen,
                const std::string& dataDir) {
  ResetState(dataDir);
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--guess")
      GuessSettings = true;
    else
      names.push_back(argv[i]);
  }
  BuildMenus();
  bool stopped = false;
  try {
    StartUp(names);
    while (RunCommand(Choice())) {
    }
  } catch (const ConInputClosed&) {
    // The terminal went away or the user stopped the program: leave the way
    // Quit does, so the settings and the MIDI file's last bytes are kept.
    stopped = true;
  }
  ShutDown(stopped, afterScreen);
  return SettingsLost ? 1 : 0;
}
