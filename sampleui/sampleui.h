// sampleui: the commands of the Samples and Options menus and the loading of
// a module's settings, on the text windows, over samplemap's settings and
// files. Only the interactive program uses it; the batch tool reaches
// samplemap directly and draws nothing.
//
// Errors: a failure the user must know of is shown here, in the box the
// system defines (NOFIL, OOME, NOSAV, ...); the caller is told only that the
// call failed: 0 (success 1), or -1 from a list. A failure leaves the files
// on disk as they were and the table as it was, unless a function says
// otherwise. Running out of memory while a file is read or a list is made
// shows OOME and counts as a failure.
#pragma once

#include <cstdint>
#include <string>

#include "modfile/modfile.h"
#include "samplemap/samplemap.h"
#include "textwin/textwin.h"

// --- Message tables ---------------------------------------------------------------

extern MsgTable NOFIL;  // its fourth line is a slot for the missing file's name
extern MsgTable OOME;
extern MsgTable NOSAV;
extern MsgTable TRAQ, TRANE, TRANWRN, TRAMANY, VSHQ, VSHE;
extern MsgTable DCQ, TTQ0, TTQ1;

// --- Loading the settings ---------------------------------------------------------

// Loads the settings of every sample: LoadSettings, then ApplyMap. Returns
// 1, or 0 after showing NOFIL when there is no "corvane.map", or a box with
// the reason when it is there and cannot be read (a FIFO, a folder: never
// waited for); the settings file's values or the analysis's proposals are
// kept. No memory for the whole map shows OOME and keeps what the lines
// read gave. *read, when given, says what was found of the settings file
// (LoadSettings).
int SetDefaults(SampleTable& samples, const std::string& modFN, BufFile& mod, const SongHead& head,
                SettingsRead* read = nullptr);

// --- Lists and editing commands ----------------------------------------------------

using ColumnFormatter = std::string (*)(const SampleInfo&);
std::string MIDIVal(const SampleInfo& info);    // 4 columns
std::string TransVal(const SampleInfo& info);   // 14 columns
std::string VolumeVal(const SampleInfo& info);  // 16 columns
std::string NullVal(const SampleInfo& info);    // 0 columns

// Shows the sample list with the formatter's column; returns the chosen index
// or -1 (Escape, no samples, or no memory for the rows: OOME shown).
int16_t Sample(SampleTable& samples, ColumnFormatter formatter, uint16_t width);
// Shows "MIDI Instruments" from "corvane.ins" (LoadInstrumentList, at the
// first successful call, the list then kept); returns the MidiInstr value or
// -1: Escape, an empty list, NOFIL shown for a missing file (with the
// places looked in), a box with the reason for one that cannot be read, or
// a box shown for a percussion row that stands for no key (InstrumentOfRow).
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
// SaveToMap, then the box that says what went wrong, if anything: NOFIL,
// NOSAV, the box of a busy map, of a temporary file that cannot be made, of
// a name the map cannot keep; OOME then NOSAV for want of memory. Nothing
// for a sample without data. No box is shown while the map's lock is held.
void SaveSamp(const SampleInfo& info);

// --- Options ------------------------------------------------------------------------

// Asks for the percussion channel, 1 to 16, into `drumChannel` (0-based);
// another number shows a box and keeps the old value, an entry without a
// number keeps it silently.
void SetDrumChannel(int16_t& drumChannel);
// Asks until the key 0 or 1 is pressed, and stores it in `tempoType`.
void SetTempoType(int16_t& tempoType);
