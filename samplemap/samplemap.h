// samplemap: the per-sample settings, their three files and the channel
// allocation. Nothing here draws: the commands that show the settings and
// edit them are sampleui's.
//
// Module settings file: the module's name without a trailing ".mod", else
// the whole name, followed by ".mm" (see SettingsFileName); 7 bytes per
// sample: MidiInstr, the low 8 bits of the three Transpose values and of the
// three VolShift values.
//
// Only a regular file is read as any of these files: each is opened without
// waiting (OpenFileIn), so that a FIFO, a device or a folder in its place is
// a failure with its reason, never a hang.
//
// "corvane.map" (current folder, must exist, may be empty): sorted text lines
// "%s %d %d %d %d %d %d %d": simplified name, MidiInstr (0..255), three
// transpositions, add, multiply, divide. Names compare byte by byte as
// unsigned values; each occurs once.
//
// "corvane.ins" (current folder, else the installed one that the program
// names): one instrument per line; rows 0..127 are the General MIDI
// programs, later rows percussion sounds on consecutive keys from the first
// line of the form "D<number>".
//
// Errors: nothing here tells the user; a call that can fail returns what
// went wrong (a status, 0 for success 1, none, or the reason in plain words
// in *why) and the caller shows it in its own way. A failure leaves the
// files on disk as they were and the table as it was, unless a function
// says otherwise. Running out of memory while a file is read is such a
// status, not an exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modfile/modfile.h"

// --- Settings files -------------------------------------------------------------

// The key of a sample in "corvane.map": an "st-xx:" prefix dropped, leading
// and trailing blanks removed, inner blanks as '_', A..Z lower-cased. Looks
// at no more than the first 22 characters; may give the empty text.
std::string SimplifyName(const char* name);
// SimplifyName into `out` (room for SampleNameChars characters, no
// terminator) without taking memory: the length of the simplified name.
size_t SimplifyNameInto(const char* name, char* out);
// The next line of a text stream without its line end (a CR before the LF is
// dropped too), read whole whatever its length; a last line without a LF
// counts. None at the end of the file, for an empty line, and when no
// memory is left for the line (*outOfMemory, when given, is then set).
std::optional<std::string> GetLine(std::FILE* file, bool* outOfMemory = nullptr);
// The module's path without a trailing ".mod" extension of its file name
// (in any case; a name that is only ".mod" keeps it), else the whole path:
// "SONG.MOD" -> "SONG", "A.B.MOD" -> "A.B", "mod.corpses" -> "mod.corpses",
// so that two modules of one folder never share a name made from it.
std::string ModuleStem(const std::string& modFN);
// The module settings file's name: ModuleStem followed by ".mm".
std::string SettingsFileName(const std::string& modFN);
// The settings of every sample as the settings file holds them.
std::string SettingsBytes(const SampleTable& samples);
// The bytes of one sample's record in the module settings file.
constexpr size_t SettingsRecordBytes = 7;
// What loading found of the module settings file.
struct SettingsRead {
  // The settings file read; empty when there was none and ScanSamples
  // proposed the values.
  std::string File;
  // File has the name the settings files had before: the module's name cut
  // at its first '.', followed by "mm" ("A.B.MOD" -> "A.mm"). Such a file is
  // read only when SettingsFileName gives none and no other file of the
  // module's folder had that same old name (settings files, MIDI files and
  // ".info" icons aside); it is left as it is.
  bool OldName = false;
  uint64_t Bytes = 0;     // File's size
  uint64_t Expected = 0;  // SettingsRecordBytes for each sample of the table
};
// Loads the settings of every sample from the module settings file, or takes
// ScanSamples' proposals of the module open on `mod` (laid out as `head`
// says) when there is none, which is no failure. *read, when given, says
// what was found of the settings file.
void LoadSettings(SampleTable& samples, const std::string& modFN, BufFile& mod,
                  const SongHead& head, SettingsRead* read = nullptr);
