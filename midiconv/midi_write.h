// Private to midiconv/: the MIDI file's bytes as the writer lays them out,
// for the parts of the conversion that put events together in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modfile/modfile.h"

constexpr uint16_t TicksPerQuarter = 192;  // the header's division

// Status bytes of the channel events, to which the channel (0..15) is added.
constexpr uint8_t NoteOffStatus = 0x80;
constexpr uint8_t NoteOnStatus = 0x90;
constexpr uint8_t ProgramStatus = 0xC0;
constexpr uint8_t ControlStatus = 0xB0;
constexpr uint8_t PitchBendStatus = 0xE0;  // then the 14-bit bend, low 7 bits first
// Registered parameter 0, the pitch bend range: controllers 101 and 100 = 0
// select it, 6 sets its semitones and 38 its cents; 101 and 100 = 127 close.
constexpr uint8_t RpnMsbController = 101;
constexpr uint8_t RpnLsbController = 100;
constexpr uint8_t DataEntryController = 6;
constexpr uint8_t DataEntryLsbController = 38;
constexpr uint8_t ChannelVolumeController = 7;
// A meta event: 0xFF, its type, its length, its data.
constexpr uint8_t MetaEvent = 0xFF;
constexpr uint8_t MetaCopyright = 0x02;
constexpr uint8_t MetaTrackName = 0x03;
constexpr uint8_t MetaEndOfTrack = 0x2F;
constexpr uint8_t MetaTempo = 0x51;  // 3 bytes: microseconds per quarter note
constexpr uint8_t MetaTimeSignature = 0x58;
constexpr uint8_t MetaKeySignature = 0x59;

// Writes value at `out` as a MIDI variable-length quantity, most significant
// group first; returns the first byte after it (1 to 4 bytes written). The
// 32-bit buffer holds four groups, so values up to 0x0FFFFFFF come out
// right.
inline uint8_t* EncodeVLQ(uint8_t* out, uint32_t value) {
  uint32_t buffer = value & 0x7F;
  while ((value >>= 7) != 0) {
    buffer <<= 8;
    buffer |= 0x80;
    buffer += value & 0x7F;
  }
  for (;;) {
    *out++ = static_cast<uint8_t>(buffer & 0xFF);
    if ((buffer & 0x80) == 0) return out;
    buffer >>= 8;
  }
}

// The pieces of the file put together in memory. Each writes at `out`, which
// must have room for the most it writes, and returns the first byte after
// what it wrote; the channel primitives of midiconv.h write the same bytes.

// The 14-byte header chunk: format 1, numSamples + 1 tracks, TicksPerQuarter.
constexpr size_t HeaderBytes = 14;
uint8_t* PutHeader(uint8_t* out, uint8_t numSamples);
// The fixed opening of track 0 and the song name (at most 20 characters) as
// its track name, as Trk0Info writes them: 64 bytes and the name's.
constexpr size_t Trk0InfoMost = 64 + SongNameChars;
uint8_t* PutTrk0Info(uint8_t* out, const char* songName);
// The start of a track chunk: "MTrk" and a length field of 0. PutTrackLength
// fills the field in at `start` (where "MTrk" lies) for a chunk of
// `chunkBytes` bytes, the start included, before the chunk is written, so
// that no length is patched on the file afterwards.
constexpr size_t TrackStartBytes = 8;
uint8_t* PutTrackStart(uint8_t* out);
void PutTrackLength(uint8_t* start, size_t chunkBytes);
