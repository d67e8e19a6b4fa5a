// Private to midiconv/: the pitch and volume effects. They act only on the
// row's tick plan: which note is struck at which of the 48 ticks and how
// loud.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "midiconv/pass_state.h"

// The pitch and volume effects: they only write channel c's tick plan and
// the portamento memories. p and s are the cell's values after sample
// matching; effect is the 12-bit effect word.
void PitchVolEffect(PassState& st, int c, int16_t p, uint8_t s, uint16_t effect);

// --- glides (inline: most cells a melodic pass acts on are glides) -------------

// Slides and glides keep the period inside the table's three octaves.
constexpr int MinPeriod = 113;
constexpr int MaxPeriod = 856;

// The tone portamento step: the note is struck again at the row's start
// with the pitch the glide reaches by the row's end, never past its target.
// The arithmetic is signed 16-bit, wrap included.
inline int16_t GlidePeriod(const PassState& st, int c) {
  int16_t last = st.LastPeriod[c];
  int16_t move = static_cast<int16_t>((st.Speed - 1) * st.PortaStep);
  int16_t q;
  if (last < st.PortaTarget) {
    q = static_cast<int16_t>(last + move);
    if (q > MaxPeriod) q = MaxPeriod;
    if (q > st.PortaTarget) q = st.PortaTarget;
  } else {
    q = static_cast<int16_t>(last - move);
    if (q < MinPeriod) q = MinPeriod;
    if (q < st.PortaTarget) q = st.PortaTarget;
  }
  return q;
}

// The velocity a volume slide of x up and y down per tick reaches by the
// row's end, from volume v.
inline uint16_t SlidVolume(const PassState& st, int v, int x, int y) {
  v += (st.Speed - 1) * x;
  v -= (st.Speed - 1) * y;
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 127 ? 127 : v));
}

// What PitchVolEffect does for another sample's 3xx or 5xy (no note of this
// pass, no sample number of its own) once the pass has a glide target and
// has struck a note in channel c: the glide goes on from that note with
// the shared memories, and the row's first plan entry (the only one) is
// returned instead of planned. Without the general dispatch: most cells a
// melodic pass acts on are of this kind.
inline TickEntry OthersGlide(PassState& st, int c, uint16_t effect) {
  const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  // No note of this pass, its volume replaced below. Not skipped: there is
  // a target and the channel's last note is not 0, the cell's (absent) note.
  if ((effect >> 8) == 0x3) {
    if (param != 0)
      st.PortaStep = param;
    else
      st.PortaStep = static_cast<int16_t>(std::abs(st.PortaStep));
    return {GlidePeriod(st, c), st.CurVol[c]};
  }
  // 5xy
  return {GlidePeriod(st, c), SlidVolume(st, st.CurVol[c], param >> 4, param & 0x0F)};
}
