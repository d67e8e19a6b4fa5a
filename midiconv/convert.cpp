// The conversion passes: the header, one track per pass over the whole song
// (the tempo track, then one per sample slot), each with its length filled
// in while its bytes are still in memory.
#include "midiconv/midiconv.h"

#include <algorithm>
#include <cstring>

#include "midiconv/midi_write.h"
#include "midiconv/pass_state.h"
#include "midiconv/render.h"
#include "midiconv/song.h"

namespace {

// The file's bytes are put together in the pass state's stage and go to the
// output channel in pieces of at least this many, whole tracks each: a few
// system calls per file, and a bounded stage for the largest.
constexpr size_t WriteBytes = 128 * 1024;

void Put(PassState& st, const uint8_t* bytes, size_t count) {
  StageRoom(st, count);
  std::memcpy(st.Out, bytes, count);
  st.Out += count;
}

// The delta time from the track's last event to `at`.
void PutDelta(PassState& st, uint32_t at) {
  StageRoom(st, 4);
  st.Out = EncodeVLQ(st.Out, at - st.LastEventAt);
  st.LastEventAt = at;
}

// The set-tempo events of the song, each at its row's start; the default
// tempo when the song sets none.
void PutTempoTrack(PassState& st, const DecodedSong& song) {
  for (const TempoEvent& tempo : song.Tempos) {
    PutDelta(st, tempo.At);
    const uint32_t micros = tempo.MicrosPerQuarter;
    const uint8_t event[] = {MetaEvent,
                             MetaTempo,
                             0x03,
                             static_cast<uint8_t>(micros >> 16),
                             static_cast<uint8_t>(micros >> 8),
                             static_cast<uint8_t>(micros)};
    Put(st, event, sizeof(event));
  }
  if (song.Tempos.empty()) {
    // 468,750 microseconds: 128 beats per minute, the tempo the tracks
    // were always played at when the song sets none.
    const uint8_t defaultTempo[] = {0x00, MetaEvent, MetaTempo, 0x03, 0x07, 0x27, 0x0E};
    Put(st, defaultTempo, sizeof(defaultTempo));
  }
}

void PutTrackName(PassState& st, const char* name) {
  size_t length = strnlen(name, SampleNameChars);
  const uint8_t event[] = {0x00, MetaEvent, MetaTrackName, static_cast<uint8_t>(length)};
  Put(st, event, sizeof(event));
  Put(st, reinterpret_cast<const uint8_t*>(name), length);
}

// The stage's bytes into the output channel; the stage starts again empty.
void WriteStage(BufFile& mid, PassState& st) {
  OutBytes(mid, st.Stage.get(), static_cast<size_t>(st.Out - st.Stage.get()));
  st.Out = st.Stage.get();
}

struct ProgramChange {
  uint8_t Chan;
  uint8_t Program;
};

// Percussion samples select program 126 on their channel.
uint8_t ProgramOf(const SampleInfo& info) { return (info.MidiInstr & 0x80) ? 126 : info.MidiInstr; }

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

int ConvertMOD(BufFile& mod, BufFile& mid, const char* songName, const SampleTable& samples,
               const SongHead& head, const ConvertOptions& options, PassCallback onPass,
               void* context) {
  PassState st;
  // The stream's error indicator tells at the end whether this conversion
  // lost bytes; one from an earlier run must not count.
  if (mid.Handle) std::clearerr(mid.Handle.get());
  uint8_t numSamples = std::min<uint8_t>(samples.NumSamples, MaxSamples);
  StageRoom(st, HeaderBytes);
  st.Out = PutHeader(st.Out, numSamples);

  // Every pass walks the same rows with the same timing: walk them once.
  DecodedSong song;
  DecodeSong(mod, head, options, song);
  const uint32_t songEnd = song.Rows.back().Start;

  for (uint16_t pass = 0; pass <= numSamples; ++pass) {
    if (onPass) onPass(context, pass, numSamples + 1);
    const SampleInfo* sample = pass == 0 ? nullptr : &samples.Info[pass - 1];
    const ProgramChange change = sample ? TrackProgram(samples, numSamples, pass - 1)
                                        : ProgramChange{0, 0};
    StartPass(st, pass, sample, change.Chan);
    st.FollowVolume = options.FollowVolume;
    st.RestrikeFalls = sample && !st.Percussion && !ProgramDecays(sample->MidiInstr);
    StageRoom(st, TrackStartBytes + Trk0InfoMost);
    const size_t trackAt = static_cast<size_t>(st.Out - st.Stage.get());
    st.Out = PutTrackStart(st.Out);
    if (pass == 0) {
      st.Out = PutTrk0Info(st.Out, songName);
    } else {
      PutTrackName(st, sample->Name);
      const uint8_t program[] = {0x00, static_cast<uint8_t>(ProgramStatus + change.Chan),
                                 change.Program};
      Put(st, program, sizeof(program));
      if (options.ChannelVolume != 0) {
        const uint8_t volume[] = {0x00, static_cast<uint8_t>(ControlStatus + change.Chan),
                                  ChannelVolumeController,
                                  static_cast<uint8_t>(options.ChannelVolume & 0x7F)};
        Put(st, volume, sizeof(volume));
      }
    }
    st.LastEventAt = 0;

    // The track of an empty slot walks no song: it ends at its start.
    uint32_t trackEnd = 0;
    if (pass == 0) {
      PutTempoTrack(st, song);
      trackEnd = songEnd;
    } else if (sample->Length != 0) {
      ReplaySong(st, song);
      trackEnd = songEnd;
    }
    PutDelta(st, trackEnd);
    const uint8_t endOfTrack[] = {MetaEvent, MetaEndOfTrack, 0x00};
    Put(st, endOfTrack, sizeof(endOfTrack));
    PutTrackLength(st.Stage.get() + trackAt, st.Out);
    if (static_cast<size_t>(st.Out - st.Stage.get()) >= WriteBytes) WriteStage(mid, st);
  }

  WriteStage(mid, st);
  FlushOut(mid);
  // Push the stream's own buffer to the system now, so that a full disk is
  // reported by this conversion and not only when the file is closed.
  if (mid.Handle && (std::fflush(mid.Handle.get()) != 0 || std::ferror(mid.Handle.get()) != 0))
    mid.WriteFailed = true;
  return mid.WriteFailed ? 0 : 1;
}
