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

namespace bench {

// A long dense song as real modules make them: `samples` samples (20 to
// 31) with data, `positions` positions over up to 64 distinct patterns,
// six cells in ten with a note, and the effects real songs use most, in
// the proportions they use them: none, volumes, volume slides, tone
// portamento, arpeggios, slides, vibrato, sample offsets, fine effects,
// retriggers, cuts and delays, a speed or tempo at the start of some
// patterns and now and then a break. The same seed gives the same song.
inline fixture::ModuleSpec DenseSong(int positions, int samples = 24, uint32_t seed = 1) {
  uint32_t x = seed * 2654435761u + 12345u;
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  fixture::ModuleSpec layout;
  layout.songName = "dense " + std::to_string(positions);
  for (int i = 0; i < samples; ++i) {
    fixture::SampleSpec s;
    s.name = "dense " + std::to_string(i + 1);
    s.lengthWords = static_cast<uint16_t>(300 + next(9000));
    s.volume = static_cast<uint8_t>(24 + next(41));
    if (next(3) == 0) s.repeatLength = static_cast<uint16_t>(s.lengthWords / 2);
    layout.samples.push_back(s);
  }
  struct Effect {
    uint8_t command, param;
    int weight;
  };
  const Effect effects[] = {{0x0, 0x00, 40}, {0xC, 0x30, 12}, {0xA, 0x02, 8}, {0x3, 0x06, 5},
                            {0x3, 0x00, 3},  {0x0, 0x37, 4},  {0x1, 0x02, 2}, {0x2, 0x02, 2},
                            {0x4, 0x46, 4},  {0x9, 0x20, 2},  {0x5, 0x01, 2}, {0x6, 0x01, 2},
                            {0xE, 0xA2, 2},  {0xE, 0x93, 1},  {0xE, 0xC3, 2}, {0xE, 0xD2, 1},
                            {0xE, 0x12, 1},  {0xC, 0x00, 2}};
  int total = 0;
  for (const Effect& e : effects) total += e.weight;
  const uint16_t periods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320,
                              285, 254, 226, 214, 190, 170, 160, 143, 127, 113};
  const int patterns = std::min(positions, 64);
  for (int p = 0; p < patterns; ++p) {
    fixture::Pattern pattern;
    for (int row = 0; row < 64; ++row)
      for (int c = 0; c < 4; ++c) {
        if (next(10) >= 6) {
          // Without a note: an effect on the sounding one, or nothing.
          if (next(3) == 0) pattern.At(row, c, fixture::Fx(0xA, static_cast<uint8_t>(next(2) ? 0x01 : 0x10)));
          continue;
        }
        int pick = static_cast<int>(next(uint32_t(total)));
        const Effect* e = effects;
        while (pick >= e->weight) pick -= (e++)->weight;
        const uint8_t sample = static_cast<uint8_t>(next(8) == 0 ? 0 : 1 + next(uint32_t(samples)));
        pattern.At(row, c, fixture::Note(periods[next(21)], sample, e->command, e->param));
      }
    if (p % 4 == 0) pattern.At(0, 3, fixture::Note(428, 1, 0xF, p % 8 ? 0x06 : 0x7D));
    if (p % 16 == 15) pattern.At(48, 2, fixture::Fx(0xD, 0x00));
    layout.patterns.push_back(pattern);
  }
  layout.songLength = static_cast<uint8_t>(positions);
  for (int i = 0; i < positions; ++i) layout.orders.push_back(static_cast<uint8_t>(i % patterns));
  return layout;
}

}  // namespace bench

namespace bench {

// The largest module read: 32 channels, 128 positions over 128 distinct
// patterns, a note with an effect in every cell (those of the worst case),
// 31 samples: the bounds of a conversion's time and memory.
inline fixture::ModuleSpec Largest() {
  fixture::ModuleSpec layout = WorstCase();
  layout.songName = "largest";
  layout.tag = "32CH";
  layout.channels = MostChannels;
  const fixture::ModuleSpec four = WorstCase();
  layout.patterns.clear();
  for (int p = 0; p < 128; ++p) {
    fixture::Pattern pattern;
    for (int row = 0; row < 64; ++row)
      for (int c = 0; c < MostChannels; ++c)
        pattern.At(row, c, four.patterns[(p + c / 4) % 64].cells[row][c % 4]);
    layout.patterns.push_back(pattern);
  }
  layout.orders.clear();
  for (int i = 0; i < 128; ++i) layout.orders.push_back(static_cast<uint8_t>(i));
  return layout;
}

}  // namespace bench
