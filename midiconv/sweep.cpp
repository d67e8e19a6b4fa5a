// The sweep: the song walked once in playing order (positions, rows, the
// breaks of B and D, pattern delays, speed and tempo), each cell played to
// the tracks it concerns, and each row's ticks rendered for the tracks that
// have something in it. What a cell does to a track is what it would do if
// that track alone followed the song:
// - a note or a sample number ends every note sounding in its channel;
// - the track of the sample it strikes (its number, or without a number
//   the channel's last one as that track remembers it: SampleMemory) hears
//   the note; a number alone strikes that track's last note there again
//   (following the volume, it swaps in: another sample's note sounding
//   there sounds on, or it strikes at that note's pitch);
// - every track whose note sounds in the channel hears the effect of a
//   cell without note and number;
// - a glide (3xx, 5xy) steers every melodic track that has a glide target
//   and has struck a note in the channel;
// - a slide (1xx, 2xx) sets the portamento step of every melodic track.
// So the cost follows the song's cells and the notes written, whatever the
// number of samples.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "midiconv/notes.h"
#include "midiconv/tracks.h"

namespace {

// The last sample number of one channel as the tracks see it, for the
// cells that give none. A number alone, without a note, leaves a track's
// own memory unchanged in that sample's track and sets it in every other:
// so after a run of bare numbers m, track m still remembers what came
// before the run. Track m owns the channel when that was a note of m.
struct SampleMemory {
  uint8_t Last = 0;      // the last sample number given, 0 = none yet
  bool Bare = false;     // it came without a note
  uint8_t RunOwner = 0;  // when Bare: track `Last` owns the channel (else 0)

  uint8_t Owner() const { return Bare ? RunOwner : Last; }

