// Fuzz target: the lookups of SetDefaults and the merge of SaveSamp on an
// arbitrary "corvane.map".
//
// Input: [k][s][13 bytes of settings][k names: a length byte, then the
// name][the map's contents]. k (1..8) samples with data carry the names;
// sample s of them is saved with the settings (instrument, then six 16-bit
// values) after the lookups.
//
// Properties: the lookups give each sample either what it had or the values
// of a line of its own name (exactly that line's values when the map is
// sorted); a sample without data is never looked up; the merge writes the
// old lines that carry something, in their order, with the sample's line at
// its place, so a sorted map stays sorted; "temp.$$$" does not stay behind;
// a saved sample is found again by the next lookup.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/map_text.h"
#include "samplemap/samplemap.h"
#include "sampleui/sampleui.h"

namespace {

using fuzzsup::Fail;
using fuzzsup::Require;

constexpr int16_t Sentinel[7] = {7, 1, 2, 3, 4, 5, 6};

// SetDefaults of "fz.mod", which has no settings file and is not open: the
// analysis has nothing to read, so only the map's lookups change anything.
int SetDefaultsWithoutModule(SampleTable& samples) {
  BufFile noModule;
  return SetDefaults(samples, "fz.mod", noModule, SongHead{});
}

void SetValues(SampleInfo& info, const int16_t v[7]) {
  info.MidiInstr = static_cast<uint8_t>(v[0]);
  for (int k = 0; k < 3; ++k) info.Transpose[k] = v[1 + k];
  for (int k = 0; k < 3; ++k) info.VolShift[k] = v[4 + k];
}

bool HasValues(const SampleInfo& info, const int16_t v[7]) {
  if (info.MidiInstr != static_cast<uint8_t>(v[0])) return false;
  for (int k = 0; k < 3; ++k)
    if (info.Transpose[k] != v[1 + k] || info.VolShift[k] != v[4 + k]) return false;
  return true;
}

// The values a complete map line gives, in the widths of the record.
bool LineValues(const std::string& line, int16_t out[7]) {
  maptext::Fields f = maptext::Scan(line);
  if (f.count < 5) return false;
  out[0] = static_cast<uint8_t>(f.v[0]);
  for (int k = 1; k < 7; ++k) out[k] = static_cast<int16_t>(f.v[k]);
  return true;
}

std::string MapLineOf(const std::string& key, const SampleInfo& info) {
  return key + " " + std::to_string(info.MidiInstr) + " " + std::to_string(info.Transpose[0]) +
         " " + std::to_string(info.Transpose[1]) + " " + std::to_string(info.Transpose[2]) + " " +
         std::to_string(info.VolShift[0]) + " " + std::to_string(info.VolShift[1]) + " " +
         std::to_string(info.VolShift[2]);
}

// Keys that the map cannot hold: none at all, or one with white space in
// it, which a reader would take for the end of the name.
bool Storable(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key)
    if (maptext::IsSpace(c)) return false;
  return true;
}

void CheckLookups(const SampleTable& samples, int k, const std::string& map) {
  const std::vector<std::string> lines = maptext::ValidLines(map);
  const bool exact = maptext::ScanfSafe(map);
  const bool sorted = maptext::SortedUnique(lines);
  for (int i = 0; i < k; ++i) {
    const SampleInfo& info = samples.Info[i];
    const std::string key = SimplifyName(info.Name);
    std::vector<const std::string*> own;
    for (const std::string& line : lines)
      if (maptext::NameOf(line) == key) own.push_back(&line);
    const bool kept = HasValues(info, Sentinel);
    if (!exact) {
      Require(kept || !own.empty(), "a lookup takes only a line of its own name");
    } else if (sorted) {
      int16_t v[7];
      if (!own.empty() && LineValues(*own[0], v))
        Require(HasValues(info, v), "a sorted map gives a sample its own line's values");
      else
        Require(kept, "an incomplete or missing line changes nothing");
    } else {
      bool fromOwn = false;
      for (const std::string* line : own) {
        int16_t v[7];
        fromOwn = fromOwn || (LineValues(*line, v) && HasValues(info, v));
      }
      Require(kept || fromOwn, "a lookup takes the values of a line of its own name");
    }
  }
  Require(HasValues(samples.Info[k], Sentinel), "a sample without data is not looked up");
}

