// Pitch and volume effects. They act only on the row's tick plan: which
// note is struck at which of the 48 ticks and how loud. A change of pitch
// becomes a new note at the nearest semitone, a change of volume the
// velocity of a note struck in the row.
#include <algorithm>
#include <cstdlib>

#include "midiconv/notes.h"
#include "midiconv/tracks.h"

namespace {

// Slides and glides keep the period inside the table's three octaves.
constexpr int MinPeriod = 113;
constexpr int MaxPeriod = 856;

// The arithmetic of the period effects is signed 16-bit, wrap included.
int16_t Wrap16(int value) { return static_cast<int16_t>(value); }

struct Cell {
  CellAct& A;
  int16_t P;  // the cell's period and sample number after sample matching
  uint8_t S;
  uint8_t Param;  // the effect's parameter, and its nibbles
  uint8_t X;
  uint8_t Y;

  Voice& V() { return A.V; }
  Track& T() { return A.T; }
  // Every entry an effect writes is marked, so that the renderer finds it.
  TickEntry& Entry(int j) {
    A.V.Planned |= uint64_t(1) << j;
    return A.V.Plan[j];
  }
  bool Sounding() const { return A.V.Sounding; }
  bool Percussion() const { return A.T.Percussion; }
  uint8_t Volume() const { return A.T.Sample->Volume; }
  int Speed() const { return A.Speed; }
  // The tick of the row at which module tick t falls.
  int RowTick(int t) const { return t * RowTicks / A.Speed; }
};

// The tone portamento step: the note is struck again at the row's start
// with the pitch the glide reaches by the row's end, never past its target.
void Glide(Cell& cell) {
  const int16_t last = cell.V().LastPeriod;
  const int16_t target = cell.T().PortaTarget;
  const int16_t move = Wrap16((cell.Speed() - 1) * cell.T().PortaStep);
  int16_t q;
  if (last < target) {
    q = Wrap16(last + move);
    if (q > MaxPeriod) q = MaxPeriod;
    if (q > target) q = target;
  } else {
    q = Wrap16(last - move);
    if (q < MinPeriod) q = MinPeriod;
    if (q < target) q = target;
  }
  cell.Entry(0).Period = q;
}

bool PortamentoSkipped(Cell& cell) {
  return (cell.P == 0 && cell.T().PortaTarget == 0) || cell.V().LastPeriod == cell.P ||
         cell.Percussion();
}

void Arpeggio(Cell& cell) {
  if (cell.Param == 0 || cell.Percussion()) return;
  int base;
  uint16_t vol;
  int16_t again;
  if (cell.P != 0) {
    base = PitchNote(static_cast<uint16_t>(cell.P));
    vol = cell.Volume();
    again = cell.P;
  } else {
    if (!cell.Sounding()) return;
    base = PitchNote(static_cast<uint16_t>(cell.V().LastPeriod));
    vol = cell.V().CurVol;
    again = cell.V().LastPeriod;
  }
  if (cell.X != 0) cell.Entry(16) = {static_cast<int16_t>(-(base + cell.X)), vol};
  if (cell.Y != 0) cell.Entry(32) = {static_cast<int16_t>(-(base + cell.Y)), vol};
  cell.Entry(47) = {again, vol};
}

// 1xx slides up (the period falls), 2xx down; once per row.
void Slide(Cell& cell, bool up) {
  if (cell.Param == 0 || cell.Percussion()) return;
  int16_t& step = cell.T().PortaStep;
  step = up ? -int16_t(cell.Param) : int16_t(cell.Param);
  TickEntry& start = cell.Entry(0);
  int period;
  if (cell.P != 0) {
    period = cell.P + step;
  } else {
    if (!cell.Sounding()) return;
    period = cell.V().LastPeriod + step;
    start.Vol = cell.V().CurVol;
  }
  start.Period = static_cast<int16_t>(std::clamp(period, MinPeriod, MaxPeriod));
}

void TonePortamento(Cell& cell) {
  // Skipped, entry 0 keeps the cell's note, so a repeated note strikes again.
  if (PortamentoSkipped(cell)) return;
  int16_t& step = cell.T().PortaStep;
  if (cell.Param != 0)
    step = cell.Param;
  else
    step = static_cast<int16_t>(std::abs(step));
  if (cell.P != 0) cell.T().PortaTarget = cell.P;
  Glide(cell);
  cell.Entry(0).Vol = cell.V().CurVol;
}

// The volume slide of 5, 6 and A, applied over the row's ticks at once,
// from the sounding note's volume now (which only FollowVolume makes
// differ from its strike's).
void VolumeSlide(Cell& cell) {
  int v = cell.P == 0 ? cell.V().CurVol : cell.Volume();
  v += (cell.Speed() - 1) * cell.X;
  v -= (cell.Speed() - 1) * cell.Y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

void PortamentoVolumeSlide(Cell& cell) {
  if (PortamentoSkipped(cell)) {
    // The glide goes on with its memory only; a repeated or percussion note
    // is dropped rather than struck again.
    cell.Entry(0).Period = 0;
  } else {
    if (cell.P != 0) cell.T().PortaTarget = cell.P;
    Glide(cell);
  }
  cell.P = 0;
  VolumeSlide(cell);
}

// 9xx: the offset cannot be shown in MIDI; a sounding note starts again.
void SampleOffset(Cell& cell) {
  TickEntry& start = cell.Entry(0);
  if ((start.Period != 0 && cell.S != 0) || !cell.Sounding()) return;
  start.Period = cell.V().LastPeriod;
  start.Vol = cell.V().CurVol;
}

// E1y adds to the period (lower pitch), E2y subtracts: the reverse of 1 and 2.
void FineSlide(Cell& cell, int sign) {
  if (cell.Y == 0 || cell.Percussion()) return;
  TickEntry& start = cell.Entry(0);
  if (cell.P != 0) {
    start.Period = Wrap16(cell.P + sign * cell.Y);
  } else {
    if (!cell.Sounding()) return;
    start.Period = Wrap16(cell.V().LastPeriod + sign * cell.Y);
    start.Vol = cell.V().CurVol;
  }
}

void Retrigger(Cell& cell) {
  if ((cell.P == 0 && !cell.Sounding()) || cell.Y == 0 || cell.Speed() / cell.Y == 0) return;
  TickEntry& start = cell.Entry(0);
  if (cell.P == 0) {
    start.Period = cell.V().LastPeriod;
    start.Vol = cell.V().CurVol;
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
  const bool follows = cell.A.FollowVolume && cell.P == 0;
  int v = (follows ? cell.V().CurVol : cell.Volume()) + sign * cell.Y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

// ECy strikes the note again at volume 0 at the cut's tick; what velocity
// that gives is the volume-shift formula's business.
void NoteCut(Cell& cell) {
  int j = cell.RowTick(cell.Y);
  if ((cell.P == 0 && !cell.Sounding()) || j > RowTicks - 1) return;
  cell.Entry(j) = {cell.P != 0 ? cell.P : cell.V().LastPeriod, 0};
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
  Voice& v = cell.V();
  TickEntry& start = v.Plan[0];
  if (start.Period != 0 || !v.Sounding) return;
  const int now = start.Vol > 255 ? 255 : start.Vol;
  const int was = v.LastVol;
  v.CurVol = static_cast<uint8_t>(now);
  if (now == 0) {
    v.EndNow = true;
    return;
  }
  // 3 dB of level is a factor of 2 in the volume's square.
  const bool rose = now * now >= 2 * was * was;
  const bool fell = 2 * now * now <= was * was;
  if (cell.Percussion() || !(rose || (fell && cell.T().RestrikeFalls))) return;
  cell.Entry(0).Period = v.LastPeriod;
}

}  // namespace

void PitchVolEffect(CellAct& act, uint16_t effect) {
  const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  Cell cell{act, act.P, act.S, param, static_cast<uint8_t>(param >> 4),
            static_cast<uint8_t>(param & 0x0F)};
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
  if (act.FollowVolume && ChangesVolume(effect)) FollowVolume(cell);
}
