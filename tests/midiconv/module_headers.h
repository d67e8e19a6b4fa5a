// A minimal reader of a module image's sample headers, so that the
// conversion tests need nothing of the module reader's, and a channel
// layout for tests that do not care about the allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modfile/modfile.h"

namespace convfix {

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

// Every sample with data on its own channel (slot 1 on 0, slot 2 on 1, ...,
// wrapping after 16), empty slots on none; a test that wants percussion
// sets its samples' MidiInstr and channel itself.
inline void DefaultChannels(SampleTable& t) {
  for (int s = 0; s < t.NumSamples; ++s) {
    SampleInfo& info = t.Info[s];
    info.MidiChan = info.Length == 0 ? 255 : static_cast<uint8_t>(s % 16);
  }
}

}  // namespace convfix
