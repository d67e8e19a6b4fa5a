// midiconv: the MIDI file writing primitives and the conversion engine.
//
// The file a conversion writes is a Standard MIDI File of format 1 with 192
// ticks per quarter note: the header chunk, track 0 (the tempo track), then
// one track per sample slot (NumSamples tracks, empty samples included).
// A module row lasts 48 ticks. Channel events always carry their status byte
// (no running status). Every byte goes through the output channel, forward
// only: a conversion fills in each track's length while the track is still
// in memory. The track-length log below is for writers that patch the
// lengths on the file afterwards instead.
//
// Errors: ConvertMOD returns 1, or 0 when a write failed (a full disk); the
// file then holds what could be written, the output channel's WriteFailed is
// set, and the caller decides what to tell and whether to keep the file. The
// writing primitives leave their failures in WriteFailed too; their results
// are byte counts. Nothing is shown from here. Running out of memory throws
// std::bad_alloc, which is not caught; the module channel is untouched then.
#pragma once

#include <cstdint>
#include <cstdio>

#include "modfile/modfile.h"

// --- Writing primitives --------------------------------------------------------

// Track-length log: per finished track its length, then the position of its
// length field. At most 32 tracks (64 entries).
extern uint32_t PosLog[64];
extern uint16_t PosI;

// Writes value as a MIDI variable-length quantity; returns the bytes written
// (1..4). Values up to 0x0FFFFFFF are written correctly.
int WriteVLQ(BufFile& chan, uint32_t value);
// Writes the 14-byte header chunk: format 1, numSamples + 1 tracks, 192 PPQ.
void WriteHeader(BufFile& chan, uint8_t numSamples);
// Writes the fixed opening of track 0 (copyright notice, time signature 3/4,
// key signature C major) and the song name (at most 20 characters) as its
// track name; returns the bytes written (64 + length of the name).
int Trk0Info(BufFile& chan, const char* songName);
// Appends a finished track to the log (length, then the field's position).
void AddToLog(uint32_t lenPlace, uint32_t length);
// Patches every logged length into the file (after FlushOut on its channel),
// last track first, seeks back to the end of the data and empties the log.
void WriteLog(std::FILE* file);

// --- Conversion ----------------------------------------------------------------

// The choices a conversion is made with. A caller sets what it chooses and
// leaves the rest: every option starts at the value that converts as the
// program always has.
enum class ConvertTiming : uint8_t {
  // Rows of 48 ticks at the tempo F sets, read as TempoType says: the
  // program's own timing (the interactive program knows no other).
  TempoType,
  // As players time a row: speed x 2.5 / BPM seconds, from both speed (F
  // below 32) and BPM (F from 32 on), with a tempo event at the song's
  // start and wherever either changes; natural note lengths follow the
  // same time. TempoType is not looked at. The rows are played in the
  // order players play them (ProTracker's): pattern loops (E6) loop, B
  // jumps to its position, D breaks to its row of the next, F00 does
  // nothing, and the song ends where players end it: at the first row it
  // comes to again in a state it was in before (a jump back to a position
  // played), so that positions no jump reaches are not played, or after
  // MostPlayedRows rows.
  Player,
};
// The most rows a song plays with player timing: its loops may make it
// endless, as players call such a song. Sixteen songs of every position.
constexpr uint32_t MostPlayedRows = 16 * OrderEntries * PatternRows;

