// Private to midiconv/: the state of one pass, which the rendering and the
// effects share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "midiconv/song.h"
#include "modfile/modfile.h"

// One tick of a channel's row plan.
struct TickEntry {
  // 0 = nothing struck; > 0 an Amiga period; < 0 the negated MIDI note
  // (only the arpeggio writes those).
  int16_t Period = 0;
  uint16_t Vol = 0;  // volume of the note struck here, 0..255
};

// The state of one pass.
struct PassState {
  // The file's bytes not written yet, the track being put together last;
  // Out is where the next byte goes (see StageRoom). Grown without
  // clearing: every byte is written before it is read.
  std::unique_ptr<uint8_t[]> Stage;
  size_t StageSize = 0;
  uint8_t* Out = nullptr;

  uint16_t Pass = 0;                   // 0 = tempo track, n = sample n
  const SampleInfo* Sample = nullptr;  // none in pass 0
  bool Percussion = false;
  uint8_t PassChan = 0;
  uint32_t LastEventAt = 0;  // tick of the track's last event: the deltas count from it
  uint16_t Speed = 6;        // of the cell being interpreted
  uint16_t Bpm = 125;
  int16_t PortaStep = 0;    // shared by the four channels of a pass
  int16_t PortaTarget = 0;  // shared as well
  // ConvertOptions::FollowVolume, and whether a fall of the volume strikes
  // this pass's notes again (a melodic program that sustains).
  bool FollowVolume = false;
  bool RestrikeFalls = false;

  // Per channel note state.
  int16_t LastPeriod[ModChannels] = {};
  uint8_t LastVol[ModChannels] = {};
  // The module volume of the sounding note now: its strike's, then what
  // volume changes without a note made of it (FollowVolume only; it stays
  // LastVol otherwise).
  uint8_t CurVol[ModChannels] = {};
  // Bit c: a volume change of this row ends channel c's note at the row's
  // first tick (FollowVolume); cleared when that tick is rendered.
  uint8_t EndNow = 0;
  // Bit c: channel c's note sounds. One byte for all four channels, so that
  // a pass reads them at once, and never right after four separate stores.
  uint8_t SoundingMask = 0;
  bool Sounds(int c) const { return (SoundingMask >> c & 1) != 0; }
  uint32_t OffTick[ModChannels] = {};  // rendered tick of a sounding note's natural end
  // The sounding note's note-on event after its delta, in memory order: the
  // status, key and velocity of its first chord member, then 00, status,
  // key and velocity of each further one. NoteBytes of its 16 are used.
  // One vector of 16 bytes (a GCC and Clang extension, plain code where
  // there is no vector unit): composed, kept and written whole, never
  // stored in pieces and read back at once.
  using EventWords = uint8_t __attribute__((vector_size(16)));
  EventWords OnEvent[ModChannels] = {};
  uint8_t NoteBytes = 3;

  // The row's plan: Planned[c] has bit j set when TickPlan[c][j] may strike.
  // Every entry set is marked, and the renderer clears each entry it
  // strikes, so that all periods are 0 again between rows.
  uint64_t Planned[ModChannels] = {};
  TickEntry TickPlan[ModChannels][RowTicks];
};

// Room for `bytes` more behind st.Out: the stage grows (to twice its size,
// or more, the first time to 32 KB), and st.Out keeps its place in it.
void GrowStage(PassState& st, size_t bytes);
inline void StageRoom(PassState& st, size_t bytes) {
  if (st.StageSize - static_cast<size_t>(st.Out - st.Stage.get()) < bytes) GrowStage(st, bytes);
}

// Sets the state up for pass `pass` (sample `sample`, none for the tempo
// track, on MIDI channel `chan`): silence, speed 6, 125 beats per minute,
// no portamento, an empty tick plan. Keeps the stage's memory.
void StartPass(PassState& st, uint16_t pass, const SampleInfo* sample, uint8_t chan);
