// The shell's own message tables.
#include "console/console.h"
#include "shell/shell.h"

// Holds the texts of the shell's boxes, as fixed tables and as functions that build a table around
// a file name, a reason or a channel count. Each element is one line of a box. File names arrive
// in the locale's encoding and go through LocaleToCp437 for display, while reasons are inserted as
// given, with a full stop added, so they must come without one.
MsgTable OUTE = {
    "Warning:",
    "",
    "You have chosen a file which already exists.",
    "Proceeding will overwrite this file. Press ",
    "the letter 'Y' if this is ok.",
};

MsgTable MODE = {
    "Amiga Module Error:",
    "",
    "The MOD file you have chosen cannot be",
    "understood by this program.",
};

// LoadModule passes the tag's count only when no samples were read, and ModChannels otherwise. A
// count of 0 adds "It is a module of 0 channels; this program" and the line after it; a count
// within the range gives MODE alone.
MsgTable ModeFor(int channels) {
  // Works on a copy, since lines appended to MODE itself would pile up with every refused module.
  MsgTable table = MODE;
  if (channels < 1 || channels > MostChannels) {
    table.push_back("It is a module of " + std::to_string(channels) +
                    (channels == 1 ? " channel" : " channels") + "; this program");
    // The 32 is written out here, so a change to MostChannels needs this text changed as well.
    table.push_back("converts modules of 1 to 32 channels only.");
  }
  return table;
}

// One line of the box per line, as in the tables above.
// clang-format off
MsgTable ModOpenError(const std::string& name, const std::string& why) {
  return {
      "Amiga Module Error:",
      "",
      "The MOD file cannot be opened:",
      LocaleToCp437(name),
      why + ".",
      "No module is loaded now.",
  };
}

// The last line holds because OpenOut has closed the channel and InitFile then returns no name,
// which clears MidFN.
MsgTable MidOpenError(const std::string& name, const std::string& why) {
  return {
      "MIDI File Error:",
      "",
      "The MIDI file cannot be created:",
      LocaleToCp437(name),
      why + ".",
      "No MIDI file is chosen now.",
  };
}

MsgTable MidIsModule(const std::string& name) {
  return {
      "MIDI File Error:",
      "",
      "The MIDI file chosen is the module itself",
      "(the same file, or a link to it):",
      LocaleToCp437(name),
      "The module has been left as it was; choose",
      "another name for the MIDI file.",
  };
}

MsgTable SettingsNotSaved(const std::string& file, const std::string& why) {
  return {
      "Settings File Error:",
      "",
      "The settings of the samples were not saved in",
      LocaleToCp437(file),
      why + ".",
      "The file has been left as it was.",
  };
}
// clang-format on

MsgTable MODM = {
    "Amiga Module Error:",
    "",
    "There has been no MOD file defined yet, so",
    "no samples have been loaded.",
};

MsgTable CNVE = {
    "Conversion Error:",
    "",
    "Both the MIDI and MOD files must be defined",
    "before conversion can take place.",
};

// MIDI has 16 channels and all percussion shares one of them (DrumChann), which leaves 15 for the
// other instruments.
MsgTable TMC = {
    "Instrument Error:",
    "",
    "You have selected too many different instruments.",
    "There is a maximum of 16 different instruments, ",
    "including 1 drum instrument. Please change your ",
    "selection.",
};

MsgTable MIDWE = {
    "MIDI File Error:",
    "",
    "The MIDI file could not be written completely,",
    "perhaps because the disk is full. The file is",
    "incomplete: choose another destination or make",
    "room on the disk, then convert again.",
};

// Separate from MIDWE because an open file can still be written in full after its name is removed
// or replaced, so no write error would reveal it.
MsgTable MIDGONE = {
    "MIDI File Error:",
    "",
    "The MIDI file was removed, renamed or replaced",
    "while the song was converted, so its name no",
    "longer leads to what was written. Choose the",
    "destination again, then convert again.",
};

// The version is also written out in main's --version answer; the two must be changed together.
MsgTable ABOUT = {
    "CORVANE version 0.2",
    "",
    "CORVANE is a utility that aids in the conversion of .MOD",
    "files (Amiga Sound/Noise/Protracker files) to MIDI files",
    "(General MIDI format 1 files). Many effects are converted",
    "but some cannot due to the differences between the two",
    "formats. A log of instrument-maps can be kept and updated",
    "to allow CORVANE to automatically allocate instruments,",
    "transpositions, and volume shifts to known samples.",
    "",
    "Note: Some editting may be necessary after conversion due",
    "to the lack of information stored in the .MOD file. Also,",
    "MIDI players without tempo-track interpretting may not",
    "play the converted MIDI file properly.",
};

// The progress box of Convert; its third line gets the number of the pass
// behind "sample ".
MsgTable CNVPOS = {"Please wait..", "Currently converting", "sample "};

// The second line is rewritten by every InitFile with the kind of file asked for.
MsgTable IF = {
    "Please enter the filename for the",
    "MIDI file below.",
    "",
};
