// Sample tables built in code, for the tests of the settings and of the
// commands that show them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "modfile/modfile.h"
#include "samplemap/samplemap.h"

namespace fixture {

// A sample record with data unless `lengthWords` is 0.
inline SampleInfo MakeSample(const std::string& name, uint16_t lengthWords = 100, uint8_t instr = 0,
                             std::initializer_list<int16_t> transpose = {0, 0, 0},
                             std::initializer_list<int16_t> volShift = {0, 1, 1}) {
  SampleInfo info;
  std::strncpy(info.Name, name.c_str(), SampleNameChars);
  info.Name[SampleNameChars] = 0;
  info.Length = lengthWords;
  info.Volume = 64;
  info.MidiInstr = instr;
  int k = 0;
  for (int16_t t : transpose) info.Transpose[k++] = t;
  k = 0;
  for (int16_t v : volShift) info.VolShift[k++] = v;
  return info;
}

inline SampleTable MakeTable(std::initializer_list<SampleInfo> samples, uint8_t numSamples = 0) {
  SampleTable table;
  int i = 0;
  for (const SampleInfo& s : samples) table.Info[i++] = s;
  table.NumSamples = numSamples ? numSamples : static_cast<uint8_t>(samples.size());
  return table;
}

// LoadSettings and ApplyMap without a module open, as a module's load runs
// them: the analysis, which a missing settings file would call for, has
// nothing to read and leaves the table as it is.
inline MapLookup LoadWithoutModule(SampleTable& table, const std::string& modFN) {
  BufFile noModule;
  LoadSettings(table, modFN, noModule, SongHead{});
  return ApplyMap(table);
}

}  // namespace fixture
