// A strict reader for the MIDI files the converter writes, and their text
// form: one event per line, "<absolute tick> <event>", so that a failing
// comparison reads as a diff. The events are read by
// tests/support/midi_chunks.h, which refuses running status, because the
// converter never uses it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/midi_chunks.h"

namespace miditext {

struct Event {
  uint32_t tick = 0;   // absolute
  uint8_t status = 0;  // 0xFF for meta events
  uint8_t meta = 0;    // meta type
  std::vector<uint8_t> data;
};

struct Track {
  uint32_t declaredLength = 0;  // the MTrk length field
  uint32_t actualLength = 0;    // bytes up to and including the end of track
  std::vector<Event> events;
  uint32_t endTick = 0;
  bool endsWithEot = false;
};

struct File {
  std::string error;  // empty when the whole file was read
  uint16_t format = 0, trackCount = 0, division = 0;
  std::vector<Track> tracks;
  size_t trailing = 0;  // bytes behind the last chunk
};

inline File Parse(const std::vector<uint8_t>& b) {
  File f;
  auto fail = [&](const std::string& why, size_t at) {
    f.error = why + " at offset " + std::to_string(at);
    return f;
  };
  midichunks::ChunkHead head;
  if (b.size() < 14 || !midichunks::ReadChunkHead(b, 0, head) || head.Type != "MThd" ||
      head.Length != 6)
    return fail("no MThd chunk", 0);
  f.format = midichunks::BE16(b, 8);
  f.trackCount = midichunks::BE16(b, 10);
  f.division = midichunks::BE16(b, 12);
  size_t at = 14;
  while (at < b.size()) {
    if (!midichunks::ReadChunkHead(b, at, head) || head.Type != "MTrk")
      return fail("no MTrk chunk", at);
    Track t;
    t.declaredLength = head.Length;
    size_t start = at + 8, p = start;
    uint32_t tick = 0;
    // Read up to the end of track wherever the declared length puts the
    // chunk's end, so that a wrong length shows as one.
    while (!t.endsWithEot) {
      midichunks::RawEvent raw;
      const std::string fault = midichunks::ReadEvent(b, p, b.size(), raw);
      if (!fault.empty()) return fail(fault, p);
      tick += raw.Delta;
      Event e;
      e.tick = tick;
      e.status = raw.Status;
      e.meta = raw.Meta;
      e.data.assign(b.begin() + raw.DataAt, b.begin() + raw.DataAt + raw.DataLength);
      if (e.status == 0xFF && e.meta == 0x2F) t.endsWithEot = true;
      t.events.push_back(e);
    }
    t.actualLength = uint32_t(p - start);
    t.endTick = tick;
    f.tracks.push_back(t);
    // Continue where the declared length says the chunk ends: a wrong
    // length then shows as a broken next chunk too.
    at = start + t.declaredLength;
    if (at > b.size()) return fail("chunk longer than the file", start);
  }
  return f;
}

inline std::string Text(const Event& e) {
  std::ostringstream o;
  int kind = e.status & 0xF0, ch = e.status & 0x0F;
  if (e.status == 0xFF) {
    switch (e.meta) {
      case 0x02:
        o << "copyright " << std::string(e.data.begin(), e.data.end());
        break;
      case 0x03:
        o << "name " << std::string(e.data.begin(), e.data.end());
        break;
      case 0x51:
        o << "tempo " << (e.data.size() == 3 ? (e.data[0] << 16 | e.data[1] << 8 | e.data[2]) : -1);
        break;
      case 0x58:
      case 0x59:
        o << (e.meta == 0x58 ? "timesig" : "keysig");
        for (uint8_t v : e.data) o << ' ' << int(v);
        break;
      case 0x2F:
        o << "end";
        break;
      default:
        o << "meta " << int(e.meta);
    }
  } else if (kind == 0x90 || kind == 0x80) {
    o << (kind == 0x90 ? "on " : "off ") << ch << ' ' << int(e.data[0]) << ' ' << int(e.data[1]);
  } else if (kind == 0xC0) {
    o << "prog " << ch << ' ' << int(e.data[0]);
  } else if (kind == 0xB0) {
    o << "ctl " << ch << ' ' << int(e.data[0]) << ' ' << int(e.data[1]);
  } else if (kind == 0xE0) {
    // The 14-bit bend as its distance from the centre, 8192.
    const int bend = (e.data[0] | e.data[1] << 7) - 8192;
    o << "bend " << ch << ' ' << (bend >= 0 ? "+" : "") << bend;
  } else {
    o << "status " << int(e.status);
  }
  return o.str();
}

// Every event of the track, one per line.
inline std::string Dump(const Track& t) {
  std::string out;
  for (const Event& e : t.events) out += std::to_string(e.tick) + " " + Text(e) + "\n";
  return out;
}

// Only the note events, one per line.
inline std::string Notes(const Track& t) {
  std::string out;
  for (const Event& e : t.events) {
    int kind = e.status & 0xF0;
    if (e.status != 0xFF && (kind == 0x80 || kind == 0x90))
      out += std::to_string(e.tick) + " " + Text(e) + "\n";
  }
  return out;
}

// Events of the given kinds ("tempo", "on", ...), one per line.
inline std::string Only(const Track& t, const std::string& word) {
  std::string out;
  for (const Event& e : t.events) {
    std::string line = Text(e);
    if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word)
      out += std::to_string(e.tick) + " " + line + "\n";
  }
  return out;
}

inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\n";
  return out;
}

}  // namespace miditext
