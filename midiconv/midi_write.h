// Private to midiconv/: the MIDI file's bytes as the writer lays them out,
// for the parts of the conversion that put events together in memory.
#pragma once

#include <cstdint>

constexpr uint16_t TicksPerQuarter = 192;  // the header's division

// Status bytes of the channel events, to which the channel (0..15) is added.
constexpr uint8_t NoteOffStatus = 0x80;
constexpr uint8_t NoteOnStatus = 0x90;
constexpr uint8_t ProgramStatus = 0xC0;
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
