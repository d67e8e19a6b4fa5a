// The conversion passes: the header, one track per pass over the whole song
// (the tempo track, then one per sample slot) and the fix-up of the track
// lengths.
#include "midiconv/midiconv.h"

#include <algorithm>
#include <cstring>

#include "midiconv/midi_write.h"
#include "midiconv/pass_state.h"
#include "midiconv/render.h"
#include "midiconv/song.h"

namespace {

// One byte into the output channel: straight into its buffer while there is
// room, else through OutByte, which writes the full block first.
void PutByte(BufFile& chan, uint8_t byte) {
  if (chan.Pos < ChanBlock)
    chan.Buf[chan.Pos++] = byte;
  else
    OutByte(chan, byte);
}

// The delta time from the track's last event to `at`, as WriteVLQ writes it.
void PutDelta(BufFile& chan, PassState& st, uint32_t at) {
  uint32_t value = at - st.LastEventAt;
  st.LastEventAt = at;
  if (value < 0x80) {
    PutByte(chan, static_cast<uint8_t>(value));
    st.TrackBytes += 1;
    return;
  }
  st.TrackBytes += static_cast<uint32_t>(WriteVLQ(chan, value));
}

// The set-tempo events of the song, each at its row's start; the default
// tempo when the song sets none.
void WriteTempoTrack(BufFile& mid, PassState& st, const DecodedSong& song) {
  for (const TempoEvent& tempo : song.Tempos) {
    PutDelta(mid, st, tempo.At);
    const uint32_t micros = tempo.MicrosPerQuarter;
    const uint8_t event[] = {MetaEvent,
                             MetaTempo,
                             0x03,
                             static_cast<uint8_t>(micros >> 16),
                             static_cast<uint8_t>(micros >> 8),
                             static_cast<uint8_t>(micros)};
    OutBytes(mid, event, sizeof(event));
    st.TrackBytes += sizeof(event);
  }
  if (song.Tempos.empty()) {
    // 468,750 microseconds: 128 beats per minute, the tempo the tracks
    // were always played at when the song sets none.
    const uint8_t defaultTempo[] = {0x00, MetaEvent, MetaTempo, 0x03, 0x07, 0x27, 0x0E};
    OutBytes(mid, defaultTempo, sizeof(defaultTempo));
    st.TrackBytes += sizeof(defaultTempo);
  }
}

void WriteTrackName(BufFile& mid, const char* name) {
  size_t length = strnlen(name, SampleNameChars);
  const uint8_t event[] = {0x00, MetaEvent, MetaTrackName, static_cast<uint8_t>(length)};
  OutBytes(mid, event, sizeof(event));
  OutBytes(mid, reinterpret_cast<const uint8_t*>(name), length);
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
  WriteHeader(mid, numSamples);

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
    const uint8_t chunk[] = {'M', 'T', 'r', 'k'};
    OutBytes(mid, chunk, sizeof(chunk));
    uint32_t lenPlace = Beatle(mid);
    const uint8_t lengthField[] = {0, 0, 0, 0};
    OutBytes(mid, lengthField, sizeof(lengthField));

    if (pass == 0) {
      st.TrackBytes = static_cast<uint32_t>(Trk0Info(mid, songName));
    } else {
      WriteTrackName(mid, sample->Name);
      const uint8_t program[] = {0x00, static_cast<uint8_t>(ProgramStatus + change.Chan),
                                 change.Program};
      OutBytes(mid, program, sizeof(program));
      st.TrackBytes = 7 + static_cast<uint32_t>(strnlen(sample->Name, SampleNameChars));
    }
    st.LastEventAt = 0;

    // The track of an empty slot walks no song: it ends at its start.
    uint32_t trackEnd = 0;
    if (pass == 0) {
      WriteTempoTrack(mid, st, song);
      trackEnd = songEnd;
    } else if (sample->Length != 0) {
      ReplaySong(st, song);
      const size_t staged = static_cast<size_t>(st.Out - st.Stage.get());
      OutBytes(mid, st.Stage.get(), staged);
      st.TrackBytes += static_cast<uint32_t>(staged);
      trackEnd = songEnd;
    }
    PutDelta(mid, st, trackEnd);
    const uint8_t endOfTrack[] = {MetaEvent, MetaEndOfTrack, 0x00};
    OutBytes(mid, endOfTrack, sizeof(endOfTrack));
    st.TrackBytes += 3;
    AddToLog(lenPlace, st.TrackBytes);
  }

  FlushOut(mid);
  WriteLog(mid.Handle.get());
  // Push the stream's own buffer to the system now, so that a full disk is
  // reported by this conversion and not only when the file is closed.
  if (mid.Handle && (std::fflush(mid.Handle.get()) != 0 || std::ferror(mid.Handle.get()) != 0))
    mid.WriteFailed = true;
  return mid.WriteFailed ? 0 : 1;
}
