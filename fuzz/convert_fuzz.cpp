// Fuzz target: a module from arbitrary bytes through the header reader, the
// sample analysis, the channel allocation and a full conversion; the MIDI
// file written must pass the structural check of midi_check.h.
//
// The input is the module file itself. The settings that a user would give
// the samples are taken from the input's last bytes (see TailReader), so the
// seeds are plain modules and every mutation of the sample data also varies
// instruments, chords and volume formulas.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/midi_check.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"
#include "samplemap/samplemap.h"

namespace {

using fuzzsup::Require;

// Instruments as the user could have mapped them: percussion keys of any
// value, and melodic programs from a set small enough (15 programs) that the
// 16 channels always suffice, unless the input asks for the whole range.
void MapSettings(SampleTable& samples, fuzzsup::TailReader& tail) {
  const uint8_t flags = tail.Byte();
  TempoType = flags & 1;
  DrumChann = static_cast<int16_t>((flags >> 1) & 0x0F);
  const bool anyProgram = (flags & 0x20) != 0;
  for (int i = 0; i < samples.NumSamples; ++i) {
    if ((tail.Byte() & 1) == 0) continue;  // keeps the analysis's proposal
    SampleInfo& info = samples.Info[i];
    uint8_t instr = tail.Byte();
    if (!(instr & 0x80) && !anyProgram) instr = static_cast<uint8_t>((instr % 15) * 8);
    info.MidiInstr = instr;
    // Hand-edited files can hold any 16-bit values here.
    for (int16_t& t : info.Transpose) t = tail.I16();
    for (int16_t& v : info.VolShift) v = tail.I16();
  }
}

bool SamePlace(const FilePlace& a, const FilePlace& b) {
  return a.Offset == b.Offset && a.Chan.Pos == b.Chan.Pos && a.Chan.Count == b.Chan.Count &&
         a.Chan.Buf == b.Chan.Buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsup::EnterWorkDir();
  fuzzsup::WriteBytes("in.mod", data, size);

  Require(OpenIn(ModFile, "in.mod") == 1, "OpenIn of the module");
  char songName[21];
  SampleTable samples;
  if (!ReadModSpecs(ModFile, songName, samples)) {
    CloseIn(ModFile);
    return 0;
  }
  Require(samples.NumSamples == 15 || samples.NumSamples == 31, "a sample count of 15 or 31");
  Require(songName[20] == 0, "song name terminated");

  const long before = std::ftell(ModFile.Handle.get());
  ScanSamples(samples);
  Require(std::ftell(ModFile.Handle.get()) == before, "ScanSamples puts the stream back");
  for (int i = 0; i < samples.NumSamples; ++i) {
    const SampleInfo& s = samples.Info[i];
    Require(s.VolShift[0] == 0 && s.VolShift[1] >= 1 && s.VolShift[2] >= 1 && s.VolShift[2] <= 16,
            "a proposed formula of (0, m, 1..16)");
  }

  fuzzsup::TailReader tail(data, size);
  MapSettings(samples, tail);
  if (ChooseChannels(samples) > 16) {
    CloseIn(ModFile);
    return 0;
  }

  BufFile mid;
  Require(OpenOut(mid, "out.mid") == 1, "OpenOut of the MIDI file");
  const FilePlace start = FPos(ModFile);
  Require(PosI == 0, "an empty track log before the conversion");
  Require(ConvertMOD(ModFile, mid, songName, samples) == 1, "ConvertMOD reports success");
  Require(PosI == 0, "an empty track log after the conversion");
  Require(SamePlace(FPos(ModFile), start), "ConvertMOD leaves the module channel where it was");
  Require(CloseOut(mid) == 1, "CloseOut of the MIDI file");
  CloseIn(ModFile);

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
    if (s.Length != 0 && (s.MidiInstr & 0x80))
      Require(track.channel == DrumChann, "percussion plays on the drum channel");
  }
  return 0;
}
