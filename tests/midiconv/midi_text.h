// A strict reader for the MIDI files the converter writes, and their text
// form: one event per line, "<absolute tick> <event>", so that a failing
// comparison reads as a diff. Running status is refused, because the
// converter never uses it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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

inline uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline File Parse(const std::vector<uint8_t>& b) {
  File f;
  auto fail = [&](const std::string& why, size_t at) {
    f.error = why + " at offset " + std::to_string(at);
    return f;
  };
  if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || BE32(b, 4) != 6)
    return fail("no MThd chunk", 0);
  f.format = uint16_t(b[8] << 8 | b[9]);
  f.trackCount = uint16_t(b[10] << 8 | b[11]);
  f.division = uint16_t(b[12] << 8 | b[13]);
  size_t at = 14;
  while (at < b.size()) {
    if (b.size() - at < 8 || std::string(b.begin() + at, b.begin() + at + 4) != "MTrk")
      return fail("no MTrk chunk", at);
    Track t;
    t.declaredLength = BE32(b, at + 4);
    size_t start = at + 8, p = start;
    uint32_t tick = 0;
    while (!t.endsWithEot) {
      uint32_t delta = 0;
      for (int i = 0;; ++i) {
        if (p >= b.size() || i == 4) return fail("bad delta", p);
        uint8_t v = b[p++];
        delta = delta << 7 | (v & 0x7F);
        if (!(v & 0x80)) break;
      }
      tick += delta;
      if (p >= b.size()) return fail("event cut off", p);
      Event e;
      e.tick = tick;
      e.status = b[p++];
      if (e.status == 0xFF) {
        if (p + 1 >= b.size()) return fail("meta cut off", p);
        e.meta = b[p++];
        uint8_t len = b[p++];  // the converter's meta events are all short
        if (len & 0x80) return fail("long meta length", p);
        if (p + len > b.size()) return fail("meta cut off", p);
        e.data.assign(b.begin() + p, b.begin() + p + len);
        p += len;
        if (e.meta == 0x2F) t.endsWithEot = true;
      } else if (e.status >= 0x80 && e.status < 0xF0) {
        int n = (e.status & 0xF0) == 0xC0 || (e.status & 0xF0) == 0xD0 ? 1 : 2;
        if (p + n > b.size()) return fail("channel event cut off", p);
        for (int i = 0; i < n; ++i) {
          if (b[p] & 0x80) return fail("data byte above 127", p);
          e.data.push_back(b[p++]);
        }
      } else {
        return fail("not a status byte", p - 1);
      }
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
