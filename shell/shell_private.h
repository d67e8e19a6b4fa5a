// Shared between the files of shell/ only.
#pragma once

#include <sys/stat.h>

#include <string>

#include "modfile/modfile.h"
#include "shell/shell.h"

// Runs the module load sequence on `module`, whose File has just been opened
// on the module `name`: the headers into its records, then the settings
// (SetDefaults, which reads the settings file named after `name`), then,
// with `guess`, the suggestions for its untouched samples. Returns 1 when
// the module counts as loaded; otherwise the module has been closed (after
// its message). A load cut short by the end of the keyboard input closes
// the module too, so that half-loaded settings are never written over the
// module's settings file at shutdown.
int LoadModule(const std::string& name, LoadedModule& module, bool guess);

// Writes the settings file of the loaded module `name` on leaving it, but
// only when its settings differ from those loaded (LoadedModule::
// SettingsAsLoaded), or when it had none and there is still none. Returns 1 when the file holds the
// settings, whether written now or left as it was; 0 with the reason in *why
// when it could not be written (SaveDefaults), which sets SettingsLost.
int SaveModuleSettings(const LoadedModule& module, const std::string& name, std::string* why);

// Whether two stat results are of one file.
inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` leads to the loaded module (the file Mod.File has open), or
// to the file `moduleName` names when one is given: the same file, through a
// link or under another name.
bool LeadsToModule(const std::string& name, const std::string* moduleName = nullptr);

// Opens `chan` for writing on `name`, asking OUTE first when something of
// that name exists; only "y" or "Y" lets it be overwritten. A name that
// leads to the module (LeadsToModule) gets MidIsModule instead of the
// question. Returns 1 when the channel was opened; 0 when the user declined
// or the name is the module (the channel untouched), or when the file cannot
// be created or is a FIFO or a socket (MidOpenError shown, the channel
// closed by OpenOut).
int OpenDestination(BufFile& chan, const std::string& name,
                    const std::string* moduleName = nullptr);

// Opens `chan` on the module `name`; returns 1, or 0 after ModOpenError
// (the channel then closed).
int OpenModule(BufFile& chan, const std::string& name);

// Command 0, "Dest. midi", and command 1, "Source mod".
void DestMidi();
void SourceMod();