// The old lines in order, the new line in place of the first line of the
// same name or before the first line whose name sorts after the key.
std::vector<std::string> ExpectedMerge(const std::vector<std::string>& old, const std::string& key,
                                       const std::string& newLine) {
  std::vector<std::string> out;
  bool written = false;
  for (const std::string& line : old) {
    if (!written) {
      const std::string name = maptext::NameOf(line);
      if (name == key) {
        out.push_back(newLine);
        written = true;
        continue;
      }
      if (key < name) {
        out.push_back(newLine);
        written = true;
      }
    }
    out.push_back(line);
  }
  if (!written) out.push_back(newLine);
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

void CheckSave(const SampleInfo& info, const std::string& oldMap) {
  const std::string key = SimplifyName(info.Name);
  ConUseScript();
  ConScriptKey('x');  // for a box, should one come
  SaveSamp(info);
  const bool boxShown = ConScriptPending() == 0;
  const std::vector<uint8_t> bytes = fuzzsup::ReadBytes("corvane.map");
  const std::string newMap(bytes.begin(), bytes.end());
  Require(!fuzzsup::Exists("temp.$$$"), "temp.$$$ does not stay behind");

  if (!Storable(key)) {
    Require(newMap == oldMap, "a sample that cannot be stored leaves the map as it was");
    Require(boxShown, "a sample that cannot be stored is refused with a box");
    return;
  }
  Require(!boxShown, "saving into a writable map shows no box");
  const std::vector<std::string> old = maptext::ValidLines(oldMap);
  const std::string newLine = MapLineOf(key, info);
  if (newMap != Joined(ExpectedMerge(old, key, newLine)))
    Fail("the merged map is not the old lines with the new one in place");
  const std::vector<std::string> merged = maptext::ValidLines(newMap);
  if (maptext::SortedUnique(old))
    Require(maptext::SortedUnique(merged), "a sorted map stays sorted (by the names read back)");

  // The saved settings come back at the next lookup, when the map is
  // sorted (a hand-made disorder can hide a line from the forward scan).
  if (!maptext::SortedUnique(merged)) return;
  SampleTable again;
  again.NumSamples = 1;
  std::memcpy(again.Info[0].Name, info.Name, sizeof info.Name);
  again.Info[0].Length = 8;
  SetValues(again.Info[0], Sentinel);
  ConUseScript();
  Require(SetDefaultsWithoutModule(again) == 1, "SetDefaults after the save");
  const SampleInfo& got = again.Info[0];
  Require(got.MidiInstr == info.MidiInstr && std::memcmp(got.Transpose, info.Transpose, 6) == 0 &&
              std::memcmp(got.VolShift, info.VolShift, 6) == 0,
          "a saved sample is found again with its settings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const int k = byte() % 8 + 1;
  const int saved = byte() % k;
  int16_t settings[7];
  settings[0] = byte();
  for (int j = 1; j < 7; ++j) {
    uint16_t hi = byte();
    settings[j] = static_cast<int16_t>(hi << 8 | byte());
  }

  SampleTable samples;
  samples.NumSamples = 31;
  for (int i = 0; i < k; ++i) {
    const size_t length = byte() % 23;
    SampleInfo& info = samples.Info[i];
    for (size_t j = 0; j < length; ++j) info.Name[j] = static_cast<char>(byte());
    info.Length = 8;
    SetValues(info, Sentinel);
  }
  // A slot without data that bears the first name.
  std::memcpy(samples.Info[k].Name, samples.Info[0].Name, sizeof samples.Info[0].Name);
  SetValues(samples.Info[k], Sentinel);
  const std::string map(reinterpret_cast<const char*>(data) + at, size - at);

  std::remove("fz.mm");
  std::remove("temp.$$$");
  fuzzsup::WriteBytes("corvane.map", reinterpret_cast<const uint8_t*>(map.data()), map.size());
  ConUseScript();
  Require(SetDefaultsWithoutModule(samples) == 1, "SetDefaults with a map present");
  CheckLookups(samples, k, map);

  SampleInfo info = samples.Info[saved];
  SetValues(info, settings);
  CheckSave(info, map);
  return 0;
}