  void Given(uint8_t sample, bool withNote) {
    if (withNote) {
      Bare = false;
      RunOwner = 0;
    } else if (sample != Last) {
      RunOwner = 0;  // track `sample` remembers another number
    } else if (!Bare) {
      RunOwner = sample;  // track `sample` remembers its own note
    }
    // A bare number repeated keeps the run's owner.
    if (!withNote) Bare = true;
    Last = sample;
  }
};

// The velocity of a note of `info` at module volume `volume`, by the
// sample's volume formula. In 32 bits, so that a set volume above 127
// gives a loud note instead of a 16-bit wrap; a divide of 0 from a
// hand-edited file acts as 1.
uint8_t Velocity(const SampleInfo& info, int volume) {
  const int divide = info.VolShift[2] == 0 ? 1 : info.VolShift[2];
  return RestrictVol((volume + info.VolShift[0]) * info.VolShift[1] / divide);
}

// FollowVolume: the volume, in the volume shift of the sample `into` whose
// note sounds on, at which that note is as loud as sample `from`'s note
// at its own volume would strike on its own track: the suggestions give
// samples of one program different shifts for their levels.
uint8_t SwappedVolume(const SampleInfo& from, const SampleInfo& into) {
  const int velocity = Velocity(from, from.Volume);
  if (into.VolShift[1] <= 0) return from.Volume;
  const int divide = into.VolShift[2] == 0 ? 1 : into.VolShift[2];
  return static_cast<uint8_t>(std::clamp(velocity * divide / into.VolShift[1] - into.VolShift[0], 0, 255));
}

// A row of speed ticks of 2.5 / BPM seconds lasts 10,000,000 x speed / BPM
// microseconds per quarter note of four rows; natural lengths take the
// quarter notes per minute that gives, 6 x BPM / speed (at most 1530, for
// F01 and FFF). Both rounded to the nearest.
uint32_t PlayerMicros(uint32_t speed, uint32_t bpm) { return (10000000u * speed + bpm / 2) / bpm; }
uint16_t PlayerBpm(uint32_t speed, uint32_t bpm) {
  return static_cast<uint16_t>((6 * bpm + speed / 2) / speed);
}

uint32_t Bit(int i) { return uint32_t(1) << i; }

// The pitch note of a struck period; a negated note (an arpeggio's step,
// or a glide gone below 0) is the note in 8 bits.
uint8_t PitchOf(int16_t period) {
  if (period < 0) return static_cast<uint8_t>(-int(period));
  return PitchNote(static_cast<uint16_t>(period));
}

// The note-on of voice v's last struck note, with its chord members, into
// v.On: key and velocity follow only from its LastPeriod and LastVol and
// the sample's settings.
void ComposeNoteOn(const Track& t, Voice& v) {
  const SampleInfo& info = *t.Sample;
  const uint8_t status = static_cast<uint8_t>(NoteOnStatus + t.Chan);
  const int pitch = v.Key;
  const uint8_t velocity = Velocity(info, v.LastVol);
  const int members = info.Transpose[1] == 0 ? 1 : (info.Transpose[2] == 0 ? 2 : 3);
  uint8_t* out = v.On;
  for (int j = 0; j < members; ++j) {
    const uint8_t key = t.Percussion ? static_cast<uint8_t>(info.MidiInstr & 0x7F)
                                     : FoldKey(pitch + static_cast<int8_t>(info.Transpose[j] & 0xFF));
    if (j > 0) *out++ = 0x00;
    *out++ = status;
    *out++ = key;
    *out++ = velocity;
  }
  v.OnBytes = static_cast<uint8_t>(out - v.On);
}

// Where track t's next event goes, with room for `most` bytes from there,
// and its delta from the track's last event written there.
uint8_t* EventAt(Track& t, size_t most, uint32_t at) {
  if (t.EventRoom - t.EventBytes < most) GrowEvents(t, most);
  uint8_t* out = t.Events.get() + t.EventBytes;
  const uint32_t delta = at - t.LastEventAt;
  t.LastEventAt = at;
  // Most deltas take one byte.
  if (delta < 0x80) {
    *out = static_cast<uint8_t>(delta);
    return out + 1;
  }
  return PutLongDelta(out, delta);
}

// Voice v's note-on (or, `off`, its note-off, which repeats the note-on's
// keys and velocity) at `out`, after its delta; returns its end.
uint8_t* NoteBytes(uint8_t* out, const Voice& v, bool off) {
  // The whole of On, whatever its members: the bytes past OnBytes are
  // written over by the next event or never read.
  std::memcpy(out, v.On, sizeof(v.On));
  if (off) {
    constexpr uint8_t toOff = NoteOnStatus - NoteOffStatus;
    out[0] = static_cast<uint8_t>(out[0] - toOff);
    out[4] = static_cast<uint8_t>(out[4] - toOff);
    out[8] = static_cast<uint8_t>(out[8] - toOff);
  }
  return out + v.OnBytes;
}

// The most bytes of a note's event with its delta.
constexpr size_t MostNoteBytes = 4 + sizeof(Voice::On);

// Voice v's note-on (or note-off) at track tick `at`.
void NoteEvent(Track& t, const Voice& v, bool off, uint32_t at) {
  uint8_t* out = NoteBytes(EventAt(t, MostNoteBytes, at), v, off);
  t.EventBytes = size_t(out - t.Events.get());
}

// The pitch of a period in semitones on the MIDI scale: its pitch note
// and how far the period lies off it. A period of the table lies on it
// (the table's own rounding is no pitch); beyond the table's ends the
// pitch note is the end's, at most half a semitone off.
double PitchAt(int16_t period) {
  const int note = PitchOf(period);
  const int index = note - LowestPeriodNote;
  if (period <= 0 || (index >= 0 && index < 72 && PeriodTable[index] == period)) return note;
  const double off = 60 + 12 * std::log2(428.0 / period) - note;
  return note + std::clamp(off, -0.5, 0.5);
}

// A pitch bend event of `semitones` from the key on track t's channel at
// track tick `at`, unless the channel is bent so already.
void PutBend(Track& t, double semitones, uint32_t at) {
  const long value = 8192 + std::lround(semitones * 8192 / t.BendRange);
  const uint16_t bend = static_cast<uint16_t>(std::clamp(value, 0L, 16383L));
  if (bend == t.Bend) return;
  t.Bend = bend;
  uint8_t* out = EventAt(t, 4 + 3, at);  // a delta and the event
  *out++ = static_cast<uint8_t>(PitchBendStatus + t.Chan);
  *out++ = static_cast<uint8_t>(bend & 0x7F);
  *out++ = static_cast<uint8_t>(bend >> 7);
  t.EventBytes = size_t(out - t.Events.get());
}

class Sweep {
 public:
  Sweep(const Song& song, const ConvertOptions& options, SweptSong& out)
      : song_(song),
        out_(out),
        tempoType_(options.TempoType),
        player_(options.Timing == ConvertTiming::Player),
        followVolume_(options.FollowVolume),
        finetune_(options.Finetune),
        tracks_(out.Tracks.data()),
        numTracks_(out.Tracks.size()),
        channels_(song.Channels),
        memory_(size_t(song.Channels)),
        soundingIn_(size_t(song.Channels), 0),
        rowChannels_(out.Tracks.size(), 0) {
    // A player starts at speed 6 and 125 BPM: say so, since a MIDI file
    // without a tempo plays at 120.
    if (player_) Tempo(PlayerMicros(speed_, moduleBpm_));
  }

