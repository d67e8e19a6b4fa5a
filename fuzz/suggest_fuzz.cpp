// Fuzz target: what corvane-convert --suggest and --guess do with a module
// from arbitrary bytes, in the process: the samples' sound and the song's
// usage measured (MeasureSong, with one meter kept from input to input as
// the batch tool keeps it), the suggestions with and without their
// evidence, the table, and the conversion with the suggestions applied.
//
// The input is the module file itself, with the user's settings from its
// last bytes (see module_input.h).
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/midi_check.h"
#include "fuzz/module_input.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"
#include "samplemap/samplemap.h"
#include "suggest/suggest.h"

namespace {

using fuzzsup::Require;

bool SameSettings(const Suggestion& a, const Suggestion& b) {
  return a.HasData == b.HasData && a.Untouched == b.Untouched && a.MidiInstr == b.MidiInstr &&
         std::memcmp(a.Transpose, b.Transpose, sizeof a.Transpose) == 0 &&
         std::memcmp(a.VolShift, b.VolShift, sizeof a.VolShift) == 0 && a.Class == b.Class &&
         a.PitchHz == b.PitchHz && a.Confidence == b.Confidence;
}

// The table is safe to read: a header row and one row per sample, each
// with the header's number of tab-separated fields; no control character
// but the tabs and the line ends; UTF-8 throughout.
void CheckTable(const std::string& table, int samples) {
  std::vector<int> fields{1};
  for (unsigned char c : table) {
    if (c == '\n')
      fields.push_back(1);
    else if (c == '\t')
      ++fields.back();
    else
      Require(c >= 0x20 && c != 0x7F, "no control character in the table");
  }
  Require(fields.back() == 1 && table.back() == '\n', "the table ends with a line end");
  fields.pop_back();
  Require(int(fields.size()) == samples + 1, "a header row and one row per sample");
  for (int f : fields) Require(f == fields.front(), "every row has the header's fields");
  for (size_t i = 0; i < table.size();) {
    const unsigned char c = static_cast<unsigned char>(table[i]);
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4 : 0;
    Require(length != 0 && c != 0xC0 && c != 0xC1 && i + length <= table.size(), "UTF-8 lead bytes");
    for (size_t k = 1; k < length; ++k)
      Require((static_cast<unsigned char>(table[i + k]) & 0xC0) == 0x80, "UTF-8 continuation bytes");
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  char songName[SongNameChars + 1];
  SampleTable samples;
  SongHead head;
  ConvertOptions options;
  if (!fuzzsup::LoadForConversion(data, size, songName, samples, head, options)) return 0;

  static SoundMeter meter;
  static SongSounds sounds;
  const FilePlace start = FPos(fuzzsup::ModChan);
  MeasureSong(fuzzsup::ModChan, head, samples, meter, sounds);
  Require(fuzzsup::SamePlace(FPos(fuzzsup::ModChan), start),
          "MeasureSong leaves the module channel where it was");

  // --suggest: the suggestions and their table.
  const std::vector<Suggestion> shown = SuggestSettings(samples, sounds.Sounds, sounds.Usage, true);
  Require(int(shown.size()) == samples.NumSamples, "one suggestion per sample");
  CheckTable(SuggestionTable(samples, shown), samples.NumSamples);

  // --guess: the same suggestions without their evidence, applied.
  const std::vector<Suggestion> guessed = SuggestSettings(samples, sounds.Sounds, sounds.Usage, false);
  Require(guessed.size() == shown.size(), "as many suggestions without the evidence");
  std::set<int> userPrograms;
  bool userPercussion = false;
  for (size_t i = 0; i < guessed.size(); ++i) {
    Require(SameSettings(guessed[i], shown[i]), "the evidence changes no suggestion");
    Require(guessed[i].Evidence.empty(), "no evidence when none is asked for");
    const SampleInfo& info = samples.Info[i];
    Require(guessed[i].HasData == (info.Length != 0), "HasData is whether the sample has data");
    if (!guessed[i].HasData || guessed[i].Untouched) continue;
    if (IsPercussion(info.MidiInstr))
      userPercussion = true;
    else
      userPrograms.insert(info.MidiInstr);
  }
  SampleTable applied = samples;
  ApplySuggestions(applied, guessed);
  for (int i = 0; i < samples.NumSamples; ++i) {
    const SampleInfo& before = samples.Info[i];
    const SampleInfo& after = applied.Info[i];
    const Suggestion& s = guessed[i];
    const bool takes = s.HasData && s.Untouched;
    Require(after.MidiInstr == (takes ? s.MidiInstr : before.MidiInstr) &&
                std::memcmp(after.Transpose, takes ? s.Transpose : before.Transpose,
                            sizeof after.Transpose) == 0 &&
                std::memcmp(after.VolShift, takes ? s.VolShift : before.VolShift,
                            sizeof after.VolShift) == 0,
            "only the untouched samples with data take their suggestions, whole");
  }
  // The suggestions keep within the MIDI channels whenever what the user
  // set does.
  const int channels = ChooseChannels(applied, fuzzsup::DrumChannel);
  if (int(userPrograms.size()) + (userPercussion ? 1 : 0) <= MidiChannels)
    Require(channels <= MidiChannels, "the suggestions fit the MIDI channels");
  if (channels <= MidiChannels) {
    BufFile mid;
    Require(OpenOut(mid, "out.mid") == 1, "OpenOut of the MIDI file");
    Require(ConvertMOD(fuzzsup::ModChan, mid, songName, applied, head, options) == 1,
            "ConvertMOD of the guessed settings reports success");
    Require(CloseOut(mid) == 1, "CloseOut of the MIDI file");
    std::vector<bool> hasData;
    for (int i = 0; i < applied.NumSamples; ++i) hasData.push_back(applied.Info[i].Length != 0);
    const midicheck::Result check = midicheck::Check(fuzzsup::ReadBytes("out.mid"), hasData);
    if (!check.ok()) fuzzsup::Fail("MIDI file of the guessed settings: " + check.problem);
  }
  CloseIn(fuzzsup::ModChan);
  return 0;
}
