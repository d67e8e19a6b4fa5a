// Fuzz target: a module from arbitrary bytes through the header reader, the
// sample analysis, the channel allocation and a full conversion; the MIDI
// file written must pass the structural check of midi_check.h.
//
// The input is the module file itself (see module_input.h).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/midi_check.h"
#include "fuzz/module_input.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"
#include "samplemap/samplemap.h"

namespace {

using fuzzsup::Require;
using fuzzsup::SamePlace;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  char songName[SongNameChars + 1];
  SampleTable samples;
  SongHead head;
  ConvertOptions options;
  if (!fuzzsup::LoadForConversion(data, size, songName, samples, head, options)) return 0;

  BufFile mid;
  Require(OpenOut(mid, "out.mid") == 1, "OpenOut of the MIDI file");
  const FilePlace start = FPos(fuzzsup::ModChan);
  Require(PosI == 0, "an empty track log before the conversion");
  Require(ConvertMOD(fuzzsup::ModChan, mid, songName, samples, head, options) == 1, "ConvertMOD reports success");
  Require(PosI == 0, "an empty track log after the conversion");
  Require(SamePlace(FPos(fuzzsup::ModChan), start), "ConvertMOD leaves the module channel where it was");
  Require(CloseOut(mid) == 1, "CloseOut of the MIDI file");
  CloseIn(fuzzsup::ModChan);

  std::vector<bool> hasData;
  for (int i = 0; i < samples.NumSamples; ++i) hasData.push_back(samples.Info[i].Length != 0);
  const midicheck::Result check = midicheck::Check(fuzzsup::ReadBytes("out.mid"), hasData);
  if (!check.ok()) fuzzsup::Fail("MIDI file: " + check.problem);
  for (int i = 0; i < samples.NumSamples; ++i) {
    const midicheck::Track& track = check.tracks[i + 1];
    const SampleInfo& s = samples.Info[i];
    if (s.Length != 0)
      Require(track.channel == s.MidiChan,
              "sample " + std::to_string(i + 1) + " plays on its allocated channel");
    if (s.Length != 0 && IsPercussion(s.MidiInstr))
      Require(track.channel == fuzzsup::DrumChannel, "percussion plays on the drum channel");
  }
  return 0;
}