  void Run() {
    if (player_)
      WalkAsPlayers();
    else
      WalkInOrder();
    // The notes still sounding at the song's end.
    for (size_t n = 1; n < numTracks_; ++n) {
      Track& t = tracks_[n];
      if (t.Voices == nullptr) continue;
      for (int c = 0; c < channels_; ++c)
        if (t.Voices[c].Sounding) NoteOff(t, int(n), c, now_);
    }
    out_.End = now_;
  }

 private:
  // The program's own order: every position once, in the order table's
  // order; B goes on with the next position, E6 loops nothing.
  // The rows as the song walk plays them (SongWalk, which the suggestions'
  // song usage walks too): its breaks, and its pattern delays, which add
  // ticks after a row's 48 that natural lengths do not count.
  void WalkInOrder() {
    SongWalk walk(song_);
    while (walk.Next()) {
      row_ = walk.Row();
      PlayRow(walk.Cells());
      now_ += RowTicks * (1 + uint32_t(walk.DelayRows()));
      ++played_;
    }
  }

  // The order players play (ProTracker's): pattern loops, jumps that go
  // where they say, and the song's end where a player ends it, at the
  // first row it comes to again in a state it was in before, so that a
  // jump back to a position played ends it, and the positions no jump
  // reaches are never played. Past the last position the song starts over
  // (a break there leads into the first position).
  void WalkAsPlayers() {
    loopRow_.assign(size_t(song_.Channels), 0);
    loopCount_.assign(size_t(song_.Channels), 0);
    std::vector<bool> seenLoopless(size_t(song_.Length) * PatternRows, false);
    std::set<std::pair<size_t, std::vector<uint8_t>>> seenLooping;
    int position = 0, row = 0;
    while (song_.Length > 0 && played_ < MostPlayedRows) {
      if (position >= song_.Length) position = 0;
      const size_t at = size_t(position) * PatternRows + size_t(row);
      const bool looping =
          std::any_of(loopCount_.begin(), loopCount_.end(), [](uint8_t n) { return n != 0; });
      if (!looping && seenLoopless[at]) break;
      if (looping && !seenLooping.insert({at, loopCount_}).second) break;
      if (!looping) seenLoopless[at] = true;
      rowDelay_ = 0;
      jumpTo_ = breakTo_ = loopTo_ = -1;
      row_ = row;
      PlayRow(song_.Row(song_.Orders[position], row));
      now_ += RowTicks + rowDelay_;
      ++played_;
      // A loop that goes back takes the row's jump and break with it.
      if (loopTo_ >= 0) {
        row = loopTo_;
      } else if (jumpTo_ >= 0 || breakTo_ >= 0) {
        position = jumpTo_ >= 0 ? jumpTo_ : position + 1;
        row = std::max(breakTo_, 0);
      } else if (++row == PatternRows) {
        ++position;
        row = 0;
      }
    }
  }