// What ApplyMap found.
enum class MapLookup : uint8_t {
  Done,         // every sample with data was looked up
  NoMap,        // there is no "corvane.map": nothing changed
  Unreadable,   // "corvane.map" is there but cannot be read (a FIFO, a folder, no permission)
  OutOfMemory,  // no memory for all its lines: looked up in those read before
};
// Looks every sample with data up in "corvane.map" of the current folder and
// takes the settings of its line. Map lines are taken as scanf would take
// "%s %d %d %d %d %d %d %d" (numbers keep their low 8 / 16 bits, missing
// volume fields give 0, 1, 1); a line that lacks the instrument or one of the
// transpositions matches nothing, and empty or blank lines are passed over.
// Values are stored as read, without range checks: a divide of 0 can come
// from either file, and the conversion takes it as 1. For Unreadable, *why
// (when given) gets the reason in plain words.
MapLookup ApplyMap(SampleTable& samples, std::string* why = nullptr);
// Writes the module settings file (SettingsFileName) as a complete new copy
// that replaces the old one in one rename, so that it is either the old file
// or the new one, never a short one; a settings file that is a symbolic
// link is replaced at its target and the link stays. Returns 1, or 0 with
// the reason in plain words in *why (the system's own: "No space left on
// device", "Permission denied", ...) when it could not be written, the old
// file then left as it was.
int SaveDefaults(const SampleTable& samples, const std::string& modFN, std::string* why = nullptr);

// What SaveToMap did.
enum class MapSave : uint8_t {
  Saved,        // the map holds the sample's line now
  NoData,       // a sample without data: nothing to save, nothing done
  NoName,       // the simplified name is empty: not written
  NameNotKept,  // the name holds white space other than blanks: not written
  NoMap,        // there is no "corvane.map"
  Unreadable,   // "corvane.map" is there but cannot be read (a FIFO, a folder, no permission)
  Unwritable,   // the map may not be written, or its copy could not replace it
  Busy,         // another program held the map's lock all through the wait
  NoTemp,       // "temp.$$$" cannot be created beside the map
  OutOfMemory,  // no memory to copy the map: it was not replaced
};
// Merges the sample's line into "corvane.map" through "temp.$$$". The map is
// replaced only by a complete copy, with one rename over the old file; on any
// failure the map stays byte for byte as it was. Empty and blank lines of
// the map are dropped. While another program saves into the same map (it
// holds the lock that every save takes), SaveToMap waits for it, but no
// longer than the map-lock wait. Returns as soon as the lock is given back.
// For Unreadable, *why (when given) gets the reason in plain words.
MapSave SaveToMap(const SampleInfo& info, std::string* why = nullptr);
// The map-lock wait, 5 seconds unless set otherwise (tests shorten it).
constexpr std::chrono::milliseconds DefaultMapLockWait{5000};
void SetMapLockWait(std::chrono::milliseconds wait);

// The rows of "corvane.ins" as loaded.
struct InstrumentList {
  std::vector<std::string> Rows;  // at most its first 256 lines, up to the first empty one
  uint16_t Width = 0;             // length of the longest row
  int16_t DrumBase = -1;          // percussion key of row 128; negative without a "D<number>"
};
// What LoadInstrumentList did.
enum class ListLoad : uint8_t {
  Loaded,       // `list` holds the file's rows (none for an empty file)
  CutShort,     // no memory for a line: `list` holds the rows before it
  NoFile,       // neither file is there: `list` unchanged
  Unreadable,   // a list that is there cannot be read (a FIFO, a folder, no permission)
  OutOfMemory,  // no memory for the rows: `list` unchanged
};
// Reads "corvane.ins" of the current folder into `list`, or the file
// `installed` names when the current folder has none at all (one that is
// there but cannot be read is Unreadable, and the installed one is not
// tried); an empty `installed`: none. For Unreadable, *file and *why (when
// given) get the list's name and the reason in plain words.
ListLoad LoadInstrumentList(const std::string& installed, InstrumentList& list,
                            std::string* file = nullptr, std::string* why = nullptr);
// The MidiInstr value that row `row` of the list stands for, or -1 for a
// percussion row that stands for no key from 0 to 127 (no "D<number>" line
// with a key of 0 or more, or one past 127).
int16_t InstrumentOfRow(const InstrumentList& list, int16_t row);

// Reads up to `max` numbers in the manner of "%d,%d,%d" (blanks may precede
// each number, the commas must follow the numbers directly); stores each into
// out[i] and returns how many were read. Numbers beyond the int range
// saturate.
int ReadIntList(const std::string& text, int* out, int max);

// --- Channel allocation ------------------------------------------------------------

// The percussion channel a program starts with: MIDI channel 10, 0-based.
constexpr int16_t StartDrumChannel = 9;
// Gives every melodic program in use a channel and all percussion
// `drumChannel` (0-based, below MidiChannels); returns the number of
// channels needed (above MidiChannels: nothing melodic assigned). Samples
// without data get MidiInstr 0.
int ChooseChannels(SampleTable& samples, int drumChannel);
