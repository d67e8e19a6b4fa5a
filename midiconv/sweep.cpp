// The sweep: the song walked once in playing order (positions, rows, the
// breaks of B and D, pattern delays, speed and tempo), each cell played to
// the tracks it concerns, and each row's ticks rendered for the tracks that
// have something in it. What a cell does to a track is what it would do if
// that track alone followed the song:
// - a note or a sample number ends every note sounding in its channel;
// - the track of the sample it strikes (its number, or without a number
//   the channel's last one as that track remembers it: SampleMemory) hears
//   the note; a number alone strikes that track's last note there again;
// - every track whose note sounds in the channel hears the effect of a
//   cell without note and number;
// - a glide (3xx, 5xy) steers every melodic track that has a glide target
//   and has struck a note in the channel;
// - a slide (1xx, 2xx) sets the portamento step of every melodic track.
// So the cost follows the song's cells and the notes written, whatever the
// number of samples.
#include <algorithm>
#include <bit>
#include <cstring>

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
  const int pitch = PitchOf(v.LastPeriod);
  // In 32 bits, so that a set volume above 127 gives a loud note instead of
  // a 16-bit wrap; a divide of 0 from a hand-edited file acts as 1.
  const int divide = info.VolShift[2] == 0 ? 1 : info.VolShift[2];
  const uint8_t velocity = RestrictVol((int(v.LastVol) + info.VolShift[0]) * info.VolShift[1] / divide);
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

// Voice v's note-on (or, `off`, its note-off, which repeats the note-on's
// keys and velocity) at track tick `at`.
void NoteEvent(Track& t, const Voice& v, bool off, uint32_t at) {
  constexpr size_t MostEventBytes = 4 + sizeof(v.On);  // a delta and the chord's events
  if (t.Events.size() - t.EventBytes < MostEventBytes)
    t.Events.resize(std::max<size_t>(2 * t.Events.size(), 4096));
  uint8_t* const start = t.Events.data() + t.EventBytes;
  uint8_t* out = EncodeVLQ(start, at - t.LastEventAt);
  t.LastEventAt = at;
  std::memcpy(out, v.On, v.OnBytes);
  if (off)
    for (int j = 0; j < v.OnBytes; j += 4) out[j] = static_cast<uint8_t>(out[j] - NoteOnStatus + NoteOffStatus);
  t.EventBytes += size_t(out + v.OnBytes - start);
}

class Sweep {
 public:
  Sweep(const Song& song, const ConvertOptions& options, SweptSong& out)
      : song_(song),
        out_(out),
        tempoType_(options.TempoType),
        player_(options.Timing == ConvertTiming::Player),
        followVolume_(options.FollowVolume),
        memory_(size_t(song.Channels)),
        soundingIn_(size_t(song.Channels), 0),
        rowChannels_(out.Tracks.size(), 0) {
    // A player starts at speed 6 and 125 BPM: say so, since a MIDI file
    // without a tempo plays at 120.
    if (player_) Tempo(PlayerMicros(speed_, moduleBpm_));
  }

  void Run() {
    for (int position = 0; position < song_.Length; ++position) {
      const int pattern = song_.Orders[position];
      for (int row = 0; row < PatternRows; ++row) {
        rowDelay_ = 0;
        // Rows skipped at the start of a pattern after a break take no
        // time, as in a tracker: D05 starts playing at row 5 at once.
        if (breakCount_ == 0) {
          PlayRow(song_.Row(pattern, row));
          now_ += RowTicks + rowDelay_;
          ++played_;
        }
        if (breakCount_ < 0) {
          ++breakCount_;
        } else if (breakCount_ > 0) {
          breakCount_ = static_cast<int8_t>(1 - breakCount_);
          break;  // the rest of the pattern is skipped
        }
      }
    }
    // The notes still sounding at the song's end.
    for (size_t n = 1; n < out_.Tracks.size(); ++n) {
      Track& t = out_.Tracks[n];
      for (int c = 0; c < int(t.Voices.size()); ++c)
        if (t.Voices[c].Sounding) NoteOff(t, int(n), c, now_);
    }
    out_.End = now_;
  }

