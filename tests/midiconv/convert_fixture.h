// Converting modules built in code: one call that writes the module, gives
// its samples their settings, converts it and reads the MIDI file back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "midiconv/midiconv.h"
#include "tests/midiconv/midi_text.h"
#include "tests/midiconv/module_headers.h"
#include "tests/support/mod_builder.h"

namespace convfix {

using fixture::Cell;
using fixture::ModuleSpec;
using fixture::Pattern;
using fixture::SampleSpec;

struct Result {
  int returned = -1;
  std::vector<uint8_t> bytes;
  miditext::File midi;
  // Where the module channel stood afterwards: the next byte it delivers.
  uint8_t nextModuleByte = 0;
  SampleTable samples;  // as converted
};

// The tempo type (0 or 1) of Convert that stands for player timing.
constexpr int PlayerTiming = 2;

// Writes the module into the current folder, converts it with the given
// tempo type (or PlayerTiming), following its volume changes or not, and
// returns the file. Run inside a fixture::ScratchDir.
inline Result Convert(const ModuleSpec& layout, const Setup& setup = nullptr, int tempoType = 1,
                      bool followVolume = false) {
  fixture::WriteFile("in.mod", fixture::BuildModule(layout));
  ConvertOptions options;
  options.TempoType = static_cast<int16_t>(tempoType & 1);
  if (tempoType == PlayerTiming) options.Timing = ConvertTiming::Player;
  options.FollowVolume = followVolume;
  Converted c = ConvertModule("in.mod", "out.mid", setup, options);
  EXPECT_EQ(c.moduleOpened, 1);
  EXPECT_EQ(c.midiOpened, 1);
  Result r;
  r.returned = c.returned;
  r.samples = c.samples;
  r.nextModuleByte = c.nextByte;
  r.bytes = fixture::ReadFile("out.mid");
  r.midi = miditext::Parse(r.bytes);
  EXPECT_EQ(r.midi.error, "");
  return r;
}

// A module of 31 slots whose sample 1 is a one-shot of `words` words at
// volume `volume`; one pattern per entry of `patterns`, played in order.
inline ModuleSpec OneSample(std::vector<Pattern> patterns, uint16_t words = 1000,
                            uint8_t volume = 64) {
  ModuleSpec layout;
  layout.songName = "test";
  SampleSpec s;
  s.name = "lead";
  s.lengthWords = words;
  s.volume = volume;
  layout.samples = {s};
  layout.songLength = static_cast<uint8_t>(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) layout.orders.push_back(static_cast<uint8_t>(i));
  layout.patterns = std::move(patterns);
  return layout;
}

// A pattern from (row, channel, cell) triples.
struct Placed {
  int row, chan;
  Cell cell;
};
inline Pattern Pat(std::initializer_list<Placed> cells) {
  Pattern p;
  for (const Placed& c : cells) p.At(c.row, c.chan, c.cell);
  return p;
}

}  // namespace convfix
