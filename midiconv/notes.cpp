// The note helpers' tables: how long a struck sample sounds, and the pitch
// note of each period.
#include "midiconv/notes.h"

#include <bit>

namespace {

// Ticks that one sample word lasts per beat per minute, for every 8-bit
// note. Notes 36 to 119 are the length table: 0.0032 x 2^(-i/12) to four
// significant digits for note 36 + i, except note 53, whose value has
// always been 0.001197. The notes outside it (an arpeggio high above note
// 107, or the negated notes that slides far past the period range produce)
// continue the same rule, rounded the same way, instead of reading past its
// ends. Single precision on purpose: the note lengths follow from exactly
// these values (note 60 at 125 bpm for 1000 words gives 99 ticks, not 100).
constexpr float FactorTable[256] = {
    2.560e-02f, 2.416e-02f, 2.281e-02f, 2.153e-02f, 2.032e-02f, 1.918e-02f, 1.810e-02f, 1.709e-02f,
    1.613e-02f, 1.522e-02f, 1.437e-02f, 1.356e-02f, 1.280e-02f, 1.208e-02f, 1.140e-02f, 1.076e-02f,
    1.016e-02f, 9.589e-03f, 9.051e-03f, 8.543e-03f, 8.063e-03f, 7.611e-03f, 7.184e-03f, 6.781e-03f,
    6.400e-03f, 6.041e-03f, 5.702e-03f, 5.382e-03f, 5.080e-03f, 4.795e-03f, 4.525e-03f, 4.271e-03f,
    4.032e-03f, 3.805e-03f, 3.592e-03f, 3.390e-03f, 3.200e-03f, 3.020e-03f, 2.851e-03f, 2.691e-03f,
    2.540e-03f, 2.397e-03f, 2.263e-03f, 2.136e-03f, 2.016e-03f, 1.903e-03f, 1.796e-03f, 1.695e-03f,
    1.600e-03f, 1.510e-03f, 1.425e-03f, 1.345e-03f, 1.270e-03f, 1.197e-03f, 1.131e-03f, 1.068e-03f,
    1.008e-03f, 9.514e-04f, 8.980e-04f, 8.476e-04f, 8.000e-04f, 7.551e-04f, 7.127e-04f, 6.727e-04f,
    6.350e-04f, 5.993e-04f, 5.657e-04f, 5.339e-04f, 5.040e-04f, 4.757e-04f, 4.490e-04f, 4.238e-04f,
    4.000e-04f, 3.775e-04f, 3.564e-04f, 3.364e-04f, 3.175e-04f, 2.997e-04f, 2.828e-04f, 2.670e-04f,
    2.520e-04f, 2.378e-04f, 2.245e-04f, 2.119e-04f, 2.000e-04f, 1.888e-04f, 1.782e-04f, 1.682e-04f,
    1.587e-04f, 1.498e-04f, 1.414e-04f, 1.335e-04f, 1.260e-04f, 1.189e-04f, 1.122e-04f, 1.059e-04f,
    1.000e-04f, 9.439e-05f, 8.909e-05f, 8.409e-05f, 7.937e-05f, 7.492e-05f, 7.071e-05f, 6.674e-05f,
    6.300e-05f, 5.946e-05f, 5.612e-05f, 5.297e-05f, 5.000e-05f, 4.719e-05f, 4.454e-05f, 4.204e-05f,
    3.969e-05f, 3.746e-05f, 3.536e-05f, 3.337e-05f, 3.150e-05f, 2.973e-05f, 2.806e-05f, 2.649e-05f,
    2.500e-05f, 2.360e-05f, 2.227e-05f, 2.102e-05f, 1.984e-05f, 1.873e-05f, 1.768e-05f, 1.669e-05f,
    1.575e-05f, 1.487e-05f, 1.403e-05f, 1.324e-05f, 1.250e-05f, 1.180e-05f, 1.114e-05f, 1.051e-05f,
    9.921e-06f, 9.364e-06f, 8.839e-06f, 8.343e-06f, 7.875e-06f, 7.433e-06f, 7.015e-06f, 6.622e-06f,
    6.250e-06f, 5.899e-06f, 5.568e-06f, 5.256e-06f, 4.961e-06f, 4.682e-06f, 4.419e-06f, 4.171e-06f,
    3.937e-06f, 3.716e-06f, 3.508e-06f, 3.311e-06f, 3.125e-06f, 2.950e-06f, 2.784e-06f, 2.628e-06f,
    2.480e-06f, 2.341e-06f, 2.210e-06f, 2.086e-06f, 1.969e-06f, 1.858e-06f, 1.754e-06f, 1.655e-06f,
    1.563e-06f, 1.475e-06f, 1.392e-06f, 1.314e-06f, 1.240e-06f, 1.171e-06f, 1.105e-06f, 1.043e-06f,
    9.843e-07f, 9.291e-07f, 8.769e-07f, 8.277e-07f, 7.813e-07f, 7.374e-07f, 6.960e-07f, 6.570e-07f,
    6.201e-07f, 5.853e-07f, 5.524e-07f, 5.214e-07f, 4.922e-07f, 4.645e-07f, 4.385e-07f, 4.139e-07f,
    3.906e-07f, 3.687e-07f, 3.480e-07f, 3.285e-07f, 3.100e-07f, 2.926e-07f, 2.762e-07f, 2.607e-07f,
    2.461e-07f, 2.323e-07f, 2.192e-07f, 2.069e-07f, 1.953e-07f, 1.844e-07f, 1.740e-07f, 1.642e-07f,
    1.550e-07f, 1.463e-07f, 1.381e-07f, 1.304e-07f, 1.230e-07f, 1.161e-07f, 1.096e-07f, 1.035e-07f,
    9.766e-08f, 9.218e-08f, 8.700e-08f, 8.212e-08f, 7.751e-08f, 7.316e-08f, 6.905e-08f, 6.518e-08f,
    6.152e-08f, 5.807e-08f, 5.481e-08f, 5.173e-08f, 4.883e-08f, 4.609e-08f, 4.350e-08f, 4.106e-08f,
    3.875e-08f, 3.658e-08f, 3.453e-08f, 3.259e-08f, 3.076e-08f, 2.903e-08f, 2.740e-08f, 2.587e-08f,
    2.441e-08f, 2.304e-08f, 2.175e-08f, 2.053e-08f, 1.938e-08f, 1.829e-08f, 1.726e-08f, 1.629e-08f,
    1.538e-08f, 1.452e-08f, 1.370e-08f, 1.293e-08f, 1.221e-08f, 1.152e-08f, 1.088e-08f, 1.026e-08f};

constexpr LengthFactors MakeFactors() {
  LengthFactors f;
  for (int note = 0; note < 256; ++note) {
    f.Factor[note] = FactorTable[note];
    // The float's 24-bit mantissa M and exponent e: the factor is M x
    // 2^(e - 150). Every factor here is a normal float below 1.
    const uint32_t bits = std::bit_cast<uint32_t>(FactorTable[note]);
    const int exponent = static_cast<int>(bits >> 23 & 0xFF);
    const int shift = 150 - exponent;
    const bool vanishes = (bits & 0x7FFFFFFF) == 0 || shift >= 64;
    f.Mantissa[note] = vanishes ? 0 : (bits & 0x7FFFFF) | 0x800000;
    f.Shift[note] = static_cast<uint8_t>(vanishes ? 0 : shift);
  }
  return f;
}

}  // namespace

// Declared extern in notes.h, so of external linkage.
constexpr LengthFactors TheFactors = MakeFactors();

namespace {

constexpr PitchNotes MakePitches() {
  PitchNotes p;
  for (int period = 0; period < PitchNotes::Size; ++period)
    p.Note[period] = NoteValue(static_cast<uint16_t>(period));
  return p;
}

}  // namespace

constexpr PitchNotes ThePitches = MakePitches();

uint32_t NoteLength(uint8_t note, uint16_t lengthWords, uint16_t bpm) {
  return NaturalLength(note, lengthWords, bpm);
}