struct ConvertOptions {
  // How F with a parameter below 32 is read: 1 (the older interpretation)
  // as a speed and a tempo of ticks of 20 ms, 0 (the normal one) as a speed
  // only. The program takes it from its Options menu (TempoType).
  int16_t TempoType = 1;
  ConvertTiming Timing = ConvertTiming::TempoType;
  // Off: a volume change without a note (A, 5, 6, C, EA, EB) shows only in
  // the velocity of a note struck in its row, and a looped sample's note
  // ends after its natural length, as the program always converted. On
  // (the batch tool's guessed conversion), the MIDI follows the module's
  // fades as notes can:
  // - such a change of a sounding note's volume strikes it again at the
  //   new volume from the row's start when its level has risen by 3 dB or
  //   more since it was struck, or fallen by 3 dB or more on a program that
  //   sustains (ProgramDecays); a program that dies away is left to fade by
  //   itself, and percussion is never struck again;
  // - volume 0 ends the note at the row's start;
  // - a note struck in a row whose volume slide (A, 6) reaches 0 within
  //   the row is struck at the volume it starts with and ends at the tick
  //   where the slide reaches 0;
  // - a looped sample's note sounds until something ends it in its channel
  //   (a note, a sample number, a cut, volume 0), as the module plays it;
  // - a sample number alone while another sample's note sounds in its
  //   channel swaps the sound to its sample, as players swap samples, and
  //   the channel sounds on at its pitch (the lowest-numbered sounding
  //   track's): a melodic note on the new sample's MIDI channel, so of
  //   its program, sounds on and takes the new sample's volume (in its own
  //   volume shift, as loud as the new sample's would strike) as a volume
  //   change above; otherwise the new sample's track strikes there at its
  //   volume, instead of its own last note.
  bool FollowVolume = false;
  // 0: no channel volume is written, and a synthesizer plays the channels
  // at its own (100 in General MIDI). 1..127: every sample track says so
  // with a controller 7 after its program change (the guessed conversion
  // uses the full 127).
  uint8_t ChannelVolume = 0;
  // Off: a sample's finetune is not heard. On: it is taken as 1/8 semitone
  // per step (SampleInfo::Finetune) and added to a note's pitch before it
  // is rounded to a key; with Bends the rest is the note's pitch bend.
  bool Finetune = false;
  // Off: a change of a sounding note's pitch (a slide, a glide) strikes a
  // new note at the nearest key, once a row. On: on a melodic track with a
  // MIDI channel of its own, such a change is written as pitch-bend events
  // on the channel instead, tick by tick as players slide: slides (1, 2,
  // E1, E2), tone portamento (3, 5), vibrato (4, 6) and the finetune's
  // rest. The track opens with the bend range (RPN 0): the most its slides
  // bend from a struck note, in whole semitones, 2 to 24; a slide that
  // goes beyond strikes a new note at the nearest key there. Before each
  // note-on the bend returns to the new note's own (centre without a
  // finetune rest). The bend is the channel's: while another note of the
  // track sounds, a pitch change strikes a new note where the nearest key
  // changes. Arpeggios stay notes, and percussion never bends.
  bool Bends = false;
};

// What a guessed conversion converts with (corvane-convert --guess, and
// corvane --guess's Convert): player timing, the module's volume followed,
// channel volume 127, the finetune and pitch bends; the tempo type as the
// program's own (unread under player timing).
inline ConvertOptions GuessedOptions(int16_t tempoType) {
  ConvertOptions options;
  options.TempoType = tempoType;
  options.Timing = ConvertTiming::Player;
  options.FollowVolume = true;
  options.ChannelVolume = 127;
  options.Finetune = true;
  options.Bends = true;
  return options;
}

// Called as each track is written, empty sample slots included: pass 0 is
// the tempo track, pass n the track of sample n, of `passes` (NumSamples +
// 1).
// `context` is the caller's own, handed back as it was given.
using PassCallback = void (*)(void* context, int pass, int passes);

// Converts the loaded module into the MIDI file: the song of `head` (from
// ReadModSpecs), of 1 to MostChannels channels, is read from the module
// open on `mod` once, in one piece, with ReadSong, so the module channel is
// left as it was; it is then walked once, in the calling thread, each cell
// acting on the tracks of the samples it concerns, and the tracks are
// written in order: the tempo track, then one per sample slot. What the
// walk keeps is the song's cells (5 MB at most: 256 patterns of 32
// channels) and each track's events until it is written. Needs MidiChan
// allocated (ChooseChannels). Writes from the output channel's current
// position; on return the output is flushed and positioned at the end.
// `onPass`, when given, is called with `context` as each track is written.
// Returns 1 when every byte reached the file, 0 when a write failed.
int ConvertMOD(BufFile& mod, BufFile& mid, const char* songName, const SampleTable& samples,
               const SongHead& head, const ConvertOptions& options,
               PassCallback onPass = nullptr, void* context = nullptr);

// --- Note helpers --------------------------------------------------------------

// (NoteValue, the nearest MIDI note of an Amiga period, is modfile's.)
// Natural length in ticks of a struck sample: length-table factor of the note
// x bpm x length in words, truncated. The table covers notes 36..119; other
// notes continue its rule, 0.0032 x 2^(-(note - 36) / 12) to four digits.
// May be 0 for a very short sample; the renderer still ends such a note.
uint32_t NoteLength(uint8_t note, uint16_t lengthWords, uint16_t bpm);
// Whether a General MIDI program (0..127) dies away while its note is held:
// pianos, chromatic percussion, guitars, basses, pizzicato strings, harp,
// timpani, and the plucked and percussive instruments (104 to 119). The
// others sustain.
inline bool ProgramDecays(uint8_t program) {
  return program < 16 || (program >= 24 && program < 40) || (program >= 45 && program < 48) ||
         (program >= 104 && program < 120);
}
// The natural length of a looped sample's note when ConvertOptions::
// FollowVolume has it sound until something ends it: longer than any song
// (at most MostPlayedRows rows, each at most 16 rows long with its delay,
// of 48 ticks), and a track's ticks plus it fit in 32 bits.
constexpr uint32_t SustainTicks = 1u << 30;
// Clamps a velocity to 0..127.
inline uint8_t RestrictVol(int value) {
  if (value < 0) return 0;
  if (value > 127) return 127;
  return static_cast<uint8_t>(value);
}
