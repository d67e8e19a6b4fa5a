// Shared between the files of shell/ only.
#pragma once

#include <string>

#include "modfile/modfile.h"

// Runs the module load sequence on the freshly opened ModFile: the headers,
// then the settings. Returns 1 when the module counts as loaded; otherwise
// the module has been closed (after its message). A load cut short by the
// end of the keyboard input closes the module too, so that half-loaded
// settings are never written over the module's settings file at shutdown.
int LoadModule();

// Opens `chan` for writing on `name`, asking OUTE first when something of
// that name exists; only "y" or "Y" lets it be overwritten. Returns 1 when
// the channel was opened; 0 when the user declined (the channel untouched)
// or the file cannot be created (the channel closed by OpenOut).
int OpenDestination(BufFile& chan, const std::string& name);

// Command 0, "Dest. midi", and command 1, "Source mod".
void DestMidi();
void SourceMod();
