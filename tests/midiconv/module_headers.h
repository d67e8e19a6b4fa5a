// Converting a module file the way the program does: the module is opened
// and its headers are read through the channel, which leaves the channel at
// the song-length byte, and the conversion starts from there. No GoogleTest
// here: the corpus program uses it as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "midiconv/midiconv.h"
#include "modfile/modfile.h"

namespace convfix {

// ConvertMOD, or an engine that converts as it does, without a progress
// callback unless it brings its own.
using Engine =
    std::function<int(BufFile& mod, BufFile& mid, const char* songName,
                      const SampleTable& samples, const SongHead& head, const ConvertOptions& options)>;
inline int DefaultEngine(BufFile& mod, BufFile& mid, const char* songName,
                         const SampleTable& samples, const SongHead& head,
                         const ConvertOptions& options) {
  return ConvertMOD(mod, mid, songName, samples, head, options);
}
using Setup = std::function<void(SampleTable&)>;

// Every sample with data on its own channel (slot 1 on 0, slot 2 on 1, ...,
// wrapping after 16), empty slots on none; a test that wants percussion
// sets its samples' MidiInstr and channel itself.
inline void DefaultChannels(SampleTable& t) {
  for (int s = 0; s < t.NumSamples; ++s) {
    SampleInfo& info = t.Info[s];
    info.MidiChan = info.Length == 0 ? 255 : static_cast<uint8_t>(s % 16);
  }
}

// Opens a module and reads its song name, sample headers and song head into
// fresh records. Whether the module was understood does not matter to a
// conversion test: the records are filled either way. Returns OpenIn's result.
inline int OpenModule(BufFile& mod, const std::string& path, char songName[SongNameChars + 1],
                      SampleTable& samples, SongHead& head) {
  samples = SampleTable{};
  if (OpenIn(mod, path) != 1) return 0;
  ReadModSpecs(mod, songName, samples, head);
  return 1;
}

struct Converted {
  int moduleOpened = 0;  // OpenIn's result
  int midiOpened = 0;    // OpenOut's result; nothing was converted without both
  int returned = -1;     // the engine's result
  bool writeFailed = false;  // the MIDI channel's flag before it was closed
  int closed = 0;            // CloseOut's result
  char songName[SongNameChars + 1] = {};
  SampleTable samples;  // as converted
  SongHead head;
  // The module channel after the conversion: its block state, the stream's
  // offset and the next byte it delivers.
  uint16_t pos = 0, count = 0;
  std::vector<uint8_t> buf;
  long offset = -1;
  uint8_t nextByte = 0;
};

// Converts the module open on `mod` (standing at the song-length byte) into
// the file midPath and closes that file; the module channel stays open.
inline void ConvertOpened(BufFile& mod, const std::string& midPath, Converted& c,
                          const ConvertOptions& options = {},
                          const Engine& engine = DefaultEngine) {
  BufFile mid;
  c.midiOpened = OpenOut(mid, midPath);
  if (c.midiOpened != 1) return;
  c.returned = engine(mod, mid, c.songName, c.samples, c.head, options);
  c.writeFailed = mid.WriteFailed;
  c.closed = CloseOut(mid);
}

// Opens the module file, reads its headers, gives the samples their default
// channels and then the settings of `setup`, converts it with `engine` into
// midPath with `options` and records where the module channel stood before
// closing it.
inline Converted ConvertModule(const std::string& modPath, const std::string& midPath,
                               const Setup& setup = nullptr, const ConvertOptions& options = {},
                               const Engine& engine = DefaultEngine) {
  Converted c;
  BufFile mod;
  c.moduleOpened = OpenModule(mod, modPath, c.songName, c.samples, c.head);
  if (c.moduleOpened != 1) return c;
  DefaultChannels(c.samples);
  if (setup) setup(c.samples);
  ConvertOpened(mod, midPath, c, options, engine);
  c.pos = mod.Pos;
  c.count = mod.Count;
  c.buf.assign(mod.Buf.begin(), mod.Buf.end());
  c.offset = std::ftell(mod.Handle.get());
  c.nextByte = InByte(mod);
  CloseIn(mod);
  return c;
}

}  // namespace convfix
