// Converting modules built in code: a minimal header reader (so these tests
// need nothing of the module reader's), the settings a test gives its
// samples, and one call that writes the module, converts it and reads the
// MIDI file back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "midiconv/midiconv.h"
#include "samplemap/samplemap.h"
#include "tests/midiconv/midi_text.h"
#include "tests/support/mod_builder.h"

namespace convfix {

using fixture::Cell;
using fixture::ModuleSpec;
using fixture::Pattern;
using fixture::SampleSpec;

// The sample headers of a module image, the way the module reader fills
// them: names, lengths (0 below 4 words, 0xFFFF when looped), volumes.
inline SampleTable ReadHeaders(const std::vector<uint8_t>& b, char songName[21]) {
  SampleTable t;
  std::string tag = b.size() >= 1084 ? std::string(b.begin() + 1080, b.begin() + 1084) : "";
  t.NumSamples = (tag == "M.K." || tag == "M!K!" || tag == "FLT4") ? 31 : 15;
  auto at = [&](size_t i) -> uint8_t { return i < b.size() ? b[i] : 0; };
  for (int i = 0; i < 20; ++i) songName[i] = static_cast<char>(at(i));
  songName[20] = 0;
  for (int s = 0; s < t.NumSamples; ++s) {
    size_t h = 20 + 30 * size_t(s);
    SampleInfo& info = t.Info[s];
    for (int i = 0; i < 22; ++i) info.Name[i] = static_cast<char>(at(h + i));
    info.Name[22] = 0;
    info.Length = uint16_t(at(h + 22) << 8 | at(h + 23));
    if (info.Length < 4) info.Length = 0;
    info.Volume = at(h + 25);
    int16_t repeat = static_cast<int16_t>(at(h + 28) << 8 | at(h + 29));
    if (repeat > 1 && info.Length != 0) info.Length = 0xFFFF;
    info.MidiInstr = 0;
  }
  return t;
}

// Every sample with data on its own channel (slot 1 on 0, slot 2 on 1, ...),
// percussion on DrumChann; the test's setup may change any of it afterwards.
inline void DefaultChannels(SampleTable& t) {
  for (int s = 0; s < t.NumSamples; ++s) {
    SampleInfo& info = t.Info[s];
    info.MidiChan = info.Length == 0 ? 255 : static_cast<uint8_t>(s % 16);
  }
}

struct Result {
  int returned = -1;
  std::vector<uint8_t> bytes;
  miditext::File midi;
  // Where the module channel stood afterwards: the next byte it delivers.
  uint8_t nextModuleByte = 0;
  SampleTable samples;  // as converted
};

using Setup = std::function<void(SampleTable&)>;

// Writes the module into the current folder, converts it with the given
// tempo type and returns the file. Run inside a fixture::ScratchDir.
inline Result Convert(const ModuleSpec& spec, const Setup& setup = nullptr, int tempoType = 1) {
  std::vector<uint8_t> image = fixture::BuildModule(spec);
  fixture::WriteFile("in.mod", image);
  char songName[21];
  SampleTable samples = ReadHeaders(image, songName);
  DefaultChannels(samples);
  if (setup) setup(samples);

  int16_t oldTempoType = TempoType;
  TempoType = static_cast<int16_t>(tempoType);
  BufFile mod, mid;
  Result r;
  EXPECT_EQ(OpenIn(mod, "in.mod"), 1);
  Inskipp(mod, 20 + 30u * samples.NumSamples);
  EXPECT_EQ(OpenOut(mid, "out.mid"), 1);
  r.returned = ConvertMOD(mod, mid, songName, samples);
  r.samples = samples;
  r.nextModuleByte = InByte(mod);
  CloseOut(mid);
  CloseIn(mod);
  TempoType = oldTempoType;
  r.bytes = fixture::ReadFile("out.mid");
  r.midi = miditext::Parse(r.bytes);
  EXPECT_EQ(r.midi.error, "");
  return r;
}

// A module of 31 slots whose sample 1 is a one-shot of `words` words at
// volume `volume`; one pattern per entry of `patterns`, played in order.
inline ModuleSpec OneSample(std::vector<Pattern> patterns, uint16_t words = 1000,
                            uint8_t volume = 64) {
  ModuleSpec spec;
  spec.songName = "test";
  SampleSpec s;
  s.name = "lead";
  s.lengthWords = words;
  s.volume = volume;
  spec.samples = {s};
  spec.songLength = static_cast<uint8_t>(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) spec.orders.push_back(static_cast<uint8_t>(i));
  spec.patterns = std::move(patterns);
  return spec;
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
