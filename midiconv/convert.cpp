// The conversion: the song read in the engine's terms, swept once for all
// tracks, then the file: the header, the tempo track and one track per
// sample slot, each with its length filled in while it is in memory.
#include "midiconv/midiconv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "midiconv/midi_write.h"
#include "midiconv/tracks.h"

namespace {

void Put(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
  out.insert(out.end(), bytes, bytes + count);
}

// The delta time from the track's last event (at `last`) to `at`.
void PutDelta(std::vector<uint8_t>& out, uint32_t& last, uint32_t at) {
  uint8_t delta[4];
  Put(out, delta, size_t(EncodeVLQ(delta, at - last) - delta));
  last = at;
}

// The set-tempo events of the song, each at its row's start; the default
// tempo when the song sets none.
void PutTempoTrack(std::vector<uint8_t>& out, const SweptSong& song, uint32_t& last) {
  for (const TempoEvent& tempo : song.Tempos) {
    PutDelta(out, last, tempo.At);
    const uint32_t micros = tempo.MicrosPerQuarter;
    const uint8_t event[] = {MetaEvent,
                             MetaTempo,
                             0x03,
                             static_cast<uint8_t>(micros >> 16),
                             static_cast<uint8_t>(micros >> 8),
                             static_cast<uint8_t>(micros)};
    Put(out, event, sizeof(event));
  }
  if (song.Tempos.empty()) {
    // 468,750 microseconds: 128 beats per minute, the tempo the tracks
    // were always played at when the song sets none.
    const uint8_t defaultTempo[] = {0x00, MetaEvent, MetaTempo, 0x03, 0x07, 0x27, 0x0E};
    Put(out, defaultTempo, sizeof(defaultTempo));
  }
}

void PutTrackName(std::vector<uint8_t>& out, const char* name) {
  size_t length = strnlen(name, SampleNameChars);
  const uint8_t event[] = {0x00, MetaEvent, MetaTrackName, static_cast<uint8_t>(length)};
  Put(out, event, sizeof(event));
  Put(out, reinterpret_cast<const uint8_t*>(name), length);
}

struct ProgramChange {
  uint8_t Chan;
  uint8_t Program;
};

// Percussion samples select program 126 on their channel.
uint8_t ProgramOf(const SampleInfo& info) {
  return IsPercussion(info.MidiInstr) ? 126 : info.MidiInstr;
}

// The program change that opens the track of sample slot `slot`. A slot
// without data shares a channel with a real instrument (or has none, 255),
// and all tracks' program changes lie at time 0: its own program (0 after
// the channel allocation) would replace that instrument for the whole song.
// So an empty slot repeats the program of the channel's owner instead; one
// without a channel takes the first sample in use, whose channel empty
// slots join anyway.
ProgramChange TrackProgram(const SampleTable& samples, uint8_t numSamples, int slot) {
  const SampleInfo& info = samples.Info[slot];
  if (info.Length != 0) {
    // A channel outside 0..15 would turn the status byte into a data byte.
    return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
  }
  const SampleInfo* first = nullptr;
  for (int i = 0; i < numSamples; ++i) {
    const SampleInfo& other = samples.Info[i];
    if (other.Length == 0 || other.MidiChan > 15) continue;
    if (!first) first = &other;
    if (other.MidiChan == info.MidiChan) return {other.MidiChan, ProgramOf(other)};
  }
  if (first) return {first->MidiChan, ProgramOf(*first)};
  return {static_cast<uint8_t>(info.MidiChan & 0x0F), ProgramOf(info)};
}

}  // namespace

void GrowEvents(Track& t, size_t most) {
  size_t room = std::max<size_t>(2 * t.EventRoom, 4096);
  while (room - t.EventBytes < most) room *= 2;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[room]);
  if (t.EventBytes != 0) std::memcpy(grown.get(), t.Events.get(), t.EventBytes);
  t.Events = std::move(grown);
  t.EventRoom = room;
}

uint8_t* PutLongDelta(uint8_t* out, uint32_t delta) { return EncodeVLQ(out, delta); }

