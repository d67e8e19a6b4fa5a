// A structural check of the MIDI files a conversion writes, independent of
// the writer: it walks the raw bytes. Shared by the conversion fuzz target
// and the robustness tests.
//
// What every converted file must be: a header chunk of format 1 with
// NumSamples + 1 tracks and 192 ticks per quarter note; exactly that many
// MTrk chunks whose lengths add up to the file; every event with its own
// status byte (no running status) and only the kinds the converter writes
// (note-off, note-on, program change, the channel volume controller 7,
// the pitch-bend range's controllers 101, 100, 6 and 38, pitch bends,
// meta); data bytes of 7 bits; each
// note-on matched by a later note-off of the same key and velocity; one
// end-of-track event, the last of its chunk. A sample track keeps to one
// channel; the tempo track holds no channel events. The tracks of samples
// with data end on the tempo track's tick; an empty sample's track holds no
// note and ends at tick 0. The bytes are read by tests/support/midi_chunks.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/midi_chunks.h"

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

inline std::string At(int track, size_t offset, const std::string& what) {
  return "track " + std::to_string(track) + " at offset " + std::to_string(offset) + ": " + what;
}

// `hasData` as for Check, or null when the module is not known: then the
// header's track count is taken, and a track without notes may end at
// tick 0 or with the tempo track.
inline Result CheckTracks(const std::vector<uint8_t>& d, const std::vector<bool>* hasData) {
  Result r;
  using midichunks::BE16;
  midichunks::ChunkHead head;
  if (d.size() < 14) return {"shorter than a header chunk", {}};
  const size_t declaredTracks = BE16(d, 10);
  const size_t expectedTracks = hasData ? hasData->size() + 1 : declaredTracks;
  midichunks::ReadChunkHead(d, 0, head);
  if (head.Type != "MThd") return {"no MThd", {}};
  if (head.Length != 6) return {"header length is not 6", {}};
  if (BE16(d, 8) != 1) return {"not format 1", {}};
  if (declaredTracks != expectedTracks)
    return {"header counts " + std::to_string(declaredTracks) + " tracks, not " +
                std::to_string(expectedTracks),
            {}};
  if (BE16(d, 12) != 192) return {"division is not 192", {}};

  size_t at = 14;
  for (size_t t = 0; t < expectedTracks; ++t) {
    const int tn = static_cast<int>(t);
    if (!midichunks::ReadChunkHead(d, at, head))
      return {At(tn, at, "chunk header past the end"), r.tracks};
    if (head.Type != "MTrk") return {At(tn, at, "no MTrk"), r.tracks};
    const size_t start = at + 8;
    const size_t end = start + head.Length;
    if (end > d.size() || end < start) return {At(tn, at, "chunk length past the end"), r.tracks};

    Track track;
    uint64_t tick = 0;
    bool ended = false;
    // Sounding notes by (key, velocity): a note-off must repeat its note-on.
    std::map<std::pair<int, int>, int> sounding;
    size_t p = start;
    while (p < end) {
      if (ended) return {At(tn, p, "events after the end of track"), r.tracks};
      midichunks::RawEvent e;
      const std::string fault = midichunks::ReadEvent(d, p, end, e);
      if (!fault.empty()) return {At(tn, p, fault), r.tracks};
      tick += e.Delta;
      if (e.Status == 0xFF) {
        if (e.Meta >= 0x80) return {At(tn, e.At, "meta type above 127"), r.tracks};
        if (e.Meta == 0x2F) {
          if (e.DataLength != 0) return {At(tn, e.At, "end of track with data"), r.tracks};
          ended = true;
        }
        if (e.Meta == 0x51 && (e.DataLength != 3 || t != 0))
          return {At(tn, e.At, "tempo event off the tempo track or not 3 bytes"), r.tracks};
        continue;
      }
      const uint8_t kind = e.Status & 0xF0;
      const int channel = e.Status & 0x0F;
      const uint8_t* data = d.data() + e.DataAt;
      if (kind != 0x80 && kind != 0x90 && kind != 0xC0 && kind != 0xB0 && kind != 0xE0)
        return {At(tn, e.At, "an event kind the converter never writes"), r.tracks};
      if (t == 0) return {At(tn, e.At, "channel event in the tempo track"), r.tracks};
      if (kind == 0xB0 && data[0] != 7 && data[0] != 101 && data[0] != 100 && data[0] != 6 &&
          data[0] != 38)
        return {At(tn, e.At, "a controller other than the channel volume and the bend range"),
                r.tracks};
      if (track.channel >= 0 && track.channel != channel)
        return {At(tn, e.At, "a second channel in one track"), r.tracks};
      track.channel = channel;
      if (kind == 0x90) {
        ++sounding[{data[0], data[1]}];
        ++track.notes;
      } else if (kind == 0x80) {
        auto found = sounding.find({data[0], data[1]});
        if (found == sounding.end() || found->second == 0)
          return {At(tn, e.At,
                     "note-off without its note-on (key " + std::to_string(data[0]) +
                         ", velocity " + std::to_string(data[1]) + ")"),
                  r.tracks};
        --found->second;
      }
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
