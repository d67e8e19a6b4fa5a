// Private to midiconv/: the tracks of one conversion as the sweep over the
// song leaves them, and the state the effects of a cell work on.
//
// Every sample track follows the song on its own: it has its own memory of
// each channel's last note, its own portamento target and step, and it
// hears only the cells that concern it. The sweep walks the song once and
// hands each cell to the tracks it concerns (sweep.cpp says which).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midiconv/midi_write.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"

// MIDI ticks per module row: four rows make a quarter note.
constexpr int RowTicks = TicksPerQuarter / 4;

// One tick of a voice's row plan.
struct TickEntry {
  // 0 = nothing struck; > 0 an Amiga period; < 0 the negated MIDI note
  // (only the arpeggio writes those).
  int16_t Period = 0;
  uint16_t Vol = 0;  // volume of the note struck here, 0..255
};

// What one track plays in one module channel.
struct Voice {
  int16_t LastPeriod = 0;  // of the last note struck, 0 = none yet
  uint8_t LastVol = 0;     // of the last note struck
  // The module volume of the sounding note now: its strike's, then what
  // volume changes without a note made of it (FollowVolume only).
  uint8_t CurVol = 0;
  bool Sounding = false;
  // A volume change of this row ends the note at the row's first tick
  // (FollowVolume); cleared when that tick is rendered.
  bool EndNow = false;
  uint32_t OffTick = 0;  // rendered tick of the sounding note's natural end
  // The key of the last note struck, before its sample's transpositions
  // (the note-off repeats it).
  int16_t Key = 0;
  // Bends: the period the sounding note sounds at now, where a bend moved
  // it from LastPeriod (0 = none).
  int16_t BentPeriod = 0;
  // Vibrato (Bends): its speed and depth memories and its place in the
  // wave, 0..255 (a cycle).
  uint8_t VibratoSpeed = 0, VibratoDepth = 0, VibratoPlace = 0;
  // FollowVolume: the row tick at which a volume slide ends the note struck
  // at the row's start (0 = none); cleared with the row.
  uint8_t SlideEnd = 0;
  // The last note's note-on after its delta: the status, key and velocity
  // of its first chord member, then 00, status, key and velocity of each
  // further one. Its note-off repeats them with the note-off status.
  // Room for a twelfth byte, so that an event is copied whole whatever its
  // members.
  uint8_t On[12] = {};
  uint8_t OnBytes = 0;
  // The row's plan: bit j set when Plan[j] was written this row. The
  // renderer clears each entry it reads, so that a plan is empty between
  // rows.
  uint64_t Planned = 0;
  TickEntry Plan[RowTicks];
  // Bends: bit j set when the sounding note bends to period BendPlan[j] at
  // tick j of the row; cleared with the row.
  uint64_t BendPlanned = 0;
  int16_t BendPlan[RowTicks] = {};

  // The period the note sounds at now.
  int16_t Now() const { return BentPeriod != 0 ? BentPeriod : LastPeriod; }
};

// One sample's track.
struct Track {
  const SampleInfo* Sample = nullptr;
  uint8_t Chan = 0;  // MIDI channel
  bool Percussion = false;
  // A fall of the volume strikes its notes again (a melodic program that
  // sustains; FollowVolume only).
  bool RestrikeFalls = false;
  int16_t PortaTarget = 0;  // shared by all channels of the track
  // The portamento step, shared as well. Every melodic track takes the
  // step of every slide cell, whoever's: the sweep keeps the song's last
  // slide once (its slideStep_) and a track takes it when it reads its
  // step (StepSeen tells which slide it took last).
  int16_t PortaStep = 0;
  uint32_t StepSeen = 0;
  // Bends: the track's bend range in semitones, 0 where it does not bend;
  // the channel's bend now (14 bits, 8192 the centre); the most a pitch
  // change has asked of a struck note, in semitones.
  uint8_t BendRange = 0;
  uint16_t Bend = 8192;
  double MostBend = 0;
  // One per module channel, in SweptSong::Voices; none (null) for a slot
  // without data.
  Voice* Voices = nullptr;
  // The track's events after its opening, with their deltas: the first
  // EventBytes of Events, which holds EventRoom bytes and grows by doubling,
  // ahead of them (uninitialised beyond them: nothing reads those).
  std::unique_ptr<uint8_t[]> Events;
  size_t EventBytes = 0;
  size_t EventRoom = 0;
  uint32_t LastEventAt = 0;  // track tick of its last event
};

