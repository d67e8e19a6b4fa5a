// samplemap: the per-sample settings, their two files, the commands that edit
// and save them, channel allocation and the two program-wide options.
//
// Module settings file: the module's name without a trailing ".mod", else
// the whole name, followed by ".mm" (see SettingsFileName); 7 bytes per
// sample: MidiInstr, the low 8 bits of the three Transpose values and of the
// three VolShift values.
//
// "corvane.map" (current folder, must exist, may be empty): sorted text lines
// "%s %d %d %d %d %d %d %d": simplified name, MidiInstr (0..255), three
// transpositions, add, multiply, divide. Names compare byte by byte as
// unsigned values; each occurs once.
//
// "corvane.ins" (current folder, else the installed one that the program
// names with SetInstalledInstrumentList): one instrument per line; rows
// 0..127 are the General MIDI programs, later rows percussion sounds on
// consecutive keys from the first line of the form "D<number>".
//
// Errors: a failure the user must know of is shown from here, in the box the
// system defines (NOFIL, OOME, NOSAV, ...), since this layer's commands talk
// to the user anyway; the caller is told only that the call failed: 0
// (success 1), a text or none, or -1 from a list. A failure leaves the files
// on disk as they were and the table as it was, unless a function says
// otherwise. Two show nothing, since their callers tell the user in their own
// way: SaveDefaults (with the reason in *why) and ApplyMap (for a caller
// without a screen). Running out of memory while a file is read or a list is
// made shows OOME and counts as a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modfile/modfile.h"
#include "textwin/textwin.h"

// --- Options (set through the Options menu; never stored) -----------------------

// The percussion channel a program starts with: MIDI channel 10, 0-based.
constexpr int16_t StartDrumChannel = 9;
extern int16_t DrumChann;  // 0-based MIDI channel of all percussion; StartDrumChannel at start
extern int16_t TempoType;  // 0 normal, 1 the older interpretation; 1 at start

// --- Message tables ---------------------------------------------------------------

extern MsgTable NOFIL;  // its fourth line is a slot for the missing file's name
extern MsgTable OOME;
extern MsgTable NOSAV;
extern MsgTable TRAQ, TRANE, TRANWRN, VSHQ, VSHE;
extern MsgTable DCQ, TTQ0, TTQ1;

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
// counts. None at the end of the file, for an empty line, and after showing
// OOME when no memory is left.
std::optional<std::string> GetLine(std::FILE* file);
// The module's path without a trailing ".mod" extension of its file name
// (in any case; a name that is only ".mod" keeps it), else the whole path:
// "SONG.MOD" -> "SONG", "A.B.MOD" -> "A.B", "mod.corpses" -> "mod.corpses",
// so that two modules of one folder never share a name made from it.
std::string ModuleStem(const std::string& modFN);
// The module settings file's name: ModuleStem followed by ".mm".
std::string SettingsFileName(const std::string& modFN);
// The settings of every sample as the settings file holds them.
std::string SettingsBytes(const SampleTable& samples);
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
  uint64_t Expected = 0;  // 7 bytes for each sample of the table
};
// Loads the settings of every sample: from the module settings file, else
// from ScanSamples of the module open on `mod` (laid out as `head` says);
// then from "corvane.map" for every sample with data whose simplified name it
// holds. Returns 1, or 0 after showing NOFIL when there is no
// "corvane.map", or a box with the reason when it cannot be read. Map lines
// are taken as scanf would take
// "%s %d %d %d %d %d %d %d" (numbers keep their low 8 / 16 bits, missing
// volume fields give 0, 1, 1); a line that lacks the instrument or one of the
// transpositions matches nothing, and empty or blank lines are passed over.
// Values are stored as read, without range checks: a divide of 0 can come
// from either file, and the conversion takes it as 1. *read, when given,
// says what was found of the settings file.
int SetDefaults(SampleTable& samples, const std::string& modFN, BufFile& mod,
                const SongHead& head, SettingsRead* read = nullptr);
// The two steps of SetDefaults, for a caller without a screen. LoadSettings
// reads the module settings file, or takes ScanSamples' proposals when there
// is none (which is no failure). ApplyMap looks every sample with
// data up in "corvane.map" of the current folder; returns 1, or 0 (showing
// nothing, changing nothing) when the map cannot be opened: *why then says
// why, and *missing whether there is no map at all (as against one that
// cannot be read: a folder, a FIFO, no permission). Only a regular file is
// read as the map, without waiting for anything else.
void LoadSettings(SampleTable& samples, const std::string& modFN, BufFile& mod,
                  const SongHead& head, SettingsRead* read = nullptr);