int ConvertMOD(BufFile& mod, BufFile& mid, const char* songName, const SampleTable& samples,
               const SongHead& head, const ConvertOptions& options, PassCallback onPass,
               void* context) {
  // The stream's error indicator tells at the end whether this conversion
  // lost bytes; one from an earlier run must not count.
  if (mid.Handle) std::clearerr(mid.Handle.get());
  const uint8_t numSamples = std::min<uint8_t>(samples.NumSamples, MaxSamples);
  ProgramChange changes[MaxSamples];
  uint8_t chans[MaxSamples];
  for (int n = 0; n < numSamples; ++n) {
    changes[n] = TrackProgram(samples, numSamples, n);
    chans[n] = changes[n].Chan;
  }

  Song song;
  ReadSong(mod, head, song);
  SweptSong swept;
  SweepSong(song, samples, numSamples, chans, options, swept);

  std::vector<uint8_t> out(HeaderBytes);
  PutHeader(out.data(), numSamples);
  OutBytes(mid, out.data(), out.size());
  for (int pass = 0; pass <= numSamples; ++pass) {
    if (onPass) onPass(context, pass, numSamples + 1);
    // The track's opening, its events, and its end.
    out.assign(TrackStartBytes + Trk0InfoMost, 0);
    uint8_t* opened = PutTrackStart(out.data());
    uint32_t last = 0;
    const uint8_t* events = nullptr;
    size_t eventBytes = 0;
    // The track of an empty slot walks no song: it ends at its start.
    uint32_t trackEnd = swept.End;
    if (pass == 0) {
      out.resize(size_t(PutTrk0Info(opened, songName) - out.data()));
      PutTempoTrack(out, swept, last);
    } else {
      out.resize(TrackStartBytes);
      const SampleInfo& sample = samples.Info[pass - 1];
      const ProgramChange change = changes[pass - 1];
      PutTrackName(out, sample.Name);
      const uint8_t program[] = {0x00, static_cast<uint8_t>(ProgramStatus + change.Chan),
                                 change.Program};
      Put(out, program, sizeof(program));
      if (options.ChannelVolume != 0) {
        const uint8_t volume[] = {0x00, static_cast<uint8_t>(ControlStatus + change.Chan),
                                  ChannelVolumeController,
                                  static_cast<uint8_t>(options.ChannelVolume & 0x7F)};
        Put(out, volume, sizeof(volume));
      }
      const Track& track = swept.Tracks[pass];
      if (track.BendRange != 0) {
        const uint8_t control = static_cast<uint8_t>(ControlStatus + change.Chan);
        const uint8_t range[] = {0x00, control, RpnMsbController,       0,
                                 0x00, control, RpnLsbController,       0,
                                 0x00, control, DataEntryController,    track.BendRange,
                                 0x00, control, DataEntryLsbController, 0,
                                 0x00, control, RpnMsbController,       127,
                                 0x00, control, RpnLsbController,       127};
        Put(out, range, sizeof(range));
      }
      if (track.Voices == nullptr) {
        trackEnd = 0;
      } else {
        // The events' first delta counts from the track's start, where its
        // opening lies.
        events = track.Events.get();
        eventBytes = track.EventBytes;
        last = track.LastEventAt;
      }
    }
    std::vector<uint8_t> end;
    PutDelta(end, last, trackEnd);
    const uint8_t endOfTrack[] = {MetaEvent, MetaEndOfTrack, 0x00};
    Put(end, endOfTrack, sizeof(endOfTrack));
    PutTrackLength(out.data(), out.size() + eventBytes + end.size());
    OutBytes(mid, out.data(), out.size());
    if (eventBytes != 0) OutBytes(mid, events, eventBytes);
    OutBytes(mid, end.data(), end.size());
  }

  FlushOut(mid);
  // Push the stream's own buffer to the system now, so that a full disk is
  // reported by this conversion and not only when the file is closed.
  if (mid.Handle && (std::fflush(mid.Handle.get()) != 0 || std::ferror(mid.Handle.get()) != 0))
    mid.WriteFailed = true;
  return mid.WriteFailed ? 0 : 1;
}