  // E6y in channel c, as players loop: E60 marks the channel's loop row;
  // E6y goes back to it y times, then on (and y times again the next time
  // it comes). The last channel whose loop goes back in a row says where.
  void PatternLoop(int c, uint8_t y) {
    uint8_t& count = loopCount_[c];
    if (y == 0) {
      loopRow_[c] = static_cast<uint8_t>(row_);
    } else if (count == 0) {
      count = y;
      loopTo_ = loopRow_[c];
    } else if (--count != 0) {
      loopTo_ = loopRow_[c];
    }
  }

  Track* TrackOf(uint8_t sample) {
    if (sample == 0 || sample >= numTracks_) return nullptr;
    Track& t = tracks_[sample];
    return t.Voices == nullptr ? nullptr : &t;
  }

  void Tempo(uint32_t micros) {
    // Player timing keeps one event per row: a speed and a BPM set in one
    // row (or the start's tempo and a first row's) make one tempo.
    if (player_ && !out_.Tempos.empty() && out_.Tempos.back().At == now_)
      out_.Tempos.back().MicrosPerQuarter = micros;
    else
      out_.Tempos.push_back({now_, micros});
  }

  // Fxx. Speeds below 32 are ticks per row; with the older tempo type they
  // also stand for a row of that many 20 ms ticks. From 32 up it is the
  // tempo. A speed change alone computes no tempo, so it writes none.
  // With player timing both make the row's length, and F00 does nothing,
  // as players ignore it; the program's own timing takes it for F01.
  void SpeedOrTempo(uint8_t param) {
    uint16_t v = param == 0 ? 1 : param;
    if (player_) {
      if (param == 0) return;
      if (v < 32)
        speed_ = v;
      else
        moduleBpm_ = v;
      bpm_ = PlayerBpm(speed_, moduleBpm_);
      Tempo(PlayerMicros(speed_, moduleBpm_));
      return;
    }
    if (v < 32) {
      speed_ = v;
      if (tempoType_ == 1) {
        bpm_ = static_cast<uint16_t>(750 / v);
        Tempo(80000u * v);
      }
    } else {
      bpm_ = v;
      Tempo(60000000u / v);
    }
  }

  // B, D, EEy and F, and with player timing E6y, in channel c; true when
  // the effect word was one of them.
  bool SongEffect(uint16_t effect, int c) {
    const uint8_t command = static_cast<uint8_t>(effect >> 8);
    const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
    const uint8_t x = param >> 4;
    const uint8_t y = param & 0x0F;
    if (player_) {
      switch (command) {
        case 0xB:
          // To the position's first row, unless a D later in the row says
          // another.
          jumpTo_ = param;
          breakTo_ = 0;
          return true;
        case 0xD:
          // Digits above 63 are row 0, as players read them.
          breakTo_ = 10 * x + y < PatternRows ? 10 * x + y : 0;
          return true;
        case 0xE:
          if (x != 0x6) break;
          PatternLoop(c, y);
          return true;
        default:
          break;
      }
    }
    // In the program's own order SongWalk acts on B, D and EEy.
    switch (command) {
      case 0xB:
      case 0xD:
        return true;
      case 0xE:
        if (x != 0xE) return false;
        rowDelay_ = uint32_t(y) * RowTicks;
        return true;
      case 0xF:
        SpeedOrTempo(param);
        return true;
      default:
        return false;
    }
  }

