// Cells, the row's tick plan and the note events, with the helpers that
// turn periods into notes, estimate how long a sample sounds and clamp
// velocities.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "midiconv/engine.h"

namespace {

// Amiga periods of MIDI notes 36 (index 0) to 107 (index 71).
constexpr uint16_t PeriodTable[72] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907, 856, 808, 762,
    720,  678,  640,  604,  570,  538,  508,  480,  453,  428,  404, 381, 360, 339, 320,
    302,  285,  269,  254,  240,  226,  214,  202,  190,  180,  170, 160, 151, 143, 135,
    127,  120,  113,  107,  101,  95,   90,   85,   80,   76,   71,  67,  64,  60,  57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,  28};
constexpr uint8_t FirstTableNote = 36;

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

// The factor of any 8-bit note. Notes outside the table (an arpeggio high
// above note 107, or the negated notes that slides far past the period
// range produce) continue the table's own rule, rounded and stored the same
// way, instead of reading past its ends.
struct LengthFactors {
  float Factor[256];
  LengthFactors() {
    for (int note = 0; note < 256; ++note) {
      int i = note - FirstTableNote;
      if (i >= 0 && i < 84) {
        Factor[note] = LengthTable[i];
        continue;
      }
      char decimal[32];
      std::snprintf(decimal, sizeof(decimal), "%.3e", 0.0032 * std::pow(2.0, -i / 12.0));
      Factor[note] = std::strtof(decimal, nullptr);
    }
  }
};

const LengthFactors& Factors() {
  static const LengthFactors factors;
  return factors;
}

bool IsPercussion(const SampleInfo& info) { return (info.MidiInstr & 0x80) != 0; }

void Out(ConvState& st, uint8_t byte) { OutByte(*st.Mid, byte); }

// Data bytes hold 7 bits: a transposed key beyond them moves by whole
// octaves until it fits, so it keeps its pitch class.
uint8_t FoldKey(int key) {
  while (key < 0) key += 12;
  while (key > 127) key -= 12;
  return static_cast<uint8_t>(key);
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
    int pitch = PitchNote(st.LastPeriod[c]);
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

}  // namespace

uint8_t NoteValue(uint16_t period) {
  if (period == 0) return 0;
  int low = 0, high = 71, mid = 35;
  while (high - low > 1) {
    if (PeriodTable[mid] >= period)
      low = mid;
    else
      high = mid;
    mid = (low + high) / 2;
  }
  // Ties go to the lower note; periods beyond the table's ends come out as
  // its nearest end by the same comparison.
  if (period - PeriodTable[high] < PeriodTable[low] - period)
    return static_cast<uint8_t>(high + FirstTableNote);
  return static_cast<uint8_t>(low + FirstTableNote);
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

uint8_t PitchNote(int16_t period) {
  if (period < 0) return static_cast<uint8_t>(-int(period));
  return NoteValue(static_cast<uint16_t>(period));
}

void InterpretCell(ConvState& st, int c) {
  BufFile& mod = *st.Mod;
  TickEntry& start = st.TickPlan[c][0];
  start.Vol = st.Sample ? st.Sample->Volume : 0;

  uint8_t b0 = InByte(mod), b1 = InByte(mod), b2 = InByte(mod), b3 = InByte(mod);
  uint8_t s = static_cast<uint8_t>((b0 & 0xF0) + (b2 >> 4));
  int16_t p = static_cast<int16_t>(((b0 & 0x0F) << 8) + b1);
  uint16_t effect = static_cast<uint16_t>(((b2 & 0x0F) << 8) + b3);
  if (st.Pass == 0) p = 0;  // the tempo track strikes no notes

  // Any note or sample number in the channel, whoever's, ends our note.
  if ((p != 0 || s != 0) && st.NoteLeft[c] != 0) NoteOff(st, c);

  uint8_t n = static_cast<uint8_t>(st.Pass);
  if (p == 0 && s == n) {
    // The sample number alone strikes the channel's last note again.
    p = st.LastPeriod[c];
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

  if (!SongEffect(st, effect)) PitchVolEffect(st, c, p, s, effect);
}

void RenderRow(ConvState& st) {
  if (st.Pass == 0) {
    st.PendingTicks += RowTicks;
    return;
  }
  const SampleInfo& info = *st.Sample;
  for (int k = 0; k < RowTicks; ++k) {
    for (int c = 0; c < ModChannels; ++c) {
      TickEntry& e = st.TickPlan[c][k];
      if (e.Period != 0) {
        if (st.NoteLeft[c] != 0) NoteOff(st, c);
        st.LastPeriod[c] = e.Period;
        e.Period = 0;
        st.LastVol[c] = static_cast<uint8_t>(e.Vol & 0xFF);
        NoteEvents(st, c, 0x90);
        // A sample too short to last one tick still gets its note-off, on
        // the next tick.
        uint32_t length = NoteLength(PitchNote(st.LastPeriod[c]), info.Length, st.Bpm);
        st.NoteLeft[c] = length == 0 ? 1 : length;
      } else if (st.NoteLeft[c] == 1) {
        NoteOff(st, c);
      } else if (st.NoteLeft[c] > 1) {
        --st.NoteLeft[c];
      }
    }
    ++st.PendingTicks;
  }
}

void FinalNoteOffs(ConvState& st) {
  if (!st.Sample) return;
  for (int c = 0; c < ModChannels; ++c)
    if (st.NoteLeft[c] != 0) NoteOff(st, c);
}