// Track t's event buffer grown to hold at least `most` bytes more, without
// filling: only the bytes written are ever read. (Apart from the sweep, in
// convert.cpp, as it is seldom called: the sweep's event writing stays
// small.)
void GrowEvents(Track& t, size_t most);
// EncodeVLQ, for the deltas of more than one byte, apart as well.
uint8_t* PutLongDelta(uint8_t* out, uint32_t delta);

// What the effects of one cell see of one track. The sweep fills the
// first six fields; PitchVolEffect the effect's parameter, and the effects
// may change P and the nibbles as they go.
struct CellAct {
  Track& Tr;
  Voice& Vo;
  int16_t P;  // the cell's period and sample number for this track
  uint8_t S;
  uint16_t RowSpeed;  // module ticks per row when the cell is read
  bool FollowVolume;  // ConvertOptions::FollowVolume
  uint8_t Param = 0;  // the effect's parameter, and its nibbles
  uint8_t X = 0;
  uint8_t Y = 0;
  // FollowVolume: the cell's sample number alone swapped another sample
  // into this sounding note, which takes that sample's volume (set in the
  // voice's volume and the plan's first entry before the effect).
  bool Swapped = false;

  Voice& V() { return Vo; }
  Track& T() { return Tr; }
  // Every entry an effect writes is marked, so that the renderer finds it.
  TickEntry& Entry(int j) {
    Vo.Planned |= uint64_t(1) << j;
    return Vo.Plan[j];
  }
  bool Sounding() const { return Vo.Sounding; }
  bool Percussion() const { return Tr.Percussion; }
  uint8_t Volume() const { return Tr.Sample->Volume; }
  int Speed() const { return RowSpeed; }
  // The tick of the row at which module tick t falls.
  int RowTick(int t) const { return t * RowTicks / RowSpeed; }
  // Whether the pitch changes of this cell are bends of the note: the
  // track bends, and a note sounds or the cell strikes one.
  bool Bends() const { return Tr.BendRange != 0 && !Tr.Percussion && (P != 0 || Vo.Sounding); }
  // The note bends to `period` at tick j of the row (a period of 0 or
  // below, which a fine slide or a vibrato of an arpeggio's note can give,
  // is no pitch to bend to).
  void BendAtTick(int j, int period) {
    if (period <= 0) return;
    Vo.BendPlanned |= uint64_t(1) << j;
    Vo.BendPlan[j] = static_cast<int16_t>(period);
  }
  // ... at module tick t.
  void BendAt(int t, int period) { BendAtTick(RowTick(t), period); }
};

// The most a bend range can be (semitones), and the least one written.
constexpr uint8_t MostBendRange = 24;
constexpr uint8_t LeastBendRange = 2;

// The pitch and volume effects of 12-bit effect word `effect` (0 for
// none): they only write the voice's plan, the voice's volume
// (FollowVolume) and the track's portamento memories.
void PitchVolEffect(CellAct& act, uint16_t effect);

// A set-tempo event of the tempo track.
struct TempoEvent {
  uint32_t At;  // track tick
  uint32_t MicrosPerQuarter;
};

// What the sweep over a song leaves for the file.
struct SweptSong {
  // By sample number: [n] is sample n's track (none at 0, the tempo
  // track's place); a slot without data has no Voices and no events.
  std::vector<Track> Tracks;
  // The voices of the tracks with data, the song's channel count a track,
  // in one block.
  std::vector<Voice> Voices;
  std::vector<TempoEvent> Tempos;  // in order; none when the song sets none
  uint32_t End = 0;                // track tick of the song's end
};

// Walks `song` once and plays every cell to the tracks it concerns: the
// tracks of samples[0 .. numSamples - 1] with data, on the MIDI channels
// `chans` gives them (by sample number - 1). The timing and the tempo type
// of `options` select how F is read.
void SweepSong(const Song& song, const SampleTable& samples, int numSamples,
               const uint8_t* chans, const ConvertOptions& options, SweptSong& out);