  void PlayRow(const SongCell* cells) {
    uint32_t touched = 0;  // bit n: track n has something in this row
    for (int c = 0; c < channels_; ++c) {
      const SongCell& cell = cells[c];
      if (cell.Period == 0 && cell.Sample == 0 && cell.Effect == 0 && cell.Param == 0) continue;
      touched |= PlayCell(cell, c);
    }
    // The notes that end by themselves within the row.
    const uint32_t base = played_ * RowTicks;
    for (int c = 0; c < channels_; ++c)
      for (uint32_t m = soundingIn_[c]; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        if (tracks_[n].Voices[c].OffTick - base < uint32_t(RowTicks)) {
          rowChannels_[n] |= Bit(c);
          touched |= Bit(n);
        }
      }
    for (uint32_t m = touched; m != 0; m &= m - 1) {
      const int n = std::countr_zero(m);
      Render(tracks_[n], n, rowChannels_[n], base, now_);
      rowChannels_[n] = 0;
    }
  }

  // Plays the cell of channel c to the tracks it concerns; returns them
  // (bit n for track n).
  uint32_t PlayCell(const SongCell& cell, int c) {
    const int16_t p = static_cast<int16_t>(cell.Period);
    const uint8_t s = cell.Sample;
    uint16_t effect = static_cast<uint16_t>(cell.Effect << 8 | cell.Param);
    const uint16_t speed = speed_;  // before the cell's own F
    if (SongEffect(effect, c)) effect = 0;  // an empty effect word does nothing
    const uint8_t command = static_cast<uint8_t>(effect >> 8);

    const uint8_t who = s != 0 ? s : memory_[c].Owner();
    // Any note or sample number in the channel, whoever's, ends the notes
    // sounding there; but a bending track's note glides on to a note of
    // its own sample with tone portamento.
    const bool glides = p != 0 && (command == 0x3 || command == 0x5);
    // FollowVolume: a number alone of another sample than the one sounding
    // swaps the sample as players do, and the channel sounds on at its
    // pitch: on the same MIDI channel, so the same program, as the note
    // that sounds; elsewhere as the new sample's note.
    Track* struck = TrackOf(who);
    int swapFrom = -1;
    if (followVolume_ && s != 0 && p == 0 && struck && (soundingIn_[c] & Bit(s)) == 0)
      for (uint32_t m = soundingIn_[c]; m != 0 && swapFrom < 0; m &= m - 1)
        if (tracks_[std::countr_zero(m)].Voices[c].Now() != 0) swapFrom = std::countr_zero(m);
    const bool soundsOn = swapFrom >= 0 && struck && !tracks_[swapFrom].Percussion &&
                          tracks_[swapFrom].Chan == struck->Chan;
    if (p != 0 || s != 0)
      for (uint32_t m = soundingIn_[c]; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        if (!(glides && n == who && tracks_[n].BendRange != 0) && !(soundsOn && n == swapFrom))
          NoteOff(tracks_[n], n, c, now_);
      }

    int16_t strikes = p;
    // The sample number alone strikes the channel's last note again.
    if (struck && s != 0 && p == 0)
      strikes = soundsOn        ? int16_t(0)
                : swapFrom >= 0 ? tracks_[swapFrom].Voices[c].Now()
                                : struck->Voices[c].LastPeriod;
    if (s != 0) memory_[c].Given(s, p != 0);

    uint32_t concerned = soundingIn_[c];  // none unless the cell has no note nor number
    if (struck && strikes != 0) concerned |= Bit(who);
    if (command == 0x3 || command == 0x5)
      for (uint32_t m = targets_; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        if (tracks_[n].Voices[c].LastPeriod != 0) concerned |= Bit(n);
      }
    if ((command == 0x1 || command == 0x2) && (effect & 0xFF) != 0) {
      const int16_t param = static_cast<int16_t>(effect & 0xFF);
      slideStep_ = command == 0x1 ? static_cast<int16_t>(-param) : param;
      ++slides_;
    }

    for (uint32_t m = concerned; m != 0; m &= m - 1) {
      const int n = std::countr_zero(m);
      Track& t = tracks_[n];
      if (t.StepSeen != slides_ && !t.Percussion) {
        t.PortaStep = slideStep_;
        t.StepSeen = slides_;
      }
      Voice& v = t.Voices[c];
      const bool own = n == who;
      v.Plan[0] = {own ? strikes : int16_t(0), t.Sample->Volume};
      v.Planned |= 1;
      CellAct act{t, v, own ? strikes : int16_t(0), own ? who : s, speed, followVolume_};
      // A swap sets the volume, as a sample number does, before the effect.
      act.Swapped = soundsOn && n == swapFrom;
      if (act.Swapped) v.CurVol = v.Plan[0].Vol = SwappedVolume(*struck->Sample, *t.Sample);
      if (effect != 0 || act.Swapped) PitchVolEffect(act, effect);
      if (t.PortaTarget != 0) targets_ |= Bit(n);
      rowChannels_[n] |= Bit(c);
    }
    return concerned;
  }

