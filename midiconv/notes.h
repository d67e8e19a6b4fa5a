// Private to midiconv/: the note helpers' tables, which the rendering of a
// pass reads directly.
#pragma once

#include <cstdint>

#include "midiconv/midiconv.h"

// The length factor of every 8-bit note (notes.cpp tells the rule).
struct LengthFactors {
  float Factor[256] = {};
  // Each factor as a 24-bit integer Mantissa times 2^-Shift (0 and 0 for a
  // factor too small to give a tick). Every factor is below 1 (0.0256 at
  // most), so Shift is positive.
  uint32_t Mantissa[256] = {};
  uint8_t Shift[256] = {};
};

// The factors, worked out when the program is built (notes.cpp), read
// where they are used.
extern const LengthFactors TheFactors;
inline const LengthFactors& Factors() { return TheFactors; }

// NoteLength, for the sweep's every strike.
inline uint32_t NaturalLength(uint8_t note, uint16_t lengthWords, uint16_t bpm) {
  double ticks = double(Factors().Factor[note]) * bpm * lengthWords;
  return static_cast<uint32_t>(ticks);
}

// Data bytes hold 7 bits: a transposed key beyond them moves by whole
// octaves until it fits, so it keeps its pitch class.
inline uint8_t FoldKey(int key) {
  if (key < 0) key += 12 * ((11 - key) / 12);
  if (key > 127) key -= 12 * ((key - 116) / 12);
  return static_cast<uint8_t>(key);
}

// The pitch note of every period a cell can hold (12 bits) and a little
// beyond, where fine slides lead; others are searched.
struct PitchNotes {
  static constexpr int Size = 4096 + 16;
  uint8_t Note[Size] = {};
};

// The pitch notes, worked out when the program is built.
extern const PitchNotes ThePitches;
inline const PitchNotes& Pitches() { return ThePitches; }

// The pitch note of any period, the table's where it has one.
inline uint8_t PitchNote(uint16_t period) {
  return period < PitchNotes::Size ? Pitches().Note[period] : NoteValue(period);
}
