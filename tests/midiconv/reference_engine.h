// The straightforward conversion engine, kept as it was before the song was
// walked once for all tracks: every pass rereads the patterns through the
// module channel, interprets every cell and renders all 48 ticks of every
// row for every channel. The options that came later are written here
// their own plain way: player timing finds the rows' order before the
// passes, and a pass that bends walks the song twice, first writing
// nothing, to measure its bend range. Tests compare ConvertMOD with it
// byte for byte, and the benchmark measures both.
//
// Only the writing primitives, the note helpers (NoteValue, NoteLength,
// RestrictVol), the module's layout constants and the channel count and
// pattern layout of the song head come from the library:
// everything that walks the song lives here, so a change to the engine
// cannot change its reference too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "midiconv/midiconv.h"

namespace reference_engine {

constexpr int RowTicks = 48;  // MIDI ticks per module row (192 per quarter note)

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
  int16_t TempoType = 1;  // ConvertOptions::TempoType
  bool Player = false;    // ConvertTiming::Player
  bool FollowVolume = false;  // ConvertOptions::FollowVolume
  bool Finetune = false;      // ConvertOptions::Finetune

  // Per pass.
  uint16_t Pass = 0;                   // 0 = tempo track, n = sample n
  const SampleInfo* Sample = nullptr;  // none in pass 0
  uint8_t PassChan = 0;
  uint32_t TrackBytes = 0;    // bytes after the track's length field
  uint32_t PendingTicks = 0;  // ticks since the last event of the track
  uint16_t Speed = 6;         // module ticks per row
  uint16_t Bpm = 125;
  uint16_t ModuleBpm = 125;   // the last F from 32 on (player timing)
  // Player timing: the tempo the row's cells set, written after them, so
  // that a speed and a BPM of one row make one event (0 = none).
  uint32_t RowTempo = 0;
  int8_t BreakCount = 0;    // > 0 a pending break, < 0 rows still to skip
  uint32_t RowDelay = 0;    // extra ticks after the current row (EEy)
  int16_t PortaStep = 0;    // shared by the channels of a pass
  int16_t PortaTarget = 0;  // shared as well

  // The song's layout: cells per row, and FLT8's patterns of two halves.
  int Channels = ModChannels;
  bool Paired = false;
  uint32_t PatternsAt = 0;  // file offset of the first pattern
  const uint8_t* Pattern = nullptr;  // the bytes of the pattern being played
  int Row = 0;                       // the row being played

  // Per channel note state.
  int16_t LastPeriod[MostChannels] = {};
  uint8_t LastVol[MostChannels] = {};
  uint8_t CurVol[MostChannels] = {};  // the sounding note's volume after changes without a note
  uint32_t NoteLeft[MostChannels] = {};  // ticks still to sound; 0 = silent
  uint8_t LastSample[MostChannels] = {};
  // ConvertOptions::Bends, per pass: the bend range (0 = the track does not
  // bend), the channel's bend now, the most a pitch change asked (in
  // semitones), and whether this run of the pass only measures that (it
  // writes nothing).
  int BendRange = 0;
  int Bend = 8192;
  double MostBend = 0;
  bool Measuring = false;
  // Per channel: the period the note sounds at after its bends (0 = its
  // LastPeriod), the periods it bends to at the row's ticks (0 = none),
  // and the vibrato's speed, depth and place.
  int16_t Bent[MostChannels] = {};
  int16_t BendPlan[MostChannels][RowTicks] = {};
  int VibratoSpeed[MostChannels] = {}, VibratoDepth[MostChannels] = {};
  int VibratoPlace[MostChannels] = {};
  // FollowVolume: the row tick where a volume slide ends the note struck at
  // the row's start (0 = none).
  int SlideEnd[MostChannels] = {};
  // FollowVolume: a sample number alone swaps the sample at the pitch that
  // sounds in its channel, whichever sample's. A pass counts the cells it
  // interprets; SoundsAt holds, by cell count x 32 + sample, the period
  // each sample's note sounds at where such a number stands (found by
  // walks that write nothing, until they find the same), and a walk that
  // finds them anew fills Finding.
  uint32_t Cells = 0;
  std::map<uint64_t, int16_t> SoundsAt;
  std::map<uint64_t, int16_t>* Finding = nullptr;
  // The MIDI channel of each sample's track, and whether it is percussion.
  uint8_t ChanOf[MaxSamples + 1] = {};
  bool PercussionOf[MaxSamples + 1] = {};
  const SampleInfo* InfoOf[MaxSamples + 1] = {};
  // This cell swapped another sample into our sounding note, which takes
  // its volume before the effect.
  bool Swapped = false;

  TickEntry TickPlan[MostChannels][RowTicks];
};

// Forward declarations, in the order the engine's files had them.
inline void InterpretCell(ConvState& st, int c);
inline void RenderRow(ConvState& st);
inline void FinalNoteOffs(ConvState& st);
inline uint8_t PitchNote(int16_t period);
inline void PitchVolEffect(ConvState& st, int c, int16_t p, uint8_t s, uint16_t effect);
inline bool SongEffect(ConvState& st, uint16_t effect);
inline void WriteDelta(ConvState& st);

// --- effects ------------------------------------------------------------------

namespace {

// Slides and glides keep the period inside the table's three octaves.
constexpr int MinPeriod = 113;
constexpr int MaxPeriod = 856;

// The arithmetic of the period effects is signed 16-bit, wrap included.
int16_t Wrap16(int value) { return static_cast<int16_t>(value); }

struct Cell {
  ConvState& st;
  int c;
  int16_t p;
  uint8_t s;
  uint8_t param;
  uint8_t x;
  uint8_t y;