  // Renders the row starting at rendered tick `base` (track tick `at`) for
  // track n in the channels of `channels`: in tick order, channel by
  // channel, the strikes of the plan and the natural ends of sounding
  // notes. Only the ticks where something happens are visited.
  void Render(Track& t, int n, uint32_t channels, uint32_t base, uint32_t at) {
    uint64_t due = 0;
    for (uint32_t m = channels; m != 0; m &= m - 1) {
      const Voice& v = t.Voices[std::countr_zero(m)];
      due |= v.Planned | v.BendPlanned | EndBit(v, base);
      if (v.Sounding && v.EndNow) due |= 1;
    }
    while (due != 0) {
      const int k = std::countr_zero(due);
      due &= due - 1;
      const uint64_t bit = uint64_t(1) << k;
      for (uint32_t m = channels; m != 0; m &= m - 1) {
        const int c = std::countr_zero(m);
        Voice& v = t.Voices[c];
        if ((v.Planned & bit) != 0) {
          v.Planned &= ~bit;
          TickEntry& e = v.Plan[k];
          if (e.Period != 0) {
            Strike(t, n, c, e, base + k, at + k);
            e.Period = 0;
            // A volume slide to 0 ends the note struck at the row's start.
            if (k == 0 && v.SlideEnd != 0) v.OffTick = std::min(v.OffTick, base + v.SlideEnd);
            // The new note may end within the row, always after tick k.
            due |= EndBit(v, base);
            continue;
          }
        }
        if (v.Sounding && (v.OffTick == base + uint32_t(k) || (k == 0 && v.EndNow)))
          NoteOff(t, n, c, at + k);
        if ((v.BendPlanned & bit) != 0 && v.Sounding &&
            BendTo(t, n, c, v.BendPlan[k], base + k, at + k))
          due |= EndBit(v, base);
      }
    }
    for (uint32_t m = channels; m != 0; m &= m - 1) {
      Voice& v = t.Voices[std::countr_zero(m)];
      v.EndNow = false;
      v.BendPlanned = 0;
      v.SlideEnd = 0;
    }
  }

  // The key of a note of `period` on track t, before the sample's
  // transpositions: its pitch note, moved by the finetune (Finetune) to
  // the nearest key of the pitch both make.
  int KeyOf(const Track& t, int16_t period) const { return KeyOf(t, period, PitchOf(period)); }
  // ... whose pitch note is `note`.
  int KeyOf(const Track& t, int16_t period, int note) const {
    const int fine = finetune_ ? t.Sample->Finetune : 0;
    if (t.Percussion || fine == 0) return note;
    return note + int(std::lround(PitchAt(period) - note + fine / 8.0));
  }

  // How far a note of `period` lies off key `key`, in semitones, with the
  // finetune (Finetune).
  double OffKey(const Track& t, int16_t period, int key) const {
    return PitchAt(period) + (finetune_ ? t.Sample->Finetune / 8.0 : 0) - key;
  }

  bool OthersSound(const Track& t, int c) const {
    for (int o = 0; o < channels_; ++o)
      if (o != c && t.Voices[o].Sounding) return true;
    return false;
  }

