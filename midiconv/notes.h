// Private to midiconv/: the note helpers' tables, which the rendering of a
// pass reads directly.
#pragma once

#include <cstdint>

#include "midiconv/midiconv.h"

// The factor of any 8-bit note. Notes outside the table (an arpeggio high
// above note 107, or the negated notes that slides far past the period
// range produce) continue the table's own rule, rounded and stored the same
// way, instead of reading past its ends.
struct LengthFactors {
  float Factor[256];
  // Each factor as a 24-bit integer Mantissa times 2^-Shift (0 and 0 for a
  // factor too small to give a tick). Every factor is below 1 (0.0256 at
  // most), so Shift is positive.
  uint32_t Mantissa[256];
  uint8_t Shift[256];
  LengthFactors();
};

// The factors, worked out at the first call.
const LengthFactors& Factors();

// Data bytes hold 7 bits: a transposed key beyond them moves by whole
// octaves until it fits, so it keeps its pitch class.
uint8_t FoldKey(int key);

// The pitch note of every period a cell can hold (12 bits) and a little
// beyond, where fine slides lead; others are searched.
struct PitchNotes {
  static constexpr int Size = 4096 + 16;
  uint8_t Note[Size];
  PitchNotes();
};

// The pitch notes, worked out at the first call.
const PitchNotes& Pitches();
