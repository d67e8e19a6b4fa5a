// Pitch and volume effects. They act only on the row's tick plan: which
// note is struck at which of the 48 ticks and how loud. A change of pitch
// becomes a new note at the nearest semitone, a change of volume the
// velocity of a note struck in the row.
#include <algorithm>
#include <cstdlib>

#include "midiconv/engine.h"

namespace {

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

  // Every entry an effect writes is marked, so that the renderer finds it.
  TickEntry& Entry(int j) {
    st.Planned[c] |= uint64_t(1) << j;
    return st.TickPlan[c][j];
  }
  bool Sounding() const { return st.Sounds(c); }
  bool Percussion() const { return st.Percussion; }
  uint8_t Volume() const { return st.Sample ? st.Sample->Volume : 0; }
  // The tick of the row at which module tick t falls.
  int RowTick(int t) const { return t * RowTicks / st.Speed; }
};

void Glide(Cell& cell) { cell.Entry(0).Period = GlidePeriod(cell.st, cell.c); }

bool PortamentoSkipped(const Cell& cell) {
  const ConvState& st = cell.st;
  return (cell.p == 0 && st.PortaTarget == 0) || st.LastPeriod[cell.c] == cell.p ||
         cell.Percussion();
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
    base = NoteValue(static_cast<uint16_t>(st.LastPeriod[cell.c]));
    vol = st.LastVol[cell.c];
    again = st.LastPeriod[cell.c];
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
  TickEntry& start = cell.Entry(0);
  int period;
  if (cell.p != 0) {
    period = cell.p + st.PortaStep;
  } else {
    if (!cell.Sounding()) return;
    period = st.LastPeriod[cell.c] + st.PortaStep;
    start.Vol = st.LastVol[cell.c];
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
  Glide(cell);
  cell.Entry(0).Vol = st.LastVol[cell.c];
}

// The volume slide of 5, 6 and A, applied over the row's ticks at once.
void VolumeSlide(Cell& cell) {
  ConvState& st = cell.st;
  int v = cell.p == 0 ? st.LastVol[cell.c] : cell.Volume();
  cell.Entry(0).Vol = SlidVolume(st, v, cell.x, cell.y);
}

void PortamentoVolumeSlide(Cell& cell) {
  ConvState& st = cell.st;
  if (PortamentoSkipped(cell)) {
    // The glide goes on with its memory only; a repeated or percussion note
    // is dropped rather than struck again.
    cell.Entry(0).Period = 0;
  } else {
    if (cell.p != 0) st.PortaTarget = cell.p;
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
  start.Period = st.LastPeriod[cell.c];
  start.Vol = st.LastVol[cell.c];
}

// E1y adds to the period (lower pitch), E2y subtracts: the reverse of 1 and 2.
void FineSlide(Cell& cell, int sign) {
  ConvState& st = cell.st;
  if (cell.y == 0 || cell.Percussion()) return;
  TickEntry& start = cell.Entry(0);
  if (cell.p != 0) {
    start.Period = Wrap16(cell.p + sign * cell.y);
  } else {
    if (!cell.Sounding()) return;
    start.Period = Wrap16(st.LastPeriod[cell.c] + sign * cell.y);
    start.Vol = st.LastVol[cell.c];
  }
}

void Retrigger(Cell& cell) {
  ConvState& st = cell.st;
  if ((cell.p == 0 && !cell.Sounding()) || cell.y == 0 || st.Speed / cell.y == 0) return;
  TickEntry& start = cell.Entry(0);
  if (cell.p == 0) {
    start.Period = st.LastPeriod[cell.c];
    start.Vol = st.LastVol[cell.c];
  }
  for (int m = 1;; ++m) {
    int j = cell.RowTick(m * cell.y);
    if (j >= RowTicks) break;
    cell.Entry(j) = start;
  }
}

void FineVolume(Cell& cell, int sign) {
  int v = cell.Volume() + sign * cell.y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

// ECy strikes the note again at volume 0 at the cut's tick; what velocity
// that gives is the volume-shift formula's business.
void NoteCut(Cell& cell) {
  ConvState& st = cell.st;
  int j = cell.RowTick(cell.y);
  if ((cell.p == 0 && !cell.Sounding()) || j > RowTicks - 1) return;
  cell.Entry(j) = {cell.p != 0 ? cell.p : st.LastPeriod[cell.c], 0};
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

}  // namespace

void PitchVolEffect(ConvState& st, int c, int16_t p, uint8_t s, uint16_t effect) {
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
}