  // Bends: voice c's sounding note of track n to `period` at rendered tick
  // `tick` (track tick `at`). Beyond the bend range a new note is struck
  // at the nearest key there; while another note of the track sounds, one
  // is struck where the nearest key changes, and the channel's bend is
  // left to the notes. Returns whether a note was struck.
  bool BendTo(Track& t, int n, int c, int16_t period, uint32_t tick, uint32_t at) {
    Voice& v = t.Voices[c];
    v.BentPeriod = period;
    const double off = OffKey(t, period, v.Key);
    const bool alone = !OthersSound(t, c);
    if (alone) t.MostBend = std::max(t.MostBend, std::min(std::abs(off), double(MostBendRange)));
    if (alone ? std::abs(off) <= t.BendRange : KeyOf(t, period) == v.Key) {
      if (alone) PutBend(t, off, at);
      return false;
    }
    Strike(t, n, c, TickEntry{period, v.CurVol}, tick, at);
    return true;
  }

  // The bit of the tick of the row from rendered tick `base` at which the
  // voice's sounding note ends by itself, or none.
  static uint64_t EndBit(const Voice& v, uint32_t base) {
    const uint32_t k = v.OffTick - base;
    return v.Sounding && k < uint32_t(RowTicks) ? uint64_t(1) << k : 0;
  }

  void Strike(Track& t, int n, int c, const TickEntry& e, uint32_t tick, uint32_t at) {
    Voice& v = t.Voices[c];
    // A note struck over the sounding one: its note-off and the new note-on
    // are written together, unless a bend comes between them.
    uint8_t* out = nullptr;
    if (v.Sounding && t.BendRange == 0) {
      out = NoteBytes(EventAt(t, 2 * MostNoteBytes, at), v, true);
      *out++ = 0x00;  // the note-on's delta
    } else if (v.Sounding) {
      NoteOff(t, n, c, at);
    }
    v.LastPeriod = e.Period;
    v.BentPeriod = 0;
    const uint8_t pitch = PitchOf(e.Period);
    const int16_t key = static_cast<int16_t>(KeyOf(t, e.Period, pitch));
    const uint8_t vol = static_cast<uint8_t>(e.Vol & 0xFF);
    // The note-on follows from the key and the volume alone: a note struck
    // again as it was (a glide at its target, a retrigger) has it already.
    const bool composed = v.OnBytes != 0 && key == v.Key && vol == v.LastVol;
    v.Key = key;
    v.LastVol = vol;
    v.CurVol = v.LastVol;
    // The bend comes back to the new note's own before it sounds.
    if (t.BendRange != 0) PutBend(t, OffKey(t, e.Period, v.Key), at);
    if (!composed) ComposeNoteOn(t, v);
    if (out == nullptr) out = EventAt(t, MostNoteBytes, at);
    t.EventBytes = size_t(NoteBytes(out, v, false) - t.Events.get());
    // A sample too short to last one tick still gets its note-off, on the
    // next tick; a looped one that the conversion lets sound has none.
    uint32_t length = NaturalLength(pitch, t.Sample->Length, bpm_);
    if (followVolume_ && t.Sample->Length == 0xFFFF) length = SustainTicks;
    v.OffTick = tick + (length == 0 ? 1 : length);
    v.Sounding = true;
    soundingIn_[c] |= Bit(n);
  }

  void NoteOff(Track& t, int n, int c, uint32_t at) {
    Voice& v = t.Voices[c];
    NoteEvent(t, v, true, at);
    v.Sounding = false;
    soundingIn_[c] &= ~Bit(n);
  }

  const Song& song_;
  SweptSong& out_;
  const int16_t tempoType_;  // ConvertOptions::TempoType
  const bool player_;        // ConvertTiming::Player
  const bool followVolume_;  // ConvertOptions::FollowVolume
  const bool finetune_;      // ConvertOptions::Finetune
  Track* const tracks_;      // out_.Tracks, by sample number
  const size_t numTracks_;
  const int channels_;       // the song's