  TickEntry& Entry(int j) { return st.TickPlan[c][j]; }
  bool Sounding() const { return st.NoteLeft[c] != 0; }
  bool Percussion() const { return st.Sample && (st.Sample->MidiInstr & 0x80) != 0; }
  uint8_t Volume() const { return st.Sample ? st.Sample->Volume : 0; }
  // The tick of the row at which module tick t falls.
  int RowTick(int t) const { return t * RowTicks / st.Speed; }
  // The period the channel's note sounds at now.
  int16_t Now() const { return st.Bent[c] != 0 ? st.Bent[c] : st.LastPeriod[c]; }
  // Bends: this cell's pitch changes bend the note (struck here or sounding).
  bool Bending() const { return st.BendRange != 0 && !Percussion() && (p != 0 || Sounding()); }
  // A bend to `period` at tick j of the row; none to 0 or below.
  void BendAtTick(int j, int period) {
    if (period > 0) st.BendPlan[c][j] = static_cast<int16_t>(period);
  }
  void BendAt(int t, int period) { BendAtTick(RowTick(t), period); }
};

// Bends: the glide tick by tick toward the target by the step's size.
void GlideByTicks(Cell& cell) {
  ConvState& st = cell.st;
  cell.Entry(0).Period = 0;
  int period = cell.Now();
  const int step = std::abs(st.PortaStep);
  for (int t = 1; t < st.Speed; ++t) {
    if (period < st.PortaTarget)
      period = std::min({period + step, MaxPeriod, int(st.PortaTarget)});
    else
      period = std::max({period - step, MinPeriod, int(st.PortaTarget)});
    cell.BendAt(t, period);
  }
}

// Bends: vibrato, a half sine of 32 places swinging the period by depth /
// 128 over the ticks after the first, back at the row's last tick.
void Vibrato(Cell& cell, int speed, int depth) {
  static const int wave[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                               224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                               212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
  ConvState& st = cell.st;
  if (!cell.Bending()) return;
  const int c = cell.c;
  if (speed != 0) st.VibratoSpeed[c] = speed;
  if (depth != 0) st.VibratoDepth[c] = depth;
  if (cell.p != 0) st.VibratoPlace[c] = 0;
  const int base = cell.p != 0 ? cell.p : cell.Now();
  for (int t = 1; t < st.Speed; ++t) {
    const int place = st.VibratoPlace[c];
    const int offset = wave[(place / 4) % 32] * st.VibratoDepth[c] / 128;
    cell.BendAt(t, place >= 128 ? base - offset : base + offset);
    st.VibratoPlace[c] = (place + 4 * st.VibratoSpeed[c]) % 256;
  }
  cell.BendAtTick(RowTicks - 1, base);
}

// The tone portamento step: the note is struck again at the row's start
// with the pitch the glide reaches by the row's end, never past its target.
void Glide(Cell& cell) {
  ConvState& st = cell.st;
  int16_t last = cell.Now();
  int16_t move = Wrap16((st.Speed - 1) * st.PortaStep);
  int16_t q;
  if (last < st.PortaTarget) {
    q = Wrap16(last + move);
    if (q > MaxPeriod) q = MaxPeriod;
    if (q > st.PortaTarget) q = st.PortaTarget;
  } else {
    q = Wrap16(last - move);
    if (q < MinPeriod) q = MinPeriod;
    if (q < st.PortaTarget) q = st.PortaTarget;
  }
  cell.Entry(0).Period = q;
}

bool PortamentoSkipped(const Cell& cell) {
  const ConvState& st = cell.st;
  return (cell.p == 0 && st.PortaTarget == 0) || cell.Now() == cell.p || cell.Percussion();
}

void Arpeggio(Cell& cell) {
  ConvState& st = cell.st;
  if (st.Pass == 0 || cell.param == 0 || cell.Percussion()) return;
  int base;
  uint16_t vol;
  int16_t again;
  if (cell.p != 0) {
    base = NoteValue(static_cast<uint16_t>(cell.p));
    vol = cell.Volume();
    again = cell.p;
  } else {
    if (!cell.Sounding()) return;
    base = NoteValue(static_cast<uint16_t>(cell.Now()));
    vol = st.CurVol[cell.c];
    again = cell.Now();
  }
  if (cell.x != 0) cell.Entry(16) = {static_cast<int16_t>(-(base + cell.x)), vol};
  if (cell.y != 0) cell.Entry(32) = {static_cast<int16_t>(-(base + cell.y)), vol};
  cell.Entry(47) = {again, vol};
}

// 1xx slides up (the period falls), 2xx down; once per row.
void Slide(Cell& cell, bool up) {
  ConvState& st = cell.st;
  if (cell.param == 0 || cell.Percussion()) return;
  st.PortaStep = up ? -int16_t(cell.param) : int16_t(cell.param);
  if (cell.Bending()) {
    int bent = cell.p != 0 ? cell.p : cell.Now();
    for (int t = 1; t < st.Speed; ++t) {
      bent = std::clamp(bent + st.PortaStep, MinPeriod, MaxPeriod);
      cell.BendAt(t, bent);
    }
    return;
  }
  TickEntry& start = cell.Entry(0);
  int period;
  if (cell.p != 0) {
    period = cell.p + st.PortaStep;
  } else {
    if (!cell.Sounding()) return;
    period = cell.Now() + st.PortaStep;
    start.Vol = st.CurVol[cell.c];
  }
  start.Period = static_cast<int16_t>(std::clamp(period, MinPeriod, MaxPeriod));
}

void TonePortamento(Cell& cell) {
  ConvState& st = cell.st;
  // Skipped, entry 0 keeps the cell's note, so a repeated note strikes again.
  if (PortamentoSkipped(cell)) return;
  if (cell.param != 0)
    st.PortaStep = cell.param;
  else
    st.PortaStep = static_cast<int16_t>(std::abs(st.PortaStep));
  if (cell.p != 0) st.PortaTarget = cell.p;
  if (cell.Bending() && cell.Sounding())
    GlideByTicks(cell);
  else
    Glide(cell);
  cell.Entry(0).Vol = st.CurVol[cell.c];
}

// The volume slide of 5, 6 and A, applied over the row's ticks at once.
void VolumeSlide(Cell& cell) {
  ConvState& st = cell.st;
  int v = cell.p == 0 ? st.CurVol[cell.c] : cell.Volume();
  // FollowVolume: a note struck here whose slide reaches 0 within the row
  // starts at its own volume and ends at the tick where it reaches 0.
  if (st.FollowVolume && cell.p != 0 && v > 0) {
    for (int t = 1; t < st.Speed; ++t)
      if (v + t * (cell.x - cell.y) <= 0) {
        cell.Entry(0).Vol = static_cast<uint16_t>(std::min(v, 127));
        st.SlideEnd[cell.c] = cell.RowTick(t);
        return;
      }
  }
  v += (st.Speed - 1) * cell.x;
  v -= (st.Speed - 1) * cell.y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

void PortamentoVolumeSlide(Cell& cell) {
  ConvState& st = cell.st;
  if (PortamentoSkipped(cell)) {
    // The glide goes on with its memory only; a repeated or percussion note
    // is dropped rather than struck again.
    cell.Entry(0).Period = 0;
  } else {
    if (cell.p != 0) st.PortaTarget = cell.p;
    if (cell.Bending() && cell.Sounding())
      GlideByTicks(cell);
    else
      Glide(cell);
  }
  cell.p = 0;
  VolumeSlide(cell);
}

// 9xx: the offset cannot be shown in MIDI; a sounding note starts again.
void SampleOffset(Cell& cell) {
  ConvState& st = cell.st;
  TickEntry& start = cell.Entry(0);
  if ((start.Period != 0 && cell.s != 0) || !cell.Sounding()) return;
  start.Period = cell.Now();
  start.Vol = st.CurVol[cell.c];
}

// E1y adds to the period (lower pitch), E2y subtracts: the reverse of 1 and 2.
void FineSlide(Cell& cell, int sign) {
  ConvState& st = cell.st;
  if (cell.y == 0 || cell.Percussion()) return;
  if (cell.p == 0 && cell.Sounding() && cell.Bending()) {
    cell.BendAtTick(0, Wrap16(cell.Now() + sign * cell.y));
    return;
  }
  TickEntry& start = cell.Entry(0);
  if (cell.p != 0) {
    start.Period = Wrap16(cell.p + sign * cell.y);
  } else {
    if (!cell.Sounding()) return;
    start.Period = Wrap16(cell.Now() + sign * cell.y);
    start.Vol = st.CurVol[cell.c];
  }
}

void Retrigger(Cell& cell) {
  ConvState& st = cell.st;
  if ((cell.p == 0 && !cell.Sounding()) || cell.y == 0 || st.Speed / cell.y == 0) return;
  TickEntry& start = cell.Entry(0);
  if (cell.p == 0) {
    start.Period = cell.Now();
    start.Vol = st.CurVol[cell.c];
  }
  for (int m = 1;; ++m) {
    int j = cell.RowTick(m * cell.y);
    if (j >= RowTicks) break;
    cell.Entry(j) = start;
  }
}

void FineVolume(Cell& cell, int sign) {
  int v = (cell.st.FollowVolume && cell.p == 0 ? cell.st.CurVol[cell.c] : cell.Volume()) +
          sign * cell.y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

// ECy strikes the note again at volume 0 at the cut's tick; what velocity
// that gives is the volume-shift formula's business.
void NoteCut(Cell& cell) {
  int j = cell.RowTick(cell.y);
  if ((cell.p == 0 && !cell.Sounding()) || j > RowTicks - 1) return;
  cell.Entry(j) = {cell.p != 0 ? cell.p : cell.Now(), 0};
}

void NoteDelay(Cell& cell) {
  if (cell.p == 0 || cell.y == 0) return;
  int j = cell.RowTick(cell.y);
  TickEntry& start = cell.Entry(0);
  start.Period = 0;
  if (j <= RowTicks - 1) cell.Entry(j) = {cell.p, start.Vol};
}

void Extended(Cell& cell) {
  switch (cell.x) {
    case 0x1:
      FineSlide(cell, +1);
      break;
    case 0x2:
      FineSlide(cell, -1);
      break;
    case 0x9:
      Retrigger(cell);
      break;
    case 0xA:
      FineVolume(cell, +1);
      break;
    case 0xB:
      FineVolume(cell, -1);
      break;
    case 0xC:
      NoteCut(cell);
      break;
    case 0xD:
      NoteDelay(cell);
      break;
    default:
      break;  // E0, E3 to E8, EF: nothing to show in MIDI
  }
}

// ConvertOptions::FollowVolume: after a volume effect, a sounding note
// that nothing strikes at the row's start takes the volume of its first
// plan entry: 0 ends it there; a rise of 3 dB or more since its strike, or
// such a fall on a melodic program that sustains, strikes it again.
void FollowVolume(Cell& cell, uint16_t effect) {
  ConvState& st = cell.st;
  const uint8_t command = static_cast<uint8_t>(effect >> 8);
  const bool volume = command == 0x5 || command == 0x6 || command == 0xA || command == 0xC ||
                      (command == 0xE && (cell.x == 0xA || cell.x == 0xB));
  TickEntry& start = cell.Entry(0);
  if (!st.FollowVolume || !(volume || st.Swapped) || start.Period != 0 || !cell.Sounding()) return;
  const int v = std::min<int>(start.Vol, 255);
  const double was = st.LastVol[cell.c];
  st.CurVol[cell.c] = static_cast<uint8_t>(v);
  if (v == 0) {
    st.NoteLeft[cell.c] = 1;  // its last tick is the row's first
    return;
  }
  const double ratio = was == 0 ? 2.0 : v / was;  // a silent strike's note always rises
  const bool sustains = !ProgramDecays(st.Sample->MidiInstr);
  if (!cell.Percussion() && (ratio >= std::sqrt(2.0) || (sustains && ratio <= std::sqrt(0.5))))
    start.Period = cell.Now();
}

}  // namespace

inline void PitchVolEffect(ConvState& st, int c, int16_t p, uint8_t s, uint16_t effect) {
  uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  Cell cell{
      st, c, p, s, param, static_cast<uint8_t>(param >> 4), static_cast<uint8_t>(param & 0x0F)};
  switch (effect >> 8) {
    case 0x0:
      Arpeggio(cell);
      break;
    case 0x1:
      Slide(cell, true);
      break;
    case 0x2:
      Slide(cell, false);
      break;
    case 0x3:
      TonePortamento(cell);
      break;
    case 0x4:
      Vibrato(cell, cell.x, cell.y);
      break;
    case 0x5:
      PortamentoVolumeSlide(cell);
      break;
    case 0x6:
      Vibrato(cell, 0, 0);
      VolumeSlide(cell);
      break;
    case 0xA:
      VolumeSlide(cell);
      break;
    case 0x9:
      SampleOffset(cell);
      break;
    case 0xC:
      cell.Entry(0).Vol = param;
      break;
    case 0xE:
      Extended(cell);
      break;
    default:
      break;  // 7 tremolo, 8: nothing to show in MIDI
  }
  FollowVolume(cell, effect);
}

// --- notes --------------------------------------------------------------------

namespace {

bool IsPercussion(const SampleInfo& info) { return (info.MidiInstr & 0x80) != 0; }

// A pass that measures its bends writes nothing.
void Out(ConvState& st, uint8_t byte) {
  if (!st.Measuring) OutByte(*st.Mid, byte);
}

// Data bytes hold 7 bits: a transposed key beyond them moves by whole
// octaves until it fits, so it keeps its pitch class.
uint8_t FoldKey(int key) {
  while (key < 0) key += 12;
  while (key > 127) key -= 12;
  return static_cast<uint8_t>(key);
}

// ConvertOptions::Finetune: the key nearest the period's pitch moved by
// the finetune's eighths of a semitone. A period of the table is exactly
// its note; any other lies off its nearest note by as much as its pitch
// does, half a semitone at most.
int FinetunedKey(int16_t period, int8_t finetune) {
  const int note = PitchNote(period);
  if (finetune == 0) return note;
  double off = 0;
  if (period > 0 && std::find(std::begin(PeriodTable), std::end(PeriodTable), period) ==
                        std::end(PeriodTable))
    off = std::clamp(60 + 12 * std::log2(428.0 / period) - note, -0.5, 0.5);
  return note + static_cast<int>(std::lround(off + finetune / 8.0));
}

// The key of a note of `period` before the transpositions.
int KeyOf(const ConvState& st, int16_t period) {
  return st.Finetune ? FinetunedKey(period, st.Sample->Finetune) : PitchNote(period);
}

// Bends: how far a note of `period` sounds from key `key`, in semitones:
// its pitch (a period of the table exactly its note, any other off its
// nearest note by half a semitone at most) and the finetune.
double OffKey(const ConvState& st, int16_t period, int key) {
  double pitch = PitchNote(period);
  if (period > 0 && std::find(std::begin(PeriodTable), std::end(PeriodTable), period) ==
                        std::end(PeriodTable))
    pitch += std::clamp(60 + 12 * std::log2(428.0 / period) - pitch, -0.5, 0.5);
  return pitch + (st.Finetune ? st.Sample->Finetune / 8.0 : 0) - key;
}

// Bends: the channel bent `semitones` from the key, unless it is already.
void WriteBend(ConvState& st, double semitones) {
  const long value =
      std::clamp(8192 + std::lround(semitones * 8192 / st.BendRange), 0L, 16383L);
  if (value == st.Bend) return;
  st.Bend = static_cast<int>(value);
  WriteDelta(st);
  Out(st, static_cast<uint8_t>(0xE0 + st.PassChan));
  Out(st, static_cast<uint8_t>(value & 0x7F));
  Out(st, static_cast<uint8_t>(value >> 7));
  st.TrackBytes += 3;
}

// The note-on or note-off of channel c's last struck note, with its chord
// members. Key and velocity follow only from LastPeriod, LastVol and the
// sample's settings, which no strike changes before the note's note-off:
// so each note-off repeats its note-on's keys and velocity.
void NoteEvents(ConvState& st, int c, uint8_t statusBase) {
  const SampleInfo& info = *st.Sample;
  uint8_t status = static_cast<uint8_t>(statusBase + st.PassChan);

  uint8_t keys[3];
  if (IsPercussion(info)) {
    keys[0] = keys[1] = keys[2] = info.MidiInstr & 0x7F;
  } else {
    int pitch = KeyOf(st, st.LastPeriod[c]);
    for (int j = 0; j < 3; ++j)
      keys[j] = FoldKey(pitch + static_cast<int8_t>(info.Transpose[j] & 0xFF));
  }

  // In 32 bits, so that a set volume above 127 gives a loud note instead of
  // a 16-bit wrap; a divide of 0 from a hand-edited file acts as 1.
  int divide = info.VolShift[2] == 0 ? 1 : info.VolShift[2];
  int velocity = RestrictVol((int(st.LastVol[c]) + info.VolShift[0]) * info.VolShift[1] / divide);

  WriteDelta(st);
  Out(st, status);
  Out(st, keys[0]);
  Out(st, static_cast<uint8_t>(velocity));
  st.TrackBytes += 3;
  int members = info.Transpose[1] == 0 ? 1 : (info.Transpose[2] == 0 ? 2 : 3);
  for (int j = 1; j < members; ++j) {
    Out(st, 0x00);
    Out(st, status);
    Out(st, keys[j]);
    Out(st, static_cast<uint8_t>(velocity));
    st.TrackBytes += 4;
  }
}

void NoteOff(ConvState& st, int c) {
  NoteEvents(st, c, 0x80);
  st.NoteLeft[c] = 0;
}

// Channel c strikes a note of `period` at volume `vol`, ending its last.
void Strike(ConvState& st, int c, int16_t period, uint16_t vol) {
  const SampleInfo& info = *st.Sample;
  if (st.NoteLeft[c] != 0) NoteOff(st, c);
  st.LastPeriod[c] = period;
  st.Bent[c] = 0;
  st.LastVol[c] = static_cast<uint8_t>(vol & 0xFF);
  st.CurVol[c] = st.LastVol[c];
  if (st.BendRange != 0) WriteBend(st, OffKey(st, period, KeyOf(st, period)));
  NoteEvents(st, c, 0x90);
  // A sample too short to last one tick still gets its note-off, on the
  // next tick; a looped one that the conversion lets sound has none.
  uint32_t length = NoteLength(PitchNote(st.LastPeriod[c]), info.Length, st.Bpm);
  if (st.FollowVolume && info.Length == 0xFFFF) length = SustainTicks;
  st.NoteLeft[c] = length == 0 ? 1 : length;
}

// Bends: channel c's sounding note to `period`. Alone on the channel it
// bends there, or beyond the range strikes a note; with other notes
// sounding it strikes one where the nearest key changes.
void BendTo(ConvState& st, int c, int16_t period) {
  st.Bent[c] = period;
  const int key = KeyOf(st, st.LastPeriod[c]);
  const double off = OffKey(st, period, key);
  bool alone = true;
  for (int o = 0; o < st.Channels; ++o) alone = alone && (o == c || st.NoteLeft[o] == 0);
  if (alone) {
    st.MostBend = std::max(st.MostBend, std::min(std::abs(off), 24.0));
    if (std::abs(off) <= st.BendRange) return WriteBend(st, off);
  } else if (KeyOf(st, period) == key) {
    return;
  }
  Strike(st, c, period, st.CurVol[c]);
}

}  // namespace

inline uint8_t PitchNote(int16_t period) {
  if (period < 0) return static_cast<uint8_t>(-int(period));
  return NoteValue(static_cast<uint16_t>(period));
}

inline void InterpretCell(ConvState& st, int c) {
  TickEntry& start = st.TickPlan[c][0];
  start.Vol = st.Sample ? st.Sample->Volume : 0;

  // A FLT8 pattern's row: that of its first 4-channel half, then its second's.
  const int perHalf = st.Paired ? st.Channels / 2 : st.Channels;
  const uint8_t* cell = st.Pattern + size_t(c / perHalf) * PatternRows * perHalf * CellBytes +
                        (size_t(st.Row) * perHalf + c % perHalf) * CellBytes;
  uint8_t b0 = cell[0], b1 = cell[1], b2 = cell[2], b3 = cell[3];
  uint8_t s = static_cast<uint8_t>((b0 & 0xF0) + (b2 >> 4));
  int16_t p = static_cast<int16_t>(((b0 & 0x0F) << 8) + b1);
  uint16_t effect = static_cast<uint16_t>(((b2 & 0x0F) << 8) + b3);
  if (st.Pass == 0) p = 0;  // the tempo track strikes no notes

  // Any note or sample number in the channel, whoever's, ends our note;
  // but a bending note glides on to a note of its own sample with 3 or 5.
  const uint8_t n0 = static_cast<uint8_t>(st.Pass);
  const uint64_t cellKey = uint64_t(st.Cells++) * 32;
  const bool ownSounds = st.NoteLeft[c] != 0;
  if (st.Finding && s != 0 && p == 0 && ownSounds) {
    const int16_t now = st.Bent[c] != 0 ? st.Bent[c] : st.LastPeriod[c];
    if (now != 0) (*st.Finding)[cellKey + n0] = now;
  }
  const bool ownCell = s != 0 ? s == n0 : st.LastSample[c] == n0;
  const bool glidesOn = st.BendRange != 0 && p != 0 && ownCell &&
                        ((effect >> 8) == 0x3 || (effect >> 8) == 0x5);
  // FollowVolume: a number alone of a sample whose note does not sound
  // here swaps from the lowest-numbered sample whose note does: that note
  // sounds on when it is melodic and on the new sample's MIDI channel.
  int swapFrom = 0;
  int16_t swapPeriod = 0;
  if (st.FollowVolume && s != 0 && p == 0 && s < 32 && st.SoundsAt.count(cellKey + s) == 0)
    for (int m = 1; m < 32 && swapFrom == 0; ++m) {
      const auto found = st.SoundsAt.find(cellKey + m);
      if (found != st.SoundsAt.end()) {
        swapFrom = m;
        swapPeriod = found->second;
      }
    }
  const bool soundsOn = swapFrom != 0 && st.ChanOf[s] != 0xFF && !st.PercussionOf[swapFrom] &&
                        st.ChanOf[swapFrom] == st.ChanOf[s];
  if ((p != 0 || s != 0) && st.NoteLeft[c] != 0 && !glidesOn && !(soundsOn && swapFrom == n0))
    NoteOff(st, c);

  uint8_t n = static_cast<uint8_t>(st.Pass);
  if (p == 0 && s == n) {
    // The sample number alone strikes the channel's last note again, or
    // (FollowVolume) swaps in as above.
    p = soundsOn ? 0 : swapFrom != 0 ? swapPeriod : st.LastPeriod[c];
  } else if (s == 0) {
    if (st.LastSample[c] == n)
      s = n;
    else
      p = 0;
  } else {
    if (s != n) p = 0;
    st.LastSample[c] = s;
  }
  start.Period = p;

  st.Swapped = soundsOn && swapFrom == n0 && st.NoteLeft[c] != 0;
  if (st.Swapped) {
    // Our note takes the volume at which our volume shift strikes as loud
    // as the swapped-in sample at its own volume and shift.
    const SampleInfo& in = *st.InfoOf[s];
    const int velocity = RestrictVol((int(in.Volume) + in.VolShift[0]) * in.VolShift[1] /
                                     (in.VolShift[2] == 0 ? 1 : in.VolShift[2]));
    const SampleInfo& own = *st.Sample;
    int volume = in.Volume;
    if (own.VolShift[1] > 0)
      volume = std::clamp(velocity * (own.VolShift[2] == 0 ? 1 : own.VolShift[2]) / own.VolShift[1] -
                              own.VolShift[0],
                          0, 255);
    st.CurVol[c] = start.Vol = static_cast<uint8_t>(volume);
  }
  if (!SongEffect(st, effect))
    PitchVolEffect(st, c, p, s, effect);
  else if (st.Swapped)
    PitchVolEffect(st, c, p, s, 0);
  st.Swapped = false;
}

inline void RenderRow(ConvState& st) {
  if (st.Pass == 0) {
    st.PendingTicks += RowTicks;
    return;
  }
  for (int k = 0; k < RowTicks; ++k) {
    for (int c = 0; c < st.Channels; ++c) {
      TickEntry& e = st.TickPlan[c][k];
      const int16_t bend = st.BendPlan[c][k];
      st.BendPlan[c][k] = 0;
      if (e.Period != 0) {
        Strike(st, c, e.Period, e.Vol);
        e.Period = 0;
        if (k == 0 && st.SlideEnd[c] != 0)
          st.NoteLeft[c] = std::min<uint32_t>(st.NoteLeft[c], st.SlideEnd[c]);
        continue;  // a note struck bends no more at its tick
      }
      if (st.NoteLeft[c] == 1) {
        NoteOff(st, c);
      } else if (st.NoteLeft[c] > 1) {
        --st.NoteLeft[c];
      }
      if (bend != 0 && st.NoteLeft[c] != 0) BendTo(st, c, bend);
    }
    ++st.PendingTicks;
  }
  for (int& end : st.SlideEnd) end = 0;
}

inline void FinalNoteOffs(ConvState& st) {
  if (!st.Sample) return;
  for (int c = 0; c < st.Channels; ++c)
    if (st.NoteLeft[c] != 0) NoteOff(st, c);
}

// --- song walk ----------------------------------------------------------------

namespace {

void WriteTempo(ConvState& st, uint32_t microsPerQuarter) {
  WriteDelta(st);
  Out(st, 0xFF);
  Out(st, 0x51);
  Out(st, 0x03);
  Out(st, static_cast<uint8_t>(microsPerQuarter >> 16));
  Out(st, static_cast<uint8_t>(microsPerQuarter >> 8));
  Out(st, static_cast<uint8_t>(microsPerQuarter));
  st.TrackBytes += 6;
  st.TempoWritten = true;
}

// Player timing: a row of `speed` ticks of 2.5 / bpm seconds.
uint32_t PlayerMicros(uint32_t speed, uint32_t bpm) { return (10000000u * speed + bpm / 2) / bpm; }

// Fxx. Speeds below 32 are ticks per row; with the older tempo type they
// also stand for a row of that many 20 ms ticks. From 32 up it is the tempo.
// Players ignore F00; the program's own timing takes it for F01.
void SetSpeedOrTempo(ConvState& st, uint8_t param) {
  uint16_t v = param == 0 ? 1 : param;
  if (st.Player) {
    if (param == 0) return;
    if (v < 32)
      st.Speed = v;
    else
      st.ModuleBpm = v;
    st.Bpm = static_cast<uint16_t>((6u * st.ModuleBpm + st.Speed / 2u) / st.Speed);
    st.RowTempo = PlayerMicros(st.Speed, st.ModuleBpm);
    return;
  }
  bool tempoChanged = false;
  uint32_t micros = 0;
  if (v < 32) {
    st.Speed = v;
    if (st.TempoType == 1) {
      st.Bpm = static_cast<uint16_t>(750 / v);
      micros = 80000u * v;
      tempoChanged = true;
    }
  } else {
    st.Bpm = v;
    micros = 60000000u / v;
    tempoChanged = true;
  }
  // A speed change alone computes no tempo, so it writes none.
  if (tempoChanged && st.Pass == 0) WriteTempo(st, micros);
}

void WriteTrackName(ConvState& st, const char* name) {
  size_t length = strnlen(name, SampleNameChars);
  Out(st, 0x00);
  Out(st, 0xFF);
  Out(st, 0x03);
  Out(st, static_cast<uint8_t>(length));
  for (size_t i = 0; i < length; ++i) Out(st, static_cast<uint8_t>(name[i]));
}

struct ProgramChange {
  uint8_t Chan;
  uint8_t Program;
};

// Percussion samples select program 126 on their channel.
uint8_t ProgramOf(const SampleInfo& info) { return (info.MidiInstr & 0x80) ? 126 : info.MidiInstr; }

// The program change that opens the track of sample slot `slot`. A slot
// without data shares a channel with a real instrument (or has none, 255),
// and all tracks' program changes lie at time 0: its own program (0 after
// the channel allocation) would replace that instrument for the whole song.
// So an empty slot repeats the program of the channel's owner instead; one
// without a channel takes the first sample in use, whose channel empty
// slots join anyway.
ProgramChange TrackProgram(const SampleTable& samples, uint8_t numSamples, int slot) {
  const SampleInfo& info = samples.Info[slot];
  if (info.Length != 0) {
    // A channel outside 0..15 would turn the status byte into a data byte.
    return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
  }
  const SampleInfo* first = nullptr;
  for (int i = 0; i < numSamples; ++i) {
    const SampleInfo& other = samples.Info[i];
    if (other.Length == 0 || other.MidiChan > 15) continue;
    if (!first) first = &other;
    if (other.MidiChan == info.MidiChan) return {other.MidiChan, ProgramOf(other)};
  }
  if (first) return {first->MidiChan, ProgramOf(*first)};
  return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
}

void ResetPass(ConvState& st) {
  for (int c = 0; c < MostChannels; ++c) {
    st.LastSample[c] = 0;
    st.LastPeriod[c] = 0;
    st.LastVol[c] = 0;
    st.CurVol[c] = 0;
    st.NoteLeft[c] = 0;
    for (TickEntry& e : st.TickPlan[c]) e.Period = 0;
    st.Bent[c] = 0;
    for (int16_t& b : st.BendPlan[c]) b = 0;
    st.VibratoSpeed[c] = st.VibratoDepth[c] = st.VibratoPlace[c] = 0;
  }
  st.Bend = 8192;
  st.Cells = 0;
  st.MostBend = 0;
  st.Bpm = 125;
  st.ModuleBpm = 125;
  st.Speed = 6;
  // A player starts at speed 6 and 125 BPM, which the tempo track says.
  st.RowTempo = st.Player ? PlayerMicros(6, 125) : 0;
  st.PortaStep = 0;
  st.PortaTarget = 0;
  st.BreakCount = 0;
}

// The bytes of pattern `number` (an order entry's, FLT8's counted in halves).
// The bytes of the pattern of order entry `number` (FLT8's count 4-channel
// halves, two to a pattern), read beside the channel: bytes past the end of
// the file are 0.
std::vector<uint8_t> ReadPattern(ConvState& st, uint32_t number, const FilePlace& /*patterns*/) {
  const uint32_t patternBytes = PatternRows * CellBytes * uint32_t(st.Channels);
  std::vector<uint8_t> pattern(patternBytes);
  ReadAt(*st.Mod, st.PatternsAt + (st.Paired ? number / 2u : number) * patternBytes, pattern.data(),
         pattern.size());
  return pattern;
}

// Player timing: the rows the song plays, in the order players play them
// (ProTracker's), as (position, row). E60 marks a channel's loop row (kept
// from one pattern to the next), E6y loops back to it y times; a row
// whose loop goes back (the last channel's that does) goes nowhere else.
// B goes to its position from row 0, D to the next one from its row (0
// for digits above 63), B then D to B's position from D's row. Past the
// last position the song starts over. It ends at the first row it comes
// to again with the same loop counts, or after MostPlayedRows rows.
std::vector<std::pair<int, int>> PlayersRows(ConvState& st, const uint8_t* orders, int songLength,
                                             const FilePlace& patterns) {
  std::vector<std::pair<int, int>> rows;
  std::vector<int> loopRow(size_t(st.Channels), 0), loopCount(size_t(st.Channels), 0);
  std::set<std::pair<std::pair<int, int>, std::vector<int>>> seen;
  const int perHalf = st.Paired ? st.Channels / 2 : st.Channels;
  int position = 0, row = 0, loaded = -1;
  std::vector<uint8_t> pattern;
  while (songLength > 0 && rows.size() < MostPlayedRows) {
    if (position >= songLength) position = 0;
    if (!seen.insert({{position, row}, loopCount}).second) break;
    rows.push_back({position, row});
    if (position != loaded) {
      pattern = ReadPattern(st, orders[position], patterns);
      loaded = position;
    }
    int jump = -1, breakRow = -1, loop = -1;
    for (int c = 0; c < st.Channels; ++c) {
      const uint8_t* cell = pattern.data() +
                            size_t(c / perHalf) * PatternRows * perHalf * CellBytes +
                            (size_t(row) * perHalf + c % perHalf) * CellBytes;
      const int command = cell[2] & 0x0F, x = cell[3] >> 4, y = cell[3] & 0x0F;
      if (command == 0xB) {
        jump = cell[3];
        breakRow = 0;
      } else if (command == 0xD) {
        breakRow = 10 * x + y <= 63 ? 10 * x + y : 0;
      } else if (command == 0xE && x == 6) {
        if (y == 0) {
          loopRow[c] = row;
        } else if (loopCount[c] == 0) {
          loopCount[c] = y;
          loop = loopRow[c];
        } else {
          --loopCount[c];
          if (loopCount[c] > 0) loop = loopRow[c];
        }
      }
    }
    if (loop >= 0) {
      row = loop;
    } else if (jump >= 0 || breakRow >= 0) {
      position = jump >= 0 ? jump : position + 1;
      row = breakRow;
    } else {
      ++row;
      if (row == PatternRows) {
        ++position;
        row = 0;
      }
    }
  }
  return rows;
}

// Plays the rows of `rows` (PlayersRows) one by one.
void WalkSongAsPlayers(ConvState& st, const uint8_t* orders,
                       const std::vector<std::pair<int, int>>& rows, const FilePlace& patterns) {
  std::vector<uint8_t> pattern;
  int loaded = -1;
  for (const auto& [position, row] : rows) {
    if (position != loaded) {
      pattern = ReadPattern(st, orders[position], patterns);
      loaded = position;
    }
    st.Pattern = pattern.data();
    st.Row = row;
    st.RowDelay = 0;
    for (int c = 0; c < st.Channels; ++c) InterpretCell(st, c);
    if (st.RowTempo != 0 && st.Pass == 0) WriteTempo(st, st.RowTempo);
    st.RowTempo = 0;
    RenderRow(st);
    st.PendingTicks += st.RowDelay;
    st.BreakCount = 0;  // the order of the rows has the breaks already
  }
}

void WalkSong(ConvState& st, const uint8_t* orders, int songLength, const FilePlace& patterns) {
  for (int p = 0; p < songLength; ++p) {
    const std::vector<uint8_t> pattern = ReadPattern(st, orders[p], patterns);
    st.Pattern = pattern.data();
    uint16_t rowsLeft = PatternRows;
    while (rowsLeft != 0) {
      --rowsLeft;
      st.Row = PatternRows - 1 - rowsLeft;
      st.RowDelay = 0;
      // Rows skipped at the start of a pattern after a break take no
      // time, as in a tracker: D05 starts playing at row 5 at once.
      if (st.BreakCount == 0) {
        for (int c = 0; c < st.Channels; ++c) InterpretCell(st, c);
        if (st.RowTempo != 0 && st.Pass == 0) WriteTempo(st, st.RowTempo);
        st.RowTempo = 0;
        RenderRow(st);
        st.PendingTicks += st.RowDelay;
      }
      if (st.BreakCount < 0) {
        ++st.BreakCount;
      } else if (st.BreakCount > 0) {
        st.BreakCount = static_cast<int8_t>(1 - st.BreakCount);
        rowsLeft = 0;
      }
    }
  }
}

}  // namespace

inline void WriteDelta(ConvState& st) {
  if (!st.Measuring) st.TrackBytes += static_cast<uint32_t>(WriteVLQ(*st.Mid, st.PendingTicks));
  st.PendingTicks = 0;
}

inline bool SongEffect(ConvState& st, uint16_t effect) {
  uint8_t command = static_cast<uint8_t>(effect >> 8);
  uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  uint8_t x = param >> 4;
  uint8_t y = param & 0x0F;
  switch (command) {
    case 0xB:
      st.BreakCount = 1;
      return true;
    case 0xD: {
      // Digits above 9 could ask for a target past what the signed 8-bit
      // count holds; such a break skips 126 rows, the most it can.
      int target = 10 * x + y + 1;
      st.BreakCount = static_cast<int8_t>(std::min(target, 127));
      return true;
    }
    case 0xE:
      if (x != 0xE) return false;
      st.RowDelay = uint32_t(y) * RowTicks;
      return true;
    case 0xF:
      SetSpeedOrTempo(st, param);
      return true;
    default:
      return false;
  }
}

// Reads the song head through the module channel, which must stand at the
// song-length byte, as it always did: of `head` only the channel count and
// the layout of the patterns are taken, and the tests compare what
// ConvertMOD makes of the head with what this reads.
inline int ConvertMODReference(BufFile& mod, BufFile& mid, const char* songName,
                               const SampleTable& samples, const SongHead& head,
                               const ConvertOptions& options, PassCallback onPass = nullptr,
                               void* context = nullptr) {
  ConvState st;
  st.TempoType = options.TempoType;
  st.Player = options.Timing == ConvertTiming::Player;
  st.FollowVolume = options.FollowVolume;
  st.Finetune = options.Finetune;
  st.Channels = std::clamp<int>(head.Channels, 1, MostChannels);
  st.Paired = head.PairedPatterns;
  // The stream's error indicator tells at the end whether this conversion
  // lost bytes; one from an earlier run must not count.
  if (mid.Handle) std::clearerr(mid.Handle.get());
  st.Mod = &mod;
  st.Mid = &mid;
  st.TempoWritten = false;
  FilePlace startPlace = FPos(mod);

  // A song length above 128 lies outside the format; the order table has
  // only 128 entries, so that is how many positions such a song plays.
  int songLength = std::min<int>(InByte(mod), OrderEntries);
  InByte(mod);  // restart position, unused
  uint8_t orders[OrderEntries];
  for (uint8_t& o : orders) o = InByte(mod);
  if (samples.NumSamples > UntaggedSamples) Inskipp(mod, TagBytes);
  // The patterns follow: behind the sample headers, the song head and the tag.
  st.PatternsAt = HeadersOffset + SampleHeaderBytes * samples.NumSamples + SongHeadBytes +
                  (samples.NumSamples > UntaggedSamples ? TagBytes : 0);
  uint8_t numSamples = std::min<uint8_t>(samples.NumSamples, MaxSamples);
  WriteHeader(mid, numSamples);
  FilePlace patternPlace = FPos(mod);
  std::vector<std::pair<int, int>> playersRows;
  if (st.Player) playersRows = PlayersRows(st, orders, songLength, patternPlace);

  const auto walk = [&] {
    ResetPass(st);
    if (st.Player)
      WalkSongAsPlayers(st, orders, playersRows, patternPlace);
    else
      WalkSong(st, orders, songLength, patternPlace);
    // A song of no rows still has the start's tempo.
    if (st.RowTempo != 0 && st.Pass == 0) WriteTempo(st, st.RowTempo);
    FinalNoteOffs(st);
  };

  // Bends: a melodic sample alone on its MIDI channel bends, with the
  // range its bends need, which a walk at the widest range measures.
  // Returns whether pass `pass` bends.
  const auto measureBends = [&](uint16_t pass) {
    const SampleInfo& info = samples.Info[pass - 1];
    const uint8_t chan = TrackProgram(samples, numSamples, pass - 1).Chan;
    st.BendRange = 0;
    bool shared = false;
    for (int o = 0; o < numSamples; ++o)
      shared = shared || (o != pass - 1 && samples.Info[o].Length != 0 &&
                          TrackProgram(samples, numSamples, o).Chan == chan);
    if (!options.Bends || info.Length == 0 || IsPercussion(info) || shared) return false;
    const uint32_t bytes = st.TrackBytes;
    st.BendRange = 24;
    st.Measuring = true;
    walk();
    st.Measuring = false;
    st.TrackBytes = bytes;
    st.BendRange = std::clamp(static_cast<int>(std::ceil(st.MostBend)), 2, 24);
    return true;
  };
  for (int i = 0; i <= MaxSamples; ++i) st.ChanOf[i] = 0xFF;
  for (int i = 0; i < numSamples; ++i) {
    if (samples.Info[i].Length == 0) continue;
    st.ChanOf[i + 1] = TrackProgram(samples, numSamples, i).Chan;
    st.PercussionOf[i + 1] = IsPercussion(samples.Info[i]);
    st.InfoOf[i + 1] = &samples.Info[i];
  }
  // FollowVolume: where each sample's notes sound at the cells of sample
  // numbers alone; a swap found makes notes that later swaps may find, so
  // the walks go on until they find what the last found.
  while (st.FollowVolume) {
    std::map<uint64_t, int16_t> found;
    for (uint16_t pass = 1; pass <= numSamples; ++pass) {
      if (samples.Info[pass - 1].Length == 0) continue;
      st.Pass = pass;
      st.Sample = &samples.Info[pass - 1];
      measureBends(pass);
      const uint32_t bytes = st.TrackBytes;
      st.Measuring = true;
      st.Finding = &found;
      walk();
      st.Finding = nullptr;
      st.Measuring = false;
      st.TrackBytes = bytes;
      FGoto(mod, patternPlace);
    }
    if (found == st.SoundsAt) break;
    st.SoundsAt = std::move(found);
  }

  for (uint16_t pass = 0; pass <= numSamples; ++pass) {
    if (onPass) onPass(context, pass, numSamples + 1);
    st.Pass = pass;
    st.Sample = pass == 0 ? nullptr : &samples.Info[pass - 1];
    Out(st, 'M');
    Out(st, 'T');
    Out(st, 'r');
    Out(st, 'k');
    uint32_t lenPlace = Beatle(mid);
    for (int i = 0; i < 4; ++i) Out(st, 0x00);

    if (pass == 0) {
      st.TrackBytes = static_cast<uint32_t>(Trk0Info(mid, songName));
    } else {
      const SampleInfo& info = *st.Sample;
      WriteTrackName(st, info.Name);
      ProgramChange change = TrackProgram(samples, numSamples, pass - 1);
      st.PassChan = change.Chan;
      Out(st, 0x00);
      Out(st, static_cast<uint8_t>(0xC0 + change.Chan));
      Out(st, change.Program);
      st.TrackBytes = 7 + static_cast<uint32_t>(strnlen(info.Name, SampleNameChars));
      if (options.ChannelVolume != 0) {
        Out(st, 0x00);
        Out(st, static_cast<uint8_t>(0xB0 + change.Chan));
        Out(st, 0x07);
        Out(st, static_cast<uint8_t>(options.ChannelVolume & 0x7F));
        st.TrackBytes += 4;
      }
      if (measureBends(pass)) {
        const uint8_t rpn[][2] = {{101, 0}, {100, 0}, {6, uint8_t(st.BendRange)},
                                  {38, 0},  {101, 127}, {100, 127}};
        for (const auto& [controller, value] : rpn) {
          Out(st, 0x00);
          Out(st, static_cast<uint8_t>(0xB0 + change.Chan));
          Out(st, controller);
          Out(st, value);
          st.TrackBytes += 4;
        }
      }
    }
    st.PendingTicks = 0;

    if (pass == 0 || st.Sample->Length != 0) walk();
    if (pass == 0 && !st.TempoWritten) {
      // 468,750 microseconds: 128 beats per minute, the tempo the tracks
      // were always played at when the song sets none.
      const uint8_t defaultTempo[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x27, 0x0E};
      for (uint8_t b : defaultTempo) Out(st, b);
      st.TrackBytes += sizeof(defaultTempo);
    }
    WriteDelta(st);
    Out(st, 0xFF);
    Out(st, 0x2F);
    Out(st, 0x00);
    st.TrackBytes += 3;
    AddToLog(lenPlace, st.TrackBytes);
    FGoto(mod, patternPlace);
  }

  FlushOut(mid);
  WriteLog(mid.Handle.get());
  // Push the stream's own buffer to the system now, so that a full disk is
  // reported by this conversion and not only when the file is closed.
  if (mid.Handle && (std::fflush(mid.Handle.get()) != 0 || std::ferror(mid.Handle.get()) != 0))
    mid.WriteFailed = true;
  FGoto(mod, startPlace);
  return mid.WriteFailed ? 0 : 1;
}

}  // namespace reference_engine
