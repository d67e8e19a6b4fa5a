// Choosing the two files: the input box, the overwrite question, loading a
// module, and the commands that put a new module or a new destination in
// place.
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "console/console.h"
#include "sampleui/sampleui.h"
#include "shell/shell.h"
#include "shell/shell_private.h"
#include "suggest/suggest.h"

namespace {

// Looks at the name itself, not through it: a dangling link or a file we may
// not read still counts, so that it is not overwritten without the question.
bool NameExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

}  // namespace

bool LeadsToModule(const std::string& name, const std::string* moduleName) {
  struct stat byName = {}, module = {};
  if (stat(name.c_str(), &byName) != 0) return false;
  if (Mod.File.Handle && fstat(fileno(Mod.File.Handle.get()), &module) == 0 &&
      SameInode(byName, module))
    return true;
  return moduleName && stat(moduleName->c_str(), &module) == 0 && SameInode(byName, module);
}

int OpenDestination(BufFile& chan, const std::string& name, const std::string* moduleName) {
  // Overwriting the module with its own MIDI data would destroy it, so this
  // comes before the overwrite question, whose Y would do just that.
  if (LeadsToModule(name, moduleName)) {
    InfoBox(MidIsModule(name));
    return 0;
  }
  if (NameExists(name)) {
    char key = InfoBox(OUTE);
    if (std::tolower(static_cast<unsigned char>(key)) != 'y') return 0;
  }
  std::string why;
  if (OpenOut(chan, name, &why)) return 1;
  InfoBox(MidOpenError(name, why));
  return 0;
}

int OpenModule(BufFile& chan, const std::string& name) {
  std::string why;
  if (OpenIn(chan, name, &why)) return 1;
  InfoBox(ModOpenError(name, why));
  return 0;
}

int LoadModule(const std::string& name, LoadedModule& module, bool guess) {
  module.SettingsAsLoaded.clear();
  module.HadSettingsFile = false;
  if (!ReadModSpecs(module.File, module.SongName, module.Samples, module.Head)) {
    int channels = module.Samples.NumSamples == 0 ? TagChannels(module.File) : ModChannels;
    CloseIn(module.File);
    InfoBox(ModeFor(channels));
    return 0;
  }
  try {
    SettingsRead read;
    if (!SetDefaults(module.Samples, name, module.File, module.Head, &read)) {
      CloseIn(module.File);
      return 0;
    }
    // Before the suggestions: they are a change, saved on leaving.
    module.SettingsAsLoaded = SettingsBytes(module.Samples);
    module.HadSettingsFile = !read.File.empty() && !read.OldName;
    if (guess) {
      SoundMeter meter;
      SongSounds sounds;
      MeasureSong(module.File, module.Head, module.Samples, meter, sounds);
      ApplySuggestions(module.Samples, SuggestSettings(module.Samples, sounds.Sounds, sounds.Usage,
                                                       /*evidence=*/false));
    }
  } catch (...) {
    CloseIn(module.File);
    throw;
  }
  return 1;
}

int SaveModuleSettings(const LoadedModule& module, const std::string& name, std::string* why) {
  // Unchanged: the file stays, and so does one that another program wrote
  // for a module that had none when it was loaded.
  if (module.SettingsAsLoaded == SettingsBytes(module.Samples) &&
      (module.HadSettingsFile || NameExists(SettingsFileName(name))))
    return 1;
  if (SaveDefaults(module.Samples, name, why)) return 1;
  SettingsLost = true;
  return 0;
}

std::optional<std::string> InitFile(BufFile& chan, std::optional<std::string> current,
                                    const std::string& prompt, int readFlag) {
  IF[1] = prompt;
  // The field holds code page 437 characters, names are in the locale's
  // encoding. A name the field cannot show exactly ('?' for what code page
  // 437 lacks) is kept as it was unless it is edited.
  const std::string original = current.value_or(std::string());
  const std::string shown = LocaleToCp437(original);
  const std::string typed = DialogBox(IF, shown);
  std::string name = typed == shown ? original : Cp437ToLocale(typed);
  // An empty entry chooses nothing and leaves the channel as it was.
  if (name.empty()) return std::nullopt;
  int opened = readFlag ? OpenModule(chan, name) : OpenDestination(chan, name);
  if (!opened) return std::nullopt;
  return name;
}

void DestMidi() { MidFN = InitFile(MidFile, MidFN, "MIDI file below.", 0); }

void SourceMod() {
  // The settings are saved before the box, so that Escape (which reopens the
  // same module) reads back exactly what was being edited.
  std::string why;
  if (Mod.File.Handle && ModFN && !SaveModuleSettings(Mod, *ModFN, &why))
    InfoBox(SettingsNotSaved(SettingsFileName(*ModFN), why));
  // ModFN is handed over as a copy: should the keyboard input end inside the
  // box, the loaded module keeps its name and is saved at shutdown as usual.
  ModFN = InitFile(Mod.File, ModFN, "MOD file below.", 1);
  // After a failed load the name stays to pre-fill the next box, while the
  // closed module no longer counts as loaded.
  if (ModFN) LoadModule(*ModFN, Mod, GuessSettings);
}