  uint16_t speed_ = 6;
  uint16_t bpm_ = 125;        // what the natural lengths count with
  uint16_t moduleBpm_ = 125;  // the last F from 32 on, for player timing
  // Player timing: the row played, and where it goes next (-1 = nowhere
  // said): B's position, D's row (B's 0), a pattern loop's row.
  int row_ = 0;
  int jumpTo_ = -1, breakTo_ = -1, loopTo_ = -1;
  std::vector<uint8_t> loopRow_, loopCount_;  // per channel (E6)
  uint32_t rowDelay_ = 0;     // extra ticks after the current row (EEy)
  uint32_t now_ = 0;          // track tick of the current row's start
  uint32_t played_ = 0;       // rows played so far: the rendered ticks are 48 times that
  // The last slide's step, and how many slides came (Track::StepSeen).
  int16_t slideStep_ = 0;
  uint32_t slides_ = 0;
  uint32_t targets_ = 0;  // bit n: track n has a glide target

  std::vector<SampleMemory> memory_;  // per channel
  std::vector<uint32_t> soundingIn_;  // per channel, bit n: track n's note sounds there
  std::vector<uint32_t> rowChannels_;  // per track, bit c: channel c has something this row
};

}  // namespace

namespace {

// The tracks before a sweep, each bending with its range of `ranges` (by
// sample number; 0 = no bends).
void StartTracks(const Song& song, const SampleTable& samples, int numSamples,
                 const uint8_t* chans, const uint8_t* ranges, SweptSong& out) {
  out.Tracks.clear();
  out.Tracks.resize(size_t(numSamples) + 1);
  out.Tempos.clear();
  size_t playing = 0;
  for (int n = 1; n <= numSamples; ++n) playing += samples.Info[n - 1].Length != 0;
  out.Voices.assign(playing * size_t(song.Channels), Voice{});
  Voice* voices = out.Voices.data();
  for (int n = 1; n <= numSamples; ++n) {
    const SampleInfo& info = samples.Info[n - 1];
    if (info.Length == 0) continue;  // an empty slot's track walks no song
    Track& t = out.Tracks[n];
    t.Voices = voices;
    voices += song.Channels;
    t.Sample = &info;
    t.Chan = chans[n - 1];
    t.Percussion = IsPercussion(info.MidiInstr);
    t.RestrikeFalls = !t.Percussion && !ProgramDecays(info.MidiInstr);
    t.BendRange = ranges[n];
  }
}

}  // namespace

void SweepSong(const Song& song, const SampleTable& samples, int numSamples,
               const uint8_t* chans, const ConvertOptions& options, SweptSong& out) {
  uint8_t ranges[MaxSamples + 1] = {};
  if (options.Bends) {
    // A bend is the channel's: a melodic track bends only on a channel no
    // other track with data plays. Its range is the most its bends ask,
    // which a sweep at the widest range finds; the same notes come of the
    // sweep at that range, as no bend goes beyond it.
    for (int n = 1; n <= numSamples; ++n) {
      const SampleInfo& info = samples.Info[n - 1];
      if (info.Length == 0 || IsPercussion(info.MidiInstr)) continue;
      bool shared = false;
      for (int o = 1; o <= numSamples; ++o)
        shared |= o != n && samples.Info[o - 1].Length != 0 && chans[o - 1] == chans[n - 1];
      if (!shared) ranges[n] = MostBendRange;
    }
    StartTracks(song, samples, numSamples, chans, ranges, out);
    Sweep(song, options, out).Run();
    for (int n = 1; n <= numSamples; ++n)
      if (ranges[n] != 0)
        ranges[n] = static_cast<uint8_t>(std::clamp<double>(
            std::ceil(out.Tracks[n].MostBend), LeastBendRange, MostBendRange));
  }
  StartTracks(song, samples, numSamples, chans, ranges, out);
  Sweep(song, options, out).Run();
}
