// A structural check of the MIDI files a conversion writes, independent of
// the writer: it walks the raw bytes. Shared by the conversion fuzz target
// and the robustness tests.
//
// What every converted file must be: a header chunk of format 1 with
// NumSamples + 1 tracks and 192 ticks per quarter note; exactly that many
// MTrk chunks whose lengths add up to the file; every event with its own
// status byte (no running status) and only the kinds the converter writes
// (note-off, note-on, program change, the channel volume controller 7,
// meta); data bytes of 7 bits; each
// note-on matched by a later note-off of the same key and velocity; one
// end-of-track event, the last of its chunk. A sample track keeps to one
// channel; the tempo track holds no channel events. The tracks of samples
// with data end on the tempo track's tick; an empty sample's track holds no
// note and ends at tick 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace midicheck {

struct Track {
  uint64_t endTick = 0;
  int notes = 0;     // note-ons
  int channel = -1;  // of the channel events; -1 when there are none
};

struct Result {
  std::string problem;  // empty when the file passed
  std::vector<Track> tracks;
  bool ok() const { return problem.empty(); }
};

namespace detail {

inline uint32_t U32BE(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Reads a variable-length quantity of at most 4 bytes inside [at, end).
inline bool ReadVlq(const std::vector<uint8_t>& d, size_t& at, size_t end, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    uint8_t b = d[at++];
    value = value << 7 | (b & 0x7F);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

inline std::string At(int track, size_t offset, const std::string& what) {
  return "track " + std::to_string(track) + " at offset " + std::to_string(offset) + ": " + what;
}

}  // namespace detail

namespace detail {

// `hasData` as for Check, or null when the module is not known: then the
// header's track count is taken, and a track without notes may end at
// tick 0 or with the tempo track.
inline Result CheckTracks(const std::vector<uint8_t>& d, const std::vector<bool>* hasData) {
  Result r;
  if (d.size() < 14) return {"shorter than a header chunk", {}};
  const size_t expectedTracks = hasData ? hasData->size() + 1 : (size_t(d[10]) << 8 | d[11]);
  if (d[0] != 'M' || d[1] != 'T' || d[2] != 'h' || d[3] != 'd') return {"no MThd", {}};
  if (detail::U32BE(d, 4) != 6) return {"header length is not 6", {}};
  if (d[8] != 0 || d[9] != 1) return {"not format 1", {}};
  if ((size_t(d[10]) << 8 | d[11]) != expectedTracks)
    return {"header counts " + std::to_string(size_t(d[10]) << 8 | d[11]) + " tracks, not " +
                std::to_string(expectedTracks),
            {}};
  if (d[12] != 0x00 || d[13] != 0xC0) return {"division is not 192", {}};

  size_t at = 14;
  for (size_t t = 0; t < expectedTracks; ++t) {
    const int tn = static_cast<int>(t);
    if (at + 8 > d.size()) return {At(tn, at, "chunk header past the end"), r.tracks};
    if (d[at] != 'M' || d[at + 1] != 'T' || d[at + 2] != 'r' || d[at + 3] != 'k')
      return {At(tn, at, "no MTrk"), r.tracks};
    const size_t start = at + 8;
    const size_t end = start + detail::U32BE(d, at + 4);
    if (end > d.size() || end < start) return {At(tn, at, "chunk length past the end"), r.tracks};

    Track track;
    uint64_t tick = 0;
    bool ended = false;
    // Sounding notes by (key, velocity): a note-off must repeat its note-on.
    std::map<std::pair<int, int>, int> sounding;
    size_t p = start;
    while (p < end) {
      if (ended) return {At(tn, p, "events after the end of track"), r.tracks};
      uint32_t delta = 0;
      if (!detail::ReadVlq(d, p, end, delta)) return {At(tn, p, "bad delta time"), r.tracks};
      tick += delta;
      if (p >= end) return {At(tn, p, "delta without an event"), r.tracks};
      const size_t eventAt = p;
      const uint8_t status = d[p++];
      if (status < 0x80) return {At(tn, eventAt, "data byte where a status belongs"), r.tracks};
      if (status == 0xFF) {
        if (p >= end) return {At(tn, eventAt, "meta event cut short"), r.tracks};
        const uint8_t type = d[p++];
        if (type >= 0x80) return {At(tn, eventAt, "meta type above 127"), r.tracks};
        uint32_t length = 0;
        if (!detail::ReadVlq(d, p, end, length) || length > end - p)
          return {At(tn, eventAt, "meta length past the chunk"), r.tracks};
        if (type == 0x2F) {
          if (length != 0) return {At(tn, eventAt, "end of track with data"), r.tracks};
          ended = true;
        }
        if (type == 0x51 && (length != 3 || t != 0))
          return {At(tn, eventAt, "tempo event off the tempo track or not 3 bytes"), r.tracks};
        p += length;
        continue;
      }
      const uint8_t kind = status & 0xF0;
      const int channel = status & 0x0F;
      const int dataBytes = kind == 0xC0 ? 1 : 2;
      if (kind != 0x80 && kind != 0x90 && kind != 0xC0 && kind != 0xB0)
        return {At(tn, eventAt, "an event kind the converter never writes"), r.tracks};
      if (t == 0) return {At(tn, eventAt, "channel event in the tempo track"), r.tracks};
      if (p + dataBytes > end) return {At(tn, eventAt, "channel event cut short"), r.tracks};
      if (kind == 0xB0 && d[p] != 7)
        return {At(tn, eventAt, "a controller other than the channel volume"), r.tracks};
      for (int i = 0; i < dataBytes; ++i)
        if (d[p + i] > 127) return {At(tn, p + i, "data byte above 127"), r.tracks};
      if (track.channel >= 0 && track.channel != channel)
        return {At(tn, eventAt, "a second channel in one track"), r.tracks};
      track.channel = channel;
      if (kind == 0x90) {
        ++sounding[{d[p], d[p + 1]}];
        ++track.notes;
      } else if (kind == 0x80) {
        auto found = sounding.find({d[p], d[p + 1]});
        if (found == sounding.end() || found->second == 0)
          return {At(tn, eventAt,
                     "note-off without its note-on (key " + std::to_string(d[p]) + ", velocity " +
                         std::to_string(d[p + 1]) + ")"),
                  r.tracks};
        --found->second;
      }
      p += dataBytes;
    }
    if (!ended) return {At(tn, end, "no end of track"), r.tracks};
    for (const auto& [note, count] : sounding)
      if (count != 0)
        return {At(tn, end, "note-on never switched off (key " + std::to_string(note.first) + ")"),
                r.tracks};
    track.endTick = tick;
    r.tracks.push_back(track);
    at = end;
  }
  if (at != d.size()) return {"bytes after the last track", r.tracks};

  for (size_t t = 1; t < expectedTracks; ++t) {
    const Track& track = r.tracks[t];
    if (!hasData) {
      if (track.endTick != r.tracks[0].endTick && (track.endTick != 0 || track.notes != 0))
        return {"track " + std::to_string(t) + " ends at tick " + std::to_string(track.endTick) +
                    ", the tempo track at " + std::to_string(r.tracks[0].endTick),
                r.tracks};
    } else if ((*hasData)[t - 1]) {
      if (track.endTick != r.tracks[0].endTick)
        return {"track " + std::to_string(t) + " ends at tick " + std::to_string(track.endTick) +
                    ", the tempo track at " + std::to_string(r.tracks[0].endTick),
                r.tracks};
    } else if (track.endTick != 0 || track.notes != 0) {
      return {"the track of empty sample " + std::to_string(t) + " is not empty", r.tracks};
    }
  }
  return r;
}

}  // namespace detail

// `hasData[i]` tells whether sample slot i (track i + 1) has data; its size
// is the number of sample tracks expected.
inline Result Check(const std::vector<uint8_t>& d, const std::vector<bool>& hasData) {
  return detail::CheckTracks(d, &hasData);
}

// The same checks for a file whose module is not known.
inline Result CheckAny(const std::vector<uint8_t>& d) { return detail::CheckTracks(d, nullptr); }

}  // namespace midicheck
