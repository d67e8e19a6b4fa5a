// Pitch and volume effects. They act only on the row's tick plan: which
// note is struck at which of the 48 ticks and how loud. A change of pitch
// becomes a new note at the nearest semitone, or with Bends the bends of
// the sounding note at the ticks where it changes; a change of volume the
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

using Cell = CellAct;

// One tick's move of a glide from period `from` toward the track's target
// by its step (a slide's, which 5xy may find, counts by its size), never
// past it, inside the table's range.
int GlideTick(const Cell& cell, int from) {
  const int target = cell.Tr.PortaTarget;
  const int step = std::abs(cell.Tr.PortaStep);
  if (from < target) return std::min({from + step, MaxPeriod, target});
  return std::max({from - step, MinPeriod, target});
}

// Bends: the glide of tone portamento tick by tick, from the period the
// note sounds at; nothing is struck.
void GlideBends(Cell& cell) {
  cell.Entry(0).Period = 0;
  int period = cell.V().Now();
  for (int t = 1; t < cell.Speed(); ++t) {
    period = GlideTick(cell, period);
    cell.BendAt(t, period);
  }
}

// The vibrato's wave: half a sine at 32 places, 0 to 255; a depth of y
// swings the period by the wave x y / 128.
constexpr uint8_t VibratoWave[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                     224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                     212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// 4xy (and 6's vibrato, x = y = 0): with Bends, the period swings by the
// depth y around the note's over every tick but the first, x places of 64
// a tick, as players play it, and comes back at the row's end; a new note
// starts the wave afresh. Without Bends nothing shows.
void Vibrato(Cell& cell) {
  if (!cell.Bends()) return;
  Voice& v = cell.V();
  if (cell.X != 0) v.VibratoSpeed = cell.X;
  if (cell.Y != 0) v.VibratoDepth = cell.Y;
  if (cell.P != 0) v.VibratoPlace = 0;
  const int base = cell.P != 0 ? cell.P : v.Now();
  for (int t = 1; t < cell.Speed(); ++t) {
    const int offset = VibratoWave[v.VibratoPlace >> 2 & 31] * v.VibratoDepth >> 7;
    cell.BendAt(t, (v.VibratoPlace & 0x80) != 0 ? base - offset : base + offset);
    v.VibratoPlace = static_cast<uint8_t>(v.VibratoPlace + 4 * v.VibratoSpeed);
  }
  cell.BendAtTick(RowTicks - 1, base);
}

// The tone portamento step: the note is struck again at the row's start
// with the pitch the glide reaches by the row's end, never past its target.
void Glide(Cell& cell) {
  const int16_t last = cell.V().Now();
  const int16_t target = cell.T().PortaTarget;
  const int16_t move = Wrap16((cell.Speed() - 1) * cell.T().PortaStep);
  // Both ways worked out and one taken, as which way a glide goes is
  // seldom foreseeable.
  const int16_t up = std::min<int16_t>({Wrap16(last + move), int16_t(MaxPeriod), target});
  const int16_t down = std::max<int16_t>({Wrap16(last - move), int16_t(MinPeriod), target});
  cell.Entry(0).Period = last < target ? up : down;
}

bool PortamentoSkipped(Cell& cell) {
  return (cell.P == 0 && cell.T().PortaTarget == 0) || cell.V().Now() == cell.P ||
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
    base = PitchNote(static_cast<uint16_t>(cell.V().Now()));
    vol = cell.V().CurVol;
    again = cell.V().Now();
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
  if (cell.Bends()) {
    // Every tick but the first, as players slide; the cell's note (if
    // any) is struck at the row's start as it is.
    int period = cell.P != 0 ? cell.P : cell.V().Now();
    for (int t = 1; t < cell.Speed(); ++t) {
      period = std::clamp(period + step, MinPeriod, MaxPeriod);
      cell.BendAt(t, period);
    }
    return;
  }
  TickEntry& start = cell.Entry(0);
  int period;
  if (cell.P != 0) {
    period = cell.P + step;
  } else {
    if (!cell.Sounding()) return;
    period = cell.V().Now() + step;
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
  if (cell.Bends() && cell.Sounding())
    GlideBends(cell);
  else
    Glide(cell);
  cell.Entry(0).Vol = cell.V().CurVol;
}

// The volume slide of 5, 6 and A, applied over the row's ticks at once,
// from the sounding note's volume now (which only FollowVolume makes
// differ from its strike's).
void VolumeSlide(Cell& cell) {
  int v = cell.P == 0 ? cell.V().CurVol : cell.Volume();
  // FollowVolume: a note struck here that the slide takes to 0 within the
  // row is struck as loud as it starts, and the slide ends it there.
  const int fall = cell.Y - cell.X;
  if (cell.FollowVolume && cell.P != 0 && v > 0 && fall > 0) {
    const int t = (v + fall - 1) / fall;  // the module tick where it reaches 0
    if (t < cell.Speed()) {
      cell.Entry(0).Vol = static_cast<uint16_t>(std::min(v, 127));
      cell.V().SlideEnd = static_cast<uint8_t>(cell.RowTick(t));
      return;
    }
  }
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
    if (cell.Bends() && cell.Sounding())
      GlideBends(cell);
    else
      Glide(cell);
  }
  cell.P = 0;
  VolumeSlide(cell);
}

// 9xx: the offset cannot be shown in MIDI; a sounding note starts again.
void SampleOffset(Cell& cell) {
  TickEntry& start = cell.Entry(0);
  if ((start.Period != 0 && cell.S != 0) || !cell.Sounding()) return;
  start.Period = cell.V().Now();
  start.Vol = cell.V().CurVol;
}

// E1y adds to the period (lower pitch), E2y subtracts: the reverse of 1 and 2.
void FineSlide(Cell& cell, int sign) {
  if (cell.Y == 0 || cell.Percussion()) return;
  if (cell.P == 0 && cell.Sounding() && cell.Bends()) {
    cell.BendAtTick(0, Wrap16(cell.V().Now() + sign * cell.Y));
    return;
  }
  TickEntry& start = cell.Entry(0);
  if (cell.P != 0) {
    start.Period = Wrap16(cell.P + sign * cell.Y);
  } else {
    if (!cell.Sounding()) return;
    start.Period = Wrap16(cell.V().Now() + sign * cell.Y);
    start.Vol = cell.V().CurVol;
  }
}

void Retrigger(Cell& cell) {
  if ((cell.P == 0 && !cell.Sounding()) || cell.Y == 0 || cell.Speed() / cell.Y == 0) return;
  TickEntry& start = cell.Entry(0);
  if (cell.P == 0) {
    start.Period = cell.V().Now();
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
  const bool follows = cell.FollowVolume && cell.P == 0;
  int v = (follows ? cell.V().CurVol : cell.Volume()) + sign * cell.Y;
  cell.Entry(0).Vol = static_cast<uint16_t>(std::clamp(v, 0, 127));
}

// ECy strikes the note again at volume 0 at the cut's tick; what velocity
// that gives is the volume-shift formula's business.
void NoteCut(Cell& cell) {
  int j = cell.RowTick(cell.Y);
  if ((cell.P == 0 && !cell.Sounding()) || j > RowTicks - 1) return;
  cell.Entry(j) = {cell.P != 0 ? cell.P : cell.V().Now(), 0};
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
  cell.Entry(0).Period = v.Now();
}

}  // namespace

void PitchVolEffect(CellAct& cell, uint16_t effect) {
  const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  cell.Param = param;
  cell.X = static_cast<uint8_t>(param >> 4);
  cell.Y = static_cast<uint8_t>(param & 0x0F);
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
      Vibrato(cell);
      break;
    case 0x5:
      PortamentoVolumeSlide(cell);
      break;
    case 0x6:
      cell.X = cell.Y = 0;  // the vibrato goes on with its memories
      Vibrato(cell);
      cell.X = static_cast<uint8_t>(param >> 4);
      cell.Y = static_cast<uint8_t>(param & 0x0F);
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
  if (cell.FollowVolume && (ChangesVolume(effect) || cell.Swapped)) FollowVolume(cell);
}
