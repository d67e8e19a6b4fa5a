// Pitch and volume effects. They act only on the row's tick plan: which
// note is struck at which of the 48 ticks and how loud. A change of pitch
// becomes a new note at the nearest semitone, a change of volume the
// velocity of a note struck in the row.
#include <algorithm>
#include <cstdlib>

#include "midiconv/effects.h"
#include "midiconv/notes.h"

namespace {

// The arithmetic of the period effects is signed 16-bit, wrap included.
int16_t Wrap16(int value) { return static_cast<int16_t>(value); }

struct Cell {
  PassState& St;
  int C;      // the module channel, 0..3
  int16_t P;  // the cell's period and sample number after sample matching
  uint8_t S;
  uint8_t Param;  // the effect's parameter, and its nibbles
  uint8_t X;
  uint8_t Y;

  // Every entry an effect writes is marked, so that the renderer finds it.
  TickEntry& Entry(int j) {
    St.Planned[C] |= uint64_t(1) << j;
    return St.TickPlan[C][j];
  }
  bool Sounding() const { return St.Sounds(C); }
  bool Percussion() const { return St.Percussion; }
  uint8_t Volume() const { return St.Sample ? St.Sample->Volume : 0; }
  // The tick of the row at which module tick t falls.
  int RowTick(int t) const { return t * RowTicks / St.Speed; }
};

void Glide(Cell& cell) { cell.Entry(0).Period = GlidePeriod(cell.St, cell.C); }

bool PortamentoSkipped(const Cell& cell) {
  const PassState& st = cell.St;
  return (cell.P == 0 && st.PortaTarget == 0) || st.LastPeriod[cell.C] == cell.P ||
         cell.Percussion();
}

void Arpeggio(Cell& cell) {
  PassState& st = cell.St;
  if (st.Pass == 0 || cell.Param == 0 || cell.Percussion()) return;
  int base;
  uint16_t vol;
  int16_t again;
  if (cell.P != 0) {
    base = PitchNote(static_cast<uint16_t>(cell.P));
    vol = cell.Volume();
    again = cell.P;
  } else {
    if (!cell.Sounding()) return;
    base = PitchNote(static_cast<uint16_t>(st.LastPeriod[cell.C]));
    vol = st.CurVol[cell.C];
    again = st.LastPeriod[cell.C];
  }
  if (cell.X != 0) cell.Entry(16) = {static_cast<int16_t>(-(base + cell.X)), vol};
  if (cell.Y != 0) cell.Entry(32) = {static_cast<int16_t>(-(base + cell.Y)), vol};
  cell.Entry(47) = {again, vol};
}

// 1xx slides up (the period falls), 2xx down; once per row.
void Slide(Cell& cell, bool up) {
  PassState& st = cell.St;
  if (cell.Param == 0 || cell.Percussion()) return;
  st.PortaStep = up ? -int16_t(cell.Param) : int16_t(cell.Param);
  TickEntry& start = cell.Entry(0);
  int period;
  if (cell.P != 0) {
    period = cell.P + st.PortaStep;
  } else {
    if (!cell.Sounding()) return;
    period = st.LastPeriod[cell.C] + st.PortaStep;
    start.Vol = st.CurVol[cell.C];
  }
  start.Period = static_cast<int16_t>(std::clamp(period, MinPeriod, MaxPeriod));
}

void TonePortamento(Cell& cell) {
  PassState& st = cell.St;
  // Skipped, entry 0 keeps the cell's note, so a repeated note strikes again.
  if (PortamentoSkipped(cell)) return;
  if (cell.Param != 0)
    st.PortaStep = cell.Param;
  else
    st.PortaStep = static_cast<int16_t>(std::abs(st.PortaStep));
  if (cell.P != 0) st.PortaTarget = cell.P;
  Glide(cell);
  cell.Entry(0).Vol = st.CurVol[cell.C];
}

// The volume slide of 5, 6 and A, applied over the row's ticks at once.
void VolumeSlide(Cell& cell) {
  PassState& st = cell.St;
  // From the sounding note's volume now (which only FollowVolume makes
  // differ from its strike's).
  int v = cell.P == 0 ? st.CurVol[cell.C] : cell.Volume();
  cell.Entry(0).Vol = SlidVolume(st, v, cell.X, cell.Y);
}

void PortamentoVolumeSlide(Cell& cell) {
  PassState& st = cell.St;
  if (PortamentoSkipped(cell)) {
    // The glide goes on with its memory only; a repeated or percussion note
    // is dropped rather than struck again.
    cell.Entry(0).Period = 0;
  } else {
    if (cell.P != 0) st.PortaTarget = cell.P;
    Glide(cell);
  }
  cell.P = 0;
  VolumeSlide(cell);
}

// 9xx: the offset cannot be shown in MIDI; a sounding note starts again.
void SampleOffset(Cell& cell) {
  PassState& st = cell.St;
  TickEntry& start = cell.Entry(0);
  if ((start.Period != 0 && cell.S != 0) || !cell.Sounding()) return;
  start.Period = st.LastPeriod[cell.C];
  start.Vol = st.CurVol[cell.C];
}

// E1y adds to the period (lower pitch), E2y subtracts: the reverse of 1 and 2.
void FineSlide(Cell& cell, int sign) {
  PassState& st = cell.St;
  if (cell.Y == 0 || cell.Percussion()) return;
  TickEntry& start = cell.Entry(0);
  if (cell.P != 0) {
    start.Period = Wrap16(cell.P + sign * cell.Y);
  } else {
    if (!cell.Sounding()) return;
    start.Period = Wrap16(st.LastPeriod[cell.C] + sign * cell.Y);
    start.Vol = st.CurVol[cell.C];
  }
}

void Retrigger(Cell& cell) {
  PassState& st = cell.St;
  if ((cell.P == 0 && !cell.Sounding()) || cell.Y == 0 || st.Speed / cell.Y == 0) return;
  TickEntry& start = cell.Entry(0);
  if (cell.P == 0) {
    start.Period = st.LastPeriod[cell.C];
    start.Vol = st.CurVol[cell.C];
  }
  for (int m = 1;; ++m) {
    int j = cell.RowTick(m * cell.Y);
    if (j >= RowTicks) break;
    cell.Entry(j) = start;
  }
}

void FineVolume(Cell& cell, int sign) {
  // Without a note the step is of the sounding note's volume when the
  // conversion follows it; otherwise it can only set a strike's.
  const bool follows = cell.St.FollowVolume && cell.P == 0;
  int v = (follows ? cell.St.CurVol[cell.C] : cell.Volume()) + sign * cell.Y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

// ECy strikes the note again at volume 0 at the cut's tick; what velocity
// that gives is the volume-shift formula's business.
void NoteCut(Cell& cell) {
  PassState& st = cell.St;
  int j = cell.RowTick(cell.Y);
  if ((cell.P == 0 && !cell.Sounding()) || j > RowTicks - 1) return;
  cell.Entry(j) = {cell.P != 0 ? cell.P : st.LastPeriod[cell.C], 0};
}

void NoteDelay(Cell& cell) {
  if (cell.P == 0 || cell.Y == 0) return;
  int j = cell.RowTick(cell.Y);
  TickEntry& start = cell.Entry(0);
  start.Period = 0;
  if (j <= RowTicks - 1) cell.Entry(j) = {cell.P, start.Vol};
}

void Extended(Cell& cell) {
  switch (cell.X) {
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

bool ChangesVolume(uint16_t effect) {
  switch (effect >> 8) {
    case 0x5:
    case 0x6:
    case 0xA:
    case 0xC:
      return true;
    case 0xE:
      return (effect >> 4 & 0xF) == 0xA || (effect >> 4 & 0xF) == 0xB;
    default:
      return false;
  }
}

// FollowVolume: a volume change of the sounding note, in a row that strikes
// nothing at its start, takes the note to the volume the effect left in
// the row's first entry (see ConvertOptions::FollowVolume).
void FollowVolume(Cell& cell) {
  PassState& st = cell.St;
  TickEntry& start = st.TickPlan[cell.C][0];
  if (start.Period != 0 || !cell.Sounding()) return;
  const int v = start.Vol > 255 ? 255 : start.Vol;
  const int was = st.LastVol[cell.C];
  st.CurVol[cell.C] = static_cast<uint8_t>(v);
  if (v == 0) {
    st.EndNow = static_cast<uint8_t>(st.EndNow | 1u << cell.C);
    return;
  }
  // 3 dB of level is a factor of 2 in the volume's square.
  const bool rose = v * v >= 2 * was * was;
  const bool fell = 2 * v * v <= was * was;
  if (cell.Percussion() || !(rose || (fell && st.RestrikeFalls))) return;
  cell.Entry(0).Period = st.LastPeriod[cell.C];
}

}  // namespace

void PitchVolEffect(PassState& st, int c, int16_t p, uint8_t s, uint16_t effect) {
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
    case 0x5:
      PortamentoVolumeSlide(cell);
      break;
    case 0x6:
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
      break;  // 4 vibrato, 7 tremolo, 8: nothing to show in MIDI
  }
  if (st.FollowVolume && ChangesVolume(effect)) FollowVolume(cell);
}
