// Private to midiconv/: the state of one conversion and the pieces of the
// engine that the song walk (convert.cpp), the notes (notes.cpp) and the
// effects (effects.cpp) share.
#pragma once

#include <cstdint>

#include "midiconv/midiconv.h"

constexpr int RowTicks = 48;  // MIDI ticks per module row (192 per quarter note)
constexpr int ModChannels = 4;

// One tick of a channel's row plan.
struct TickEntry {
  // 0 = nothing struck; > 0 an Amiga period; < 0 the negated MIDI note
  // (only the arpeggio writes those).
  int16_t Period = 0;
  uint16_t Vol = 0;  // volume of the note struck here, 0..255
};

// Everything a pass needs. Reset per pass where the fields say so.
struct ConvState {
  BufFile* Mod = nullptr;
  BufFile* Mid = nullptr;

  // Set once per conversion.
  bool TempoWritten = false;

  // Per pass.
  uint16_t Pass = 0;                   // 0 = tempo track, n = sample n
  const SampleInfo* Sample = nullptr;  // none in pass 0
  uint8_t PassChan = 0;
  uint32_t TrackBytes = 0;    // bytes after the track's length field
  uint32_t PendingTicks = 0;  // ticks since the last event of the track
  uint16_t Speed = 6;         // module ticks per row
  uint16_t Bpm = 125;
  int8_t BreakCount = 0;    // > 0 a pending break, < 0 rows still to skip
  uint32_t RowDelay = 0;    // extra ticks after the current row (EEy)
  int16_t PortaStep = 0;    // shared by the four channels of a pass
  int16_t PortaTarget = 0;  // shared as well

  // Per channel note state.
  int16_t LastPeriod[ModChannels] = {};
  uint8_t LastVol[ModChannels] = {};
  uint32_t NoteLeft[ModChannels] = {};  // ticks still to sound; 0 = silent
  uint8_t LastSample[ModChannels] = {};

  TickEntry TickPlan[ModChannels][RowTicks];
};

// --- notes.cpp ---------------------------------------------------------------

// Reads the next cell of channel c from the module channel, stops a note
// that the cell interrupts, fills TickPlan[c][0] and applies the effect.
void InterpretCell(ConvState& st, int c);
// Renders the row's 48 ticks: strikes, natural ends, one tick each.
void RenderRow(ConvState& st);
// Switches off every note still sounding (after the song's last position).
void FinalNoteOffs(ConvState& st);
// The 8-bit pitch note of a struck period (an arpeggio's negated note, else
// the nearest table note), before transposition.
uint8_t PitchNote(int16_t period);

// --- effects.cpp -------------------------------------------------------------

// The pitch and volume effects: they only write channel c's tick plan and
// the portamento memories. p and s are the cell's values after sample
// matching; effect is the 12-bit effect word.
void PitchVolEffect(ConvState& st, int c, int16_t p, uint8_t s, uint16_t effect);

// --- convert.cpp -------------------------------------------------------------

// The song-structure and tempo effects (B, D, EEy, F); true when the effect
// word was one of them.
bool SongEffect(ConvState& st, uint16_t effect);
// Writes one delta time (PendingTicks, then reset) and counts its bytes.
void WriteDelta(ConvState& st);
