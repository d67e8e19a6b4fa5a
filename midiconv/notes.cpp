// The note helpers: how long a struck sample sounds, velocities within
// range, and keys within the 7 bits of a data byte.
#include "midiconv/notes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The length table's first note.
constexpr uint8_t FirstLengthNote = 36;

// Ticks that one sample word lasts per beat per minute, for MIDI notes 36 to
// 119: 0.0032 x 2^(-i/12) to four significant digits, except note 53, whose
// value has always been 0.001197. Single precision on purpose: the note
// lengths follow from exactly these values (note 60 at 125 bpm for 1000
// words gives 99 ticks, not 100).
constexpr float LengthTable[84] = {
    3.200e-03f, 3.020e-03f, 2.851e-03f, 2.691e-03f, 2.540e-03f, 2.397e-03f, 2.263e-03f, 2.136e-03f,
    2.016e-03f, 1.903e-03f, 1.796e-03f, 1.695e-03f, 1.600e-03f, 1.510e-03f, 1.425e-03f, 1.345e-03f,
    1.270e-03f, 1.197e-03f, 1.131e-03f, 1.068e-03f, 1.008e-03f, 9.514e-04f, 8.980e-04f, 8.476e-04f,
    8.000e-04f, 7.551e-04f, 7.127e-04f, 6.727e-04f, 6.350e-04f, 5.993e-04f, 5.657e-04f, 5.339e-04f,
    5.040e-04f, 4.757e-04f, 4.490e-04f, 4.238e-04f, 4.000e-04f, 3.775e-04f, 3.564e-04f, 3.364e-04f,
    3.175e-04f, 2.997e-04f, 2.828e-04f, 2.670e-04f, 2.520e-04f, 2.378e-04f, 2.245e-04f, 2.119e-04f,
    2.000e-04f, 1.888e-04f, 1.782e-04f, 1.682e-04f, 1.587e-04f, 1.498e-04f, 1.414e-04f, 1.335e-04f,
    1.260e-04f, 1.189e-04f, 1.122e-04f, 1.059e-04f, 1.000e-04f, 9.439e-05f, 8.909e-05f, 8.409e-05f,
    7.937e-05f, 7.492e-05f, 7.071e-05f, 6.674e-05f, 6.300e-05f, 5.946e-05f, 5.612e-05f, 5.297e-05f,
    5.000e-05f, 4.719e-05f, 4.454e-05f, 4.204e-05f, 3.969e-05f, 3.746e-05f, 3.536e-05f, 3.337e-05f,
    3.150e-05f, 2.973e-05f, 2.806e-05f, 2.649e-05f};

}  // namespace

LengthFactors::LengthFactors() {
  for (int note = 0; note < 256; ++note) {
    int i = note - FirstLengthNote;
    if (i >= 0 && i < 84) {
      Factor[note] = LengthTable[i];
    } else {
      char decimal[32];
      std::snprintf(decimal, sizeof(decimal), "%.3e", 0.0032 * std::pow(2.0, -i / 12.0));
      Factor[note] = std::strtof(decimal, nullptr);
    }
    int exponent = 0;
    const float fraction = std::frexp(Factor[note], &exponent);
    const int shift = 24 - exponent;
    const bool vanishes = fraction == 0.0f || shift >= 64;
    Mantissa[note] = vanishes ? 0 : static_cast<uint32_t>(std::ldexp(double(fraction), 24));
    Shift[note] = static_cast<uint8_t>(vanishes ? 0 : shift);
  }
}

const LengthFactors& Factors() {
  static const LengthFactors factors;
  return factors;
}

uint8_t FoldKey(int key) {
  while (key < 0) key += 12;
  while (key > 127) key -= 12;
  return static_cast<uint8_t>(key);
}

PitchNotes::PitchNotes() {
  for (int period = 0; period < Size; ++period)
    Note[period] = NoteValue(static_cast<uint16_t>(period));
}

const PitchNotes& Pitches() {
  static const PitchNotes pitches;
  return pitches;
}

uint32_t NoteLength(uint8_t note, uint16_t lengthWords, uint16_t bpm) {
  double ticks = double(Factors().Factor[note]) * bpm * lengthWords;
  return static_cast<uint32_t>(ticks);
}

uint8_t RestrictVol(int value) {
  if (value < 0) return 0;
  if (value > 127) return 127;
  return static_cast<uint8_t>(value);
}
