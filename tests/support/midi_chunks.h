// The raw reading of a Standard MIDI File, independent of the writer: its
// big-endian fields, variable-length quantities, chunk heads and events one
// at a time. The tests' event reader (tests/midiconv/midi_text.h) and the
// structural check of the fuzz targets and the robustness tests
// (fuzz/midi_check.h) both read through it, each with its own rules on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midichunks {

using Bytes = std::vector<uint8_t>;

inline uint16_t BE16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

inline uint32_t BE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Reads a variable-length quantity of at most 4 bytes inside [at, end) and
// moves `at` behind it. False when it runs past `end` or goes on past its
// fourth byte.
inline bool ReadVlq(const Bytes& b, size_t& at, size_t end, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const uint8_t v = b[at++];
    value = value << 7 | (v & 0x7F);
    if ((v & 0x80) == 0) return true;
  }
  return false;
}

// The head of the chunk at `at`: its type and its length field; the data
// start at `at` + 8. False when fewer than 8 bytes are left.
struct ChunkHead {
  std::string Type;
  uint32_t Length = 0;
};
inline bool ReadChunkHead(const Bytes& b, size_t at, ChunkHead& head) {
  if (at > b.size() || b.size() - at < 8) return false;
  head.Type.assign(b.begin() + at, b.begin() + at + 4);
  head.Length = BE32(b, at + 4);
  return true;
}

// One event of a track as it is stored.
struct RawEvent {
  size_t At = 0;  // offset of its status byte
  uint32_t Delta = 0;
  uint8_t Status = 0;  // 0xFF for a meta event
  uint8_t Meta = 0;    // a meta event's type
  size_t DataAt = 0;   // offset of its data (a meta event's behind its length)
  uint32_t DataLength = 0;
};

// Reads the event at `p`, inside [p, end), and moves `p` behind it. Returns
// "" or what is wrong, with `p` where the fault was found. Every event must
// carry its own status byte (a data byte there is running status, which the
// converter never writes); system events other than meta events are
// refused; channel events carry one data byte (program change, channel
// pressure) or two, each below 128; a meta event's length is a
// variable-length quantity.
inline std::string ReadEvent(const Bytes& b, size_t& p, size_t end, RawEvent& e) {
  if (!ReadVlq(b, p, end, e.Delta)) return "bad delta time";
  if (p >= end) return "delta without an event";
  e.At = p;
  e.Status = b[p++];
  if (e.Status < 0x80) return "data byte where a status belongs";
  if (e.Status == 0xFF) {
    if (p >= end) return "meta event cut short";
    e.Meta = b[p++];
    if (!ReadVlq(b, p, end, e.DataLength) || e.DataLength > end - p)
      return "meta length past the end";
    e.DataAt = p;
    p += e.DataLength;
    return "";
  }
  if (e.Status >= 0xF0) return "a system event";
  const uint8_t kind = e.Status & 0xF0;
  e.DataLength = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  e.DataAt = p;
  if (e.DataLength > end - p) return "channel event cut short";
  for (uint32_t i = 0; i < e.DataLength; ++i, ++p)
    if (b[p] > 127) return "data byte above 127";
  return "";
}

}  // namespace midichunks
