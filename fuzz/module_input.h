// The input of the conversion targets: a module file, with the settings a
// user would give its samples taken from the input's last bytes (so the
// seeds are plain modules, and every mutation of the sample data also varies
// instruments, chords and volume formulas).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"
#include "samplemap/samplemap.h"

namespace fuzzsup {

// Whether an input channel is where it was: the same offset and buffer.
inline bool SamePlace(const FilePlace& a, const FilePlace& b) {
  return a.Offset == b.Offset && a.Chan.Pos == b.Chan.Pos && a.Chan.Count == b.Chan.Count &&
         a.Chan.Buf == b.Chan.Buf;
}

// The module channel of the conversion targets, as the program's Mod.File.
inline BufFile ModChan;
// The percussion channel the input chose (MapSettings), 0-based.
inline int16_t DrumChannel = StartDrumChannel;

// Instruments as the user could have mapped them: percussion keys of any
// value, and melodic programs from a set small enough (15 programs) that the
// 16 channels always suffice, unless the input asks for the whole range; and
// the options of the Options menu, and the batch tool's player timing,
// volume following and bends.
inline void MapSettings(SampleTable& samples, ConvertOptions& options, TailReader& tail) {
  const uint8_t flags = tail.Byte();
  options.TempoType = flags & 1;
  options.Timing = (flags & 0x40) ? ConvertTiming::Player : ConvertTiming::TempoType;
  options.FollowVolume = (flags & 0x80) != 0;
  // Bends and finetune, with player timing as --guess has them.
  options.Bends = options.Finetune = (flags & 0x48) == 0x48;
  if (options.FollowVolume) options.ChannelVolume = static_cast<uint8_t>(flags >> 1 & 0x7F);
  DrumChannel = static_cast<int16_t>((flags >> 1) & 0x0F);
  const bool anyProgram = (flags & 0x20) != 0;
  for (int i = 0; i < samples.NumSamples; ++i) {
    if ((tail.Byte() & 1) == 0) continue;  // keeps the analysis's proposal
    SampleInfo& info = samples.Info[i];
    uint8_t instr = tail.Byte();
    if (!IsPercussion(instr) && !anyProgram) instr = static_cast<uint8_t>((instr % 15) * 8);
    info.MidiInstr = instr;
    // Hand-edited files can hold any 16-bit values here.
    for (int16_t& t : info.Transpose) t = tail.I16();
    for (int16_t& v : info.VolShift) v = tail.I16();
  }
}

// Writes the module, opens ModChan on it and runs what the program runs
// before a conversion: the header reader, the analysis (checked to put the
// stream back and to propose a formula (0, m, 1..16)), the settings, the
// options and the channel allocation. Returns false, with ModChan closed,
// for a module the program refuses or a selection of more than 16 channels.
// The module's tag for a restart byte (at 951, which nothing reads) from
// 0x80 up: a count of (byte & 31) + 1 channels, written as FLT8 for 8 when
// bit 5 is set. So that a one-byte mutation of any M.K. seed reaches every
// channel count from 1 to 32 (with its patterns read as that many
// channels), where the tag alone would seldom be hit.
inline void ChannelsFromRestart(std::string& image) {
  constexpr size_t RestartAt = HeadersOffset + SampleHeaderBytes * TaggedSamples + 1;
  if (image.size() < TagOffset + TagBytes || image.compare(TagOffset, TagBytes, "M.K.") != 0)
    return;
  const uint8_t restart = static_cast<uint8_t>(image[RestartAt]);
  if (restart < 0x80) return;
  const int channels = (restart & 31) + 1;
  std::string tag;
  if (channels == 8 && (restart & 0x20))
    tag = "FLT8";
  else if (channels < 10)
    tag = std::to_string(channels) + "CHN";
  else
    tag = std::to_string(channels) + "CH";
  image.replace(TagOffset, TagBytes, tag);
}

inline bool LoadForConversion(const uint8_t* data, size_t size,
                              char songName[SongNameChars + 1], SampleTable& samples,
                              SongHead& head, ConvertOptions& options) {
  std::string image(reinterpret_cast<const char*>(data), size);
  ChannelsFromRestart(image);
  WriteBytes("in.mod", reinterpret_cast<const uint8_t*>(image.data()), image.size());
  Require(OpenIn(ModChan, "in.mod") == 1, "OpenIn of the module");
  if (!ReadModSpecs(ModChan, songName, samples, head)) {
    CloseIn(ModChan);
    return false;
  }
  Require(samples.NumSamples == 15 || samples.NumSamples == 31, "a sample count of 15 or 31");
  Require(songName[20] == 0, "song name terminated");

  const long before = std::ftell(ModChan.Handle.get());
  ScanSamples(ModChan, head, samples);
  Require(std::ftell(ModChan.Handle.get()) == before, "ScanSamples leaves the stream alone");
  for (int i = 0; i < samples.NumSamples; ++i) {
    const SampleInfo& s = samples.Info[i];
    Require(s.VolShift[0] == 0 && s.VolShift[1] >= 1 && s.VolShift[2] >= 1 && s.VolShift[2] <= 16,
            "a proposed formula of (0, m, 1..16)");
  }

  TailReader tail(data, size);
  MapSettings(samples, options, tail);
  if (ChooseChannels(samples, DrumChannel) > MidiChannels) {
    CloseIn(ModChan);
    return false;
  }
  return true;
}

}  // namespace fuzzsup