int ApplyMap(SampleTable& samples, std::string* why = nullptr, bool* missing = nullptr);
// Writes the module settings file (SettingsFileName) as a complete new copy
// that replaces the old one in one rename, so that it is either the old file
// or the new one, never a short one; a settings file that is a symbolic
// link is replaced at its target and the link stays. Returns 1, or 0 with
// the reason in plain words in *why (the system's own: "No space left on
// device", "Permission denied", ...) when it could not be written, the old
// file then left as it was. Shows nothing: the caller tells the user.
int SaveDefaults(const SampleTable& samples, const std::string& modFN, std::string* why = nullptr);

// --- Lists and editing commands ----------------------------------------------------

using ColumnFormatter = std::string (*)(const SampleInfo&);
std::string MIDIVal(const SampleInfo& info);    // 4 columns
std::string TransVal(const SampleInfo& info);   // 14 columns
std::string VolumeVal(const SampleInfo& info);  // 16 columns
std::string NullVal(const SampleInfo& info);    // 0 columns

// Shows the sample list with the formatter's column; returns the chosen index
// or -1 (Escape, no samples, or no memory for the rows: OOME shown).
int16_t Sample(SampleTable& samples, ColumnFormatter formatter, uint16_t width);
// Shows "MIDI Instruments" from "corvane.ins" (loaded at the first successful
// call and kept; at most its first 256 lines, up to the first empty one);
// returns the MidiInstr value or -1: Escape, an empty list, NOFIL shown for a
// missing file (with the places looked in), a box with the reason for one
// that cannot be read (only a regular file is read), or a box shown for a percussion row that stands for no key
// from 0 to 127 (no "D<number>" line with a key of 0 or more, or past 127).
int16_t Instrument();
// Forgets the loaded instrument list (a new run of the program starts afresh).
void ResetInstrumentList();
// Names the instrument list that Instrument reads when the current folder
// has no "corvane.ins" at all (one that is there but cannot be read still
// gets NOFIL): the list installed with the program. Empty: none, the
// default. Taken at the next load; ResetInstrumentList keeps it.
void SetInstalledInstrumentList(std::string path);
// The commands of the Samples menu; each repeats until the sample list is
// left with Escape and writes its changes into `samples` at once.
void MapSamples(SampleTable& samples);
void Transpositions(SampleTable& samples);
void VolumeShifts(SampleTable& samples);
void SaveSamples(SampleTable& samples);
// Merges the sample's line into "corvane.map" through "temp.$$$". The map is
// replaced only by a complete copy, with one rename over the old file; on any
// failure (map not writable, "temp.$$$" not creatable, a write or read error)
// a box says so and the map stays byte for byte as it was. Nothing happens
// for a sample without data; a sample whose simplified name is empty, or
// holds white space other than blanks (a tab, a line break), is not written
// (a box says so). Empty and blank lines of the map are dropped. While
// another program saves into the same map (it holds the lock that every
// save takes), SaveSamp waits for it, but no longer than the map-lock wait:
// then a box says so and nothing is written. No box is shown while the lock
// is held.
void SaveSamp(SampleInfo info);
// The map-lock wait, 5 seconds unless set otherwise (tests shorten it).
constexpr std::chrono::milliseconds DefaultMapLockWait{5000};
void SetMapLockWait(std::chrono::milliseconds wait);

// Reads up to `max` numbers in the manner of "%d,%d,%d" (blanks may precede
// each number, the commas must follow the numbers directly); stores each into
// out[i] and returns how many were read. Numbers beyond the int range
// saturate.
int ReadIntList(const std::string& text, int* out, int max);

// --- Channel allocation and options ------------------------------------------------

// Gives every melodic program in use a channel and all percussion
// `drumChannel` (0-based, 0..15); returns the number of channels needed
// (above 16: nothing melodic assigned). Samples without data get MidiInstr 0.
int ChooseChannels(SampleTable& samples, int drumChannel);
// Asks for the percussion channel, 1 to 16; another number shows a box and
// keeps the old value, an entry without a number keeps it silently.
void SetDrumChannel();
// Asks until the key 0 or 1 is pressed.
void SetTempoType();
