// The benchmark's worst case, built in code: 31 samples with data, 128 song
// positions over 64 patterns, a note with an effect in every cell, so that
// every pass of the conversion has the most to do that a module can ask.
#pragma once

#include <cstdint>
#include <vector>

#include "modfile/modfile.h"
#include "tests/support/mod_builder.h"

namespace bench {

inline fixture::ModuleSpec WorstCase() {
  fixture::ModuleSpec layout;
  layout.songName = "worst case";
  for (int i = 0; i < 31; ++i) {
    fixture::SampleSpec s;
    s.name = "sample " + std::to_string(i + 1);
    s.lengthWords = static_cast<uint16_t>(200 + (i * 977) % 12000);
    s.volume = static_cast<uint8_t>(20 + (i * 7) % 45);
    if (i % 3 == 0) {  // every third sample loops
      s.repeatStart = 0;
      s.repeatLength = static_cast<uint16_t>(s.lengthWords / 2);
    }
    for (int k = 0; k < 2 * s.lengthWords; ++k)
      s.data.push_back(static_cast<int8_t>(((k * (i + 5)) & 0xFF) - 128));
    layout.samples.push_back(s);
  }
  // Pitch, volume and retrigger effects; the song-structure effects are left
  // out, since a break or a jump would only skip rows.
  struct Effect {
    uint8_t command, param;
  };
  const Effect effects[] = {{0x0, 0x37}, {0x1, 0x04}, {0x2, 0x03}, {0x3, 0x08}, {0x4, 0x44},
                            {0x5, 0x21}, {0x6, 0x12}, {0x9, 0x10}, {0xA, 0x20}, {0xC, 0x30},
                            {0xE, 0x13}, {0xE, 0x22}, {0xE, 0x93}, {0xE, 0xA2}, {0xE, 0xB2},
                            {0xE, 0xC3}, {0xE, 0xD2}, {0x0, 0x47}, {0xE, 0x91}, {0x3, 0x00}};
  const uint16_t periods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320,
                              285, 254, 226, 214, 190, 170, 160, 143, 127, 113};
  for (int p = 0; p < 64; ++p) {
    fixture::Pattern pattern;
    for (int row = 0; row < 64; ++row)
      for (int c = 0; c < 4; ++c) {
        int k = p * 256 + row * 4 + c;
        const Effect& e = effects[(k * 7 + p) % 20];
        // One cell in eight has no sample number and plays the channel's last.
        uint8_t sample = static_cast<uint8_t>(k % 8 == 5 ? 0 : (k * 13 + p) % 31 + 1);
        pattern.At(row, c, fixture::Note(periods[(k * 5 + row) % 21], sample, e.command, e.param));
      }
    // A change of speed and tempo at the start of every pattern.
    pattern.At(0, 3, fixture::Note(428, 4, 0xF, p % 2 ? 0x05 : 0x7D));
    layout.patterns.push_back(pattern);
  }
  layout.songLength = 128;
  layout.orders.clear();
  for (int i = 0; i < 128; ++i) layout.orders.push_back(static_cast<uint8_t>((i * 21) % 64));
  return layout;
}

// Fifteen melodic programs, some with chords, and sixteen percussion
// samples: the most channels a conversion allows.
inline void WorstCaseSettings(SampleTable& t) {
  for (int i = 0; i < t.NumSamples; ++i) {
    SampleInfo& info = t.Info[i];
    if (i < 15) {
      info.MidiInstr = static_cast<uint8_t>(i * 8);
      info.Transpose[0] = static_cast<int16_t>(i % 3 == 0 ? -12 : 0);
      info.Transpose[1] = static_cast<int16_t>(i % 2 == 0 ? 4 : 0);
      info.Transpose[2] = static_cast<int16_t>(i % 4 == 0 ? 7 : 0);
    } else {
      info.MidiInstr = static_cast<uint8_t>(0x80 + 35 + i - 15);
    }
    info.VolShift[0] = static_cast<int16_t>(i % 5);
    info.VolShift[1] = static_cast<int16_t>(1 + i % 3);
    info.VolShift[2] = static_cast<int16_t>(1 + i % 2);
  }
}

}  // namespace bench