 private:
  Track* TrackOf(uint8_t sample) {
    if (sample == 0 || sample >= out_.Tracks.size()) return nullptr;
    Track& t = out_.Tracks[sample];
    return t.Voices.empty() ? nullptr : &t;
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

  // B, D, EEy and F; true when the effect word was one of them.
  bool SongEffect(uint16_t effect) {
    const uint8_t command = static_cast<uint8_t>(effect >> 8);
    const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
    const uint8_t x = param >> 4;
    const uint8_t y = param & 0x0F;
    switch (command) {
      case 0xB:
        breakCount_ = 1;
        return true;
      case 0xD: {
        // Digits above 9 could ask for a target past what the signed 8-bit
        // count holds; such a break skips 126 rows, the most it can.
        const int target = 10 * x + y + 1;
        breakCount_ = static_cast<int8_t>(std::min(target, 127));
        return true;
      }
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
    for (int c = 0; c < song_.Channels; ++c) {
      const SongCell& cell = cells[c];
      if (cell.Period == 0 && cell.Sample == 0 && cell.Effect == 0 && cell.Param == 0) continue;
      touched |= PlayCell(cell, c);
    }
    // The notes that end by themselves within the row.
    const uint32_t base = played_ * RowTicks;
    for (int c = 0; c < song_.Channels; ++c)
      for (uint32_t m = soundingIn_[c]; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        if (out_.Tracks[n].Voices[c].OffTick - base < uint32_t(RowTicks)) {
          rowChannels_[n] |= Bit(c);
          touched |= Bit(n);
        }
      }
    for (uint32_t m = touched; m != 0; m &= m - 1) {
      const int n = std::countr_zero(m);
      Render(out_.Tracks[n], n, rowChannels_[n], base, now_);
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
    if (SongEffect(effect)) effect = 0;  // an empty effect word does nothing
    const uint8_t command = static_cast<uint8_t>(effect >> 8);

    // Any note or sample number in the channel, whoever's, ends the notes
    // sounding there.
    if (p != 0 || s != 0)
      for (uint32_t m = soundingIn_[c]; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        NoteOff(out_.Tracks[n], n, c, now_);
      }

    const uint8_t who = s != 0 ? s : memory_[c].Owner();
    Track* struck = TrackOf(who);
    int16_t strikes = p;
    // The sample number alone strikes the channel's last note again.
    if (struck && s != 0 && p == 0) strikes = struck->Voices[c].LastPeriod;
    if (s != 0) memory_[c].Given(s, p != 0);

    uint32_t concerned = soundingIn_[c];  // none unless the cell has no note nor number
    if (struck && strikes != 0) concerned |= Bit(who);
    if (command == 0x3 || command == 0x5)
      for (uint32_t m = targets_; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        if (out_.Tracks[n].Voices[c].LastPeriod != 0) concerned |= Bit(n);
      }
    if ((command == 0x1 || command == 0x2) && (effect & 0xFF) != 0) {
      const int16_t param = static_cast<int16_t>(effect & 0xFF);
      slideStep_ = command == 0x1 ? static_cast<int16_t>(-param) : param;
      ++slides_;
    }

    for (uint32_t m = concerned; m != 0; m &= m - 1) {
      const int n = std::countr_zero(m);
      Track& t = out_.Tracks[n];
      if (t.StepSeen != slides_ && !t.Percussion) {
        t.PortaStep = slideStep_;
        t.StepSeen = slides_;
      }
      Voice& v = t.Voices[c];
      const bool own = n == who;
      v.Plan[0] = {own ? strikes : int16_t(0), t.Sample->Volume};
      v.Planned |= 1;
      CellAct act{t, v, own ? strikes : int16_t(0), own ? who : s, speed, followVolume_};
      if (effect != 0) PitchVolEffect(act, effect);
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
      due |= v.Planned | EndBit(v, base);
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
            // The new note may end within the row, always after tick k.
            due |= EndBit(v, base);
            continue;
          }
        }
        if (v.Sounding && (v.OffTick == base + uint32_t(k) || (k == 0 && v.EndNow)))
          NoteOff(t, n, c, at + k);
      }
    }
    for (uint32_t m = channels; m != 0; m &= m - 1) t.Voices[std::countr_zero(m)].EndNow = false;
  }

  // The bit of the tick of the row from rendered tick `base` at which the
  // voice's sounding note ends by itself, or none.
  static uint64_t EndBit(const Voice& v, uint32_t base) {
    const uint32_t k = v.OffTick - base;
    return v.Sounding && k < uint32_t(RowTicks) ? uint64_t(1) << k : 0;
  }

  void Strike(Track& t, int n, int c, const TickEntry& e, uint32_t tick, uint32_t at) {
    Voice& v = t.Voices[c];
    if (v.Sounding) NoteOff(t, n, c, at);
    v.LastPeriod = e.Period;
    v.LastVol = static_cast<uint8_t>(e.Vol & 0xFF);
    v.CurVol = v.LastVol;
    ComposeNoteOn(t, v);
    NoteEvent(t, v, false, at);
    // A sample too short to last one tick still gets its note-off, on the
    // next tick; a looped one that the conversion lets sound has none.
    const uint8_t pitch = PitchOf(v.LastPeriod);
    uint32_t length = NoteLength(pitch, t.Sample->Length, bpm_);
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

  uint16_t speed_ = 6;
  uint16_t bpm_ = 125;        // what the natural lengths count with
  uint16_t moduleBpm_ = 125;  // the last F from 32 on, for player timing
  int8_t breakCount_ = 0;     // > 0 a pending break, < 0 rows still to skip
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

void SweepSong(const Song& song, const SampleTable& samples, int numSamples,
               const uint8_t* chans, const ConvertOptions& options, SweptSong& out) {
  out.Tracks.assign(size_t(numSamples) + 1, Track{});
  out.Tempos.clear();
  for (int n = 1; n <= numSamples; ++n) {
    const SampleInfo& info = samples.Info[n - 1];
    if (info.Length == 0) continue;  // an empty slot's track walks no song
    Track& t = out.Tracks[n];
    t.Sample = &info;
    t.Chan = chans[n - 1];
    t.Percussion = (info.MidiInstr & 0x80) != 0;
    t.RestrikeFalls = !t.Percussion && !ProgramDecays(info.MidiInstr);
    t.Voices.assign(size_t(song.Channels), Voice{});
  }
  Sweep sweep(song, options, out);
  sweep.Run();
}
