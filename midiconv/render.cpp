// The rendering of a sample's pass: the cells that concern it, the row's
// tick plan, and its note events at the ticks where notes start and end.
#include "midiconv/render.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "midiconv/effects.h"
#include "midiconv/midi_write.h"
#include "midiconv/notes.h"

namespace {

// A note's event bytes after its delta, as one 16-byte vector: the status,
// key and velocity of its first chord member, then 00, status, key and
// velocity of each further one. Composed and kept whole, so that a strike
// is a few register operations and no byte is stored only to be read back
// at once.
using EventWords = PassState::EventWords;

EventWords EventOf(const uint8_t (&bytes)[16]) {
  EventWords words;
  std::memcpy(&words, bytes, sizeof(bytes));
  return words;
}

// What a pass's sample makes of a struck note: the note-on's status and
// keys for each pitch note, the velocity bytes for each volume and the
// sample's length times each pitch note's length factor. Each entry is
// worked out when a strike first needs it: a pass meets few of the 256.
class PassTables {
 public:
  PassTables(const SampleInfo& info, uint8_t chan, int members, bool sustainLoops)
      : info_(info),
        members_(members),
        percussion_((info.MidiInstr & 0x80) != 0),
        sustains_(sustainLoops && info.Length == 0xFFFF) {
    const uint8_t on = static_cast<uint8_t>(NoteOnStatus + chan);
    uint8_t statuses[16] = {};
    for (int j = 0; j < members; ++j) statuses[4 * j] = on;
    status_ = EventOf(statuses);
    // In 32 bits, so that a set volume above 127 gives a loud note instead
    // of a 16-bit wrap; a divide of 0 from a hand-edited file acts as 1.
    divide_ = info.VolShift[2] == 0 ? 1 : info.VolShift[2];
    PitchOf = Pitches().Note;
  }

  // The note-on's status and keys of pitch note `pitch`, without velocity.
  const EventWords& Keys(uint8_t pitch) {
    if ((keysMade_[pitch >> 6] >> (pitch & 63) & 1) == 0) MakeKeys(pitch);
    return keyWords_[pitch];
  }
  // The velocity bytes of volume `vol`.
  const EventWords& Velocity(uint8_t vol) {
    if ((velocitiesMade_[vol >> 6] >> (vol & 63) & 1) == 0) MakeVelocity(vol);
    return velocityWords_[vol];
  }

  uint8_t Pitch(int16_t period) const {
    if (period < 0) return static_cast<uint8_t>(-int(period));
    if (period < PitchNotes::Size) return PitchOf[period];
    return NoteValue(static_cast<uint16_t>(period));
  }

  // NoteLength of the pitch note for this sample, at `bpm`; after Keys of
  // the same pitch.
  uint32_t NaturalLength(uint8_t pitch, uint16_t bpm) const {
    if (sustains_) return SustainTicks;
    return static_cast<uint32_t>(wordsMantissa_[pitch] * bpm >> shift_[pitch]);
  }

  const uint8_t* PitchOf;  // the pitch note of each period below PitchNotes::Size

 private:
  __attribute__((noinline)) void MakeKeys(uint8_t pitch) {
    EventWords& keys = keyWords_[pitch];
    keys = status_;
    for (int j = 0; j < members_; ++j)
      keys[4 * j + 1] = percussion_ ? static_cast<uint8_t>(info_.MidiInstr & 0x7F)
                                    : FoldKey(pitch + static_cast<int8_t>(info_.Transpose[j] & 0xFF));
    // The natural length is factor x Bpm x length in words, truncated, in
    // double precision. The factor is a float: a 24-bit integer Mantissa
    // times 2^-Shift. With 16 bits of words and at most 11 of Bpm (1530,
    // from F01 and FFF with player timing) the double product is exact, so
    // it equals Mantissa x words x Bpm (below 2^51) shifted right by Shift,
    // which integer arithmetic gives without a conversion.
    wordsMantissa_[pitch] = uint64_t(Factors().Mantissa[pitch]) * info_.Length;
    shift_[pitch] = Factors().Shift[pitch];
    keysMade_[pitch >> 6] |= uint64_t(1) << (pitch & 63);
  }
  __attribute__((noinline)) void MakeVelocity(uint8_t vol) {
    const uint8_t velocity = RestrictVol((vol + info_.VolShift[0]) * info_.VolShift[1] / divide_);
    EventWords& velocities = velocityWords_[vol];
    velocities = EventWords{};
    for (int j = 0; j < members_; ++j) velocities[4 * j + 2] = velocity;
    velocitiesMade_[vol >> 6] |= uint64_t(1) << (vol & 63);
  }

  const SampleInfo& info_;
  int members_;
  bool percussion_;
  bool sustains_;  // a looped sample's notes have no natural end
  int divide_;
  EventWords status_;
  uint64_t keysMade_[4] = {}, velocitiesMade_[4] = {};  // bit i: entry i is worked out
  EventWords keyWords_[256];
  EventWords velocityWords_[256];
  uint64_t wordsMantissa_[256];
  uint8_t shift_[256];
};

// The status bits that turn a note-on's words into its note-off (0x9n to
// 0x8n in each member's status byte).
const EventWords OffBits = [] {
  constexpr uint8_t flip = NoteOnStatus ^ NoteOffStatus;
  uint8_t bytes[16] = {flip, 0, 0, 0, flip, 0, 0, 0, flip};
  return EventOf(bytes);
}();

// The delta time from the track's last event to `at`, written at `out` as
// WriteVLQ writes it; returns the first byte after it.
inline uint8_t* Delta(PassState& st, uint8_t* out, uint32_t at) {
  uint32_t value = at - st.LastEventAt;
  st.LastEventAt = at;
  if (value < 0x80) {
    *out = static_cast<uint8_t>(value);
    return out + 1;
  }
  return EncodeVLQ(out, value);
}

// A note's event at tick `at`: its delta, then NoteBytes of its words. All
// 16 bytes are stored (the stage always has room for them after the last
// event of a row); only the event's own are kept.
inline __attribute__((always_inline)) void NoteEvent(PassState& st, const EventWords& event,
                                                     uint32_t at) {
  uint8_t* out = Delta(st, st.Out, at);
  std::memcpy(out, &event, sizeof(event));
  st.Out = out + st.NoteBytes;
}

// The note-off event of channel c's sounding note: it repeats its note-on's
// keys and velocity.
inline __attribute__((always_inline)) void NoteOffEvent(PassState& st, int c, uint32_t at) {
  NoteEvent(st, st.OnEvent[c] ^ OffBits, at);
}

// The note-off, and channel c's note no longer sounds.
inline __attribute__((always_inline)) void NoteOff(PassState& st, int c, uint32_t at) {
  NoteOffEvent(st, c, at);
  st.SoundingMask = static_cast<uint8_t>(st.SoundingMask & ~(1u << c));
}

// The most a row can add to the stage: a note-off per channel while its
// cells are read, then per tick and channel at most a strike (a note-off
// and a note-on), each event at most a 4-byte delta and 11 event bytes,
// and the last event's 16 stored bytes.
constexpr size_t RowStageMax = (ModChannels + RowTicks * ModChannels * 2) * (4 + 11) + 16;

// A strike of period `period` at volume `vol` in channel c at rendered
// tick `tick` (track tick `at`).
inline __attribute__((always_inline)) void Strike(PassState& st, PassTables& tables, int c,
                                                  int16_t period, uint16_t vol, uint32_t tick,
                                                  uint32_t at) {
  if (st.Sounds(c)) NoteOff(st, c, at);
  st.LastPeriod[c] = period;
  st.LastVol[c] = static_cast<uint8_t>(vol & 0xFF);
  st.CurVol[c] = st.LastVol[c];
  const uint8_t pitch = tables.Pitch(st.LastPeriod[c]);
  const EventWords& keys = tables.Keys(pitch);
  const EventWords& velocity = tables.Velocity(st.LastVol[c]);
  // Written from the words as composed: read back from OnEvent after the
  // delta's byte store, they would wait for their own store.
  const EventWords on = keys | velocity;
  st.OnEvent[c] = on;
  NoteEvent(st, on, at);
  // A sample too short to last one tick still gets its note-off, on the
  // next tick.
  uint32_t length = tables.NaturalLength(pitch, st.Bpm);
  st.OffTick[c] = tick + (length == 0 ? 1 : length);
  st.SoundingMask = static_cast<uint8_t>(st.SoundingMask | 1u << c);
}

// Bit c set when byte c of `who` (a row's Who) names pass n. Four bytes
// compared at once: a byte of x is zero exactly where they match, and
// adding 0x7F to its low seven bits sets its top bit unless it is zero (no
// carry crosses into the next byte). The multiply gathers the four top bits.
inline uint8_t OwnedChannels(uint32_t who, uint16_t n) {
  const uint32_t x = who ^ (uint32_t(n) * 0x01010101u);
  const uint32_t zero = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
  return static_cast<uint8_t>(((zero >> 7) * 0x00204081u) >> 21 & 0x0F);
}

// The row's first plan entry and the cell's effect, for note p and sample
// number s after sample matching.
inline void Effect(PassState& st, const SongCell& cell, int c, int16_t p, uint8_t s) {
  TickEntry& start = st.TickPlan[c][0];
  start.Vol = st.Sample->Volume;
  start.Period = p;
  st.Planned[c] |= 1;
  st.Speed = cell.Speed;
  // An empty effect word (a plain note, or one whose effect acted in the
  // walk) is an arpeggio without steps: it does nothing.
  if (cell.Effect != 0) PitchVolEffect(st, c, p, s, cell.Effect);
}

// Cell interpretation, after the row's interrupting note-offs: sample
// matching, the row's first plan entry and the effect, for a cell of the
// pass's sample or one in a channel where its note still sounds (which
// acts on that note: it has no note or number, or the note would have
// ended).
inline __attribute__((always_inline)) void Interpret(PassState& st, const SongCell& cell, int c) {
  const uint8_t n = static_cast<uint8_t>(st.Pass);
  if (cell.Who != n) {
    Effect(st, cell, c, 0, 0);
    return;
  }
  int16_t p = cell.Period;
  // The sample number alone strikes the channel's last note again; a cell
  // without a number keeps its note (or none).
  if (cell.Sample != 0 && p == 0) p = st.LastPeriod[c];
  Effect(st, cell, c, p, n);
}

// Bit k set when channel c's sounding note ends at tick k of the row that
// starts at rendered tick `base` (a sounding note never ends before it).
inline uint64_t EndBit(const PassState& st, int c, uint32_t base) {
  const uint32_t k = st.OffTick[c] - base;
  return uint64_t(st.Sounds(c) & (k < RowTicks)) << (k & 63);
}

// Bit c set when channel c's note sounds and ends within the `width`
// ticks from rendered tick `base` on. The four channels at once: this is
// asked at every row a pass visits.
inline uint8_t EndsWithin(const PassState& st, uint32_t base, uint32_t width) {
#if defined(__SSE2__)
  // An unsigned comparison as a signed one of both sides with the top bit
  // flipped; the four results' top bits gathered in one instruction.
  const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
  const __m128i off = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.OffTick));
  const __m128i k = _mm_xor_si128(_mm_sub_epi32(off, _mm_set1_epi32(int32_t(base))), flip);
  const __m128i within =
      _mm_cmplt_epi32(k, _mm_xor_si128(_mm_set1_epi32(int32_t(width)), flip));
  const uint32_t mask = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(within)));
#else
  using Ticks = uint32_t __attribute__((vector_size(16)));
  Ticks off;
  std::memcpy(&off, st.OffTick, sizeof(off));
  const auto within = (off - base) < width;  // all ones where true
  const uint32_t mask = (within[0] & 1) | (within[1] & 2) | (within[2] & 4) | (within[3] & 8);
#endif
  return static_cast<uint8_t>(mask & st.SoundingMask);
}

// Renders channel c at the first tick of the row starting at rendered tick
// `base` (track tick `at`): the strike of its plan entry 0, else the natural
// end of its note.
inline __attribute__((always_inline)) void FirstTick(PassState& st, PassTables& tables, int c,
                                                     uint32_t base, uint32_t at) {
  if (st.Planned[c] & 1) {
    st.Planned[c] &= ~uint64_t(1);
    TickEntry& e = st.TickPlan[c][0];
    if (e.Period != 0) {
      Strike(st, tables, c, e.Period, e.Vol, base, at);
      e.Period = 0;
      return;
    }
  }
  if (st.Sounds(c) && (st.OffTick[c] == base || (st.EndNow >> c & 1) != 0)) NoteOff(st, c, at);
  st.EndNow = static_cast<uint8_t>(st.EndNow & ~(1u << c));
}

// Renders rendered row r (track tick `at`) after its first tick: in tick
// order, channel by channel, the strikes of the plan and the natural ends
// of sounding notes; `ending` has bit c where channel c's note sounds and
// ends within the row. Each channel's ticks are known at the start (its
// plan and the end of its note), so that a tick passes over the channels
// with nothing there at one test each, and ticks where nothing happens are
// passed over.
inline __attribute__((always_inline)) void Render(PassState& st, PassTables& tables, uint32_t r,
                                                  uint32_t at, uint8_t ending) {
  const uint32_t base = r * RowTicks;
  // The first tick is rendered already: its entries are cleared, and no
  // note that sounds ends there.
  uint64_t todo[ModChannels] = {st.Planned[0], st.Planned[1], st.Planned[2], st.Planned[3]};
  for (uint8_t m = ending; m != 0; m &= m - 1) {
    const int c = __builtin_ctz(m);
    todo[c] |= uint64_t(1) << (st.OffTick[c] - base);
  }
  uint64_t due = todo[0] | todo[1] | todo[2] | todo[3];
  while (due != 0) {
    const int k = __builtin_ctzll(due);
    due &= due - 1;
    const uint64_t bit = uint64_t(1) << k;
    for (int c = 0; c < ModChannels; ++c) {
      if ((todo[c] & bit) == 0) continue;
      if (st.Planned[c] & bit) {
        st.Planned[c] &= ~bit;
        TickEntry& e = st.TickPlan[c][k];
        if (e.Period != 0) {
          Strike(st, tables, c, e.Period, e.Vol, base + k, at + k);
          e.Period = 0;
          // The new note may end within the row, always after tick k.
          const uint64_t end = EndBit(st, c, base);
          todo[c] |= end;
          due |= end;
          continue;
        }
      }
      // A note struck since its end was noted ends at its own tick.
      if (st.Sounds(c) && st.OffTick[c] == base + uint32_t(k)) NoteOff(st, c, at + k);
    }
  }
}

// The rows of the song that can concern one pass, replayed range by range:
// of a melodic sample (Melodic) or a percussion one, which portamento never
// concerns.
template <bool Melodic>
class PassRows {
 public:
  PassRows(PassState& st, const DecodedSong& song, PassTables& tables)
      : st_(st),
        tables_(tables),
        rows_(song.Rows.data()),
        cells_(song.Cells.get()),
        next_(song.Next.data()),
        own_(song.OwnRows[st.Pass].empty() ? &NoOwnRows : song.OwnRows[st.Pass].data()) {}

  // Whether nothing can happen to the pass before row `to`, from row `from`
  // on (after the rows before it): no note sounds, no glide target steers
  // other samples' glides, and its sample has no cell until then.
  bool Idle(uint32_t from, uint32_t to) {
    while (*own_ < from) ++own_;
    return st_.SoundingMask == 0 && !(Melodic && st_.PortaTarget != 0) && *own_ >= to;
  }

  // Replays the rows `from` to `to` - 1, after those before `from`.
  void Replay(uint32_t from, uint32_t to) {
    PassState& st = st_;
    const RowIndex* own = own_;
    for (uint32_t r = from;;) {
      // The next row where something can happen to this pass: a cell of its
      // sample, a glide once it has a target, a cell in a channel where
      // its note sounds, or the natural end of that note. No row before r
      // qualifies, so a list that names r itself settles it.
      while (*own < r) ++own;
      uint32_t next = std::min<uint32_t>(to, *own);
      const NextRows& after = next_[r];
      // Another sample's slide in a silent channel only sets the step, and
      // its glide does nothing before the pass has a glide target: the rows
      // that hold nothing else are passed over, and the last of their
      // slides is taken when the pass comes to a row again.
      if (Melodic && st.PortaTarget != 0) next = std::min<uint32_t>(next, after.Glide);
      if (next != r) {
        for (uint8_t m = st.SoundingMask; m != 0; m &= m - 1) {
          const int c = __builtin_ctz(m);
          next = std::min<uint32_t>(next, after.Cell[c]);
          next = std::min<uint32_t>(next, st.OffTick[c] / RowTicks);
        }
      }
      if (Melodic && next != r) {  // rows were passed over
        const RowIndex slide = next_[std::min(next, to)].SlideBefore;
        if (slide != NoRow && slide >= r) st.PortaStep = rows_[slide].Slide;
      }
      if (next >= to) break;
      Row(next);
      r = next + 1;
    }
    own_ = own;
  }

 private:
  // Replays row r, in which something can happen to the pass.
  __attribute__((always_inline)) void Row(uint32_t r) {
    PassState& st = st_;
    const SongRow& row = rows_[r];
    // Any note or sample number in a channel, whoever's, ends the note
    // sounding there. These note-offs come first, in channel order, as
    // reading the cells one by one would write them: the effects of the
    // cells write nothing but the plan.
    uint8_t sounding = st.SoundingMask;
    const uint8_t ends = sounding & row.EndsMask;
    if (ends != 0) {
      for (uint8_t m = ends; m != 0; m &= m - 1) NoteOffEvent(st, __builtin_ctz(m), row.Start);
      sounding &= static_cast<uint8_t>(~ends);
      st.SoundingMask = sounding;
    }
    // Of the row's cells, those of this pass's sample and those in a
    // channel where its note sounds are interpreted in full; of the others
    // only the portamento cells (melodic samples) can do anything here, and
    // the rest are passed over unread.
    const uint8_t interpreted =
        static_cast<uint8_t>((OwnedChannels(row.Who, st.Pass) | sounding) & row.CellMask);
    const uint8_t porta = Melodic ? static_cast<uint8_t>(row.PortaMask & ~interpreted) : 0;
    st.Bpm = row.Bpm;
    // A row that only ends notes leaves nothing sounding, nothing planned:
    // nothing more to render.
    if ((sounding | interpreted | porta) == 0) {
      StageRoom(st, RowStageMax);
      return;
    }
    const SongCell* cells = cells_ + 4 * size_t(r);
    // The row's first tick is rendered channel by channel right after the
    // channel's cell: the cells write no events, and no cell reads what a
    // strike changes in another channel, so the events come out in the
    // order of rendering the whole row after all its cells. Most rows of a
    // melodic pass strike only there.
    const uint32_t base = r * RowTicks;
    // The notes that sound and end at the first tick, worked out before
    // any strike stores a new end.
    const uint8_t endsFirst = EndsWithin(st, base, 1);
    if ((interpreted | endsFirst) == 0) {
      // Only other samples' slides and glides: most rows of a melodic pass
      // that has a glide target.
      for (uint8_t m = porta; m != 0; m &= m - 1) {
        const int c = __builtin_ctz(m);
        OthersPorta(cells[c], c, base, row.Start);
      }
    } else {
      for (uint8_t m = interpreted | porta | endsFirst; m != 0; m &= m - 1) {
        const int c = __builtin_ctz(m);
        const uint8_t bit = static_cast<uint8_t>(1u << c);
        if (interpreted & bit) {
          Interpret(st, cells[c], c);
        } else if (porta & bit) {
          OthersPorta(cells[c], c, base, row.Start);
          continue;  // the channel is silent: no natural end either
        }
        FirstTick(st, tables_, c, base, row.Start);
      }
    }
    Render(st, tables_, r, row.Start, EndsWithin(st, base, RowTicks));
    StageRoom(st, RowStageMax);
  }

  // Another sample's slide or glide in silent channel c: a slide sets the
  // shared step; a glide, once the pass has a target (maybe from a cell of
  // this row) and has struck a note in the channel, strikes it again at the
  // row's first tick, gliding.
  __attribute__((always_inline)) void OthersPorta(const SongCell& cell, int c, uint32_t base,
                                                  uint32_t at) {
    PassState& st = st_;
    if (cell.Porta == SlidePorta) {
      const int16_t param = static_cast<int16_t>(cell.Effect & 0xFF);
      st.PortaStep = (cell.Effect >> 8) == 0x1 ? static_cast<int16_t>(-param) : param;
      return;
    }
    if (st.PortaTarget == 0 || st.LastPeriod[c] == 0) return;
    st.Speed = cell.Speed;
    const TickEntry start = OthersGlide(st, c, cell.Effect);
    // A glide that wraps around to period 0 strikes nothing.
    if (start.Period != 0) Strike(st, tables_, c, start.Period, start.Vol, base, at);
  }

  PassState& st_;
  PassTables& tables_;
  const SongRow* rows_;
  const SongCell* cells_;
  const NextRows* next_;
  // The rows of the pass's own cells (DecodedSong::OwnRows) from the first
  // not before the rows replayed.
  const RowIndex* own_;
  static constexpr RowIndex NoOwnRows = NoRow;
};

// --- Positions played again ------------------------------------------------------
//
// A pass that comes to rows it has replayed before (a position of the same
// class) in the same state writes the same events again, later by the
// difference of the rows' times. So the first visit of each class notes
// the pass's state and where its events stand every few rows; a later
// visit compares its own state at the same rows, and from the first point
// where the two agree it copies the first visit's events (the first delta
// worked out afresh) and takes its state at the end, instead of replaying.

// What of a pass's state can change the events of the rows to come, between
// two rows of a position: natural ends counted from its first rendered
// tick. (The plan is empty between rows; speed and tempo come with the
// rows; a sounding note's event follows from its period and volume.)
struct PassPoint {
  int16_t LastPeriod[ModChannels];
  uint8_t LastVol[ModChannels];
  uint8_t CurVol[ModChannels];
  uint32_t OffTick[ModChannels];  // 0 where no note sounds
  int16_t PortaStep, PortaTarget;
  uint8_t SoundingMask;

  static PassPoint Of(const PassState& st, uint32_t base) {
    PassPoint p{};
    for (int c = 0; c < ModChannels; ++c) {
      p.LastPeriod[c] = st.LastPeriod[c];
      p.LastVol[c] = st.LastVol[c];
      p.CurVol[c] = st.CurVol[c];
      p.OffTick[c] = st.Sounds(c) ? st.OffTick[c] - base : 0;
    }
    p.PortaStep = st.PortaStep;
    p.PortaTarget = st.PortaTarget;
    p.SoundingMask = st.SoundingMask;
    return p;
  }
  void Restore(PassState& st, uint32_t base) const {
    for (int c = 0; c < ModChannels; ++c) {
      st.LastPeriod[c] = LastPeriod[c];
      st.LastVol[c] = LastVol[c];
      st.CurVol[c] = CurVol[c];
      st.OffTick[c] = OffTick[c] + base;
    }
    st.PortaStep = PortaStep;
    st.PortaTarget = PortaTarget;
    st.SoundingMask = SoundingMask;
  }
  bool operator==(const PassPoint&) const = default;
};

// Rows between two points. Finer points find a state that agrees sooner,
// but cost more at every visit than they save.
constexpr uint32_t PointRows = 16;
constexpr uint32_t MostPoints = PatternRows / PointRows;

// The first visit of a class in a pass.
struct FirstVisit {
  bool Done = false;
  uint32_t Start = 0;  // track tick of its first row
  uint32_t Points = 0;
  PassPoint At[MostPoints];         // the state at each point
  size_t OutAt[MostPoints] = {};    // and where the events stood in the stage
  uint32_t EventAt[MostPoints] = {};  // and the track's last event then (LastEventAt)
  // At its end.
  PassPoint Exit;
  PassState::EventWords OnEvent[ModChannels] = {};
  size_t OutEnd = 0;
  uint32_t ExitEventAt = 0;
};

// Reads a variable-length quantity at `in`; returns the first byte after it.
const uint8_t* ReadVLQ(const uint8_t* in, uint32_t& value) {
  value = 0;
  do value = value << 7 | (*in & 0x7F);
  while (*in++ & 0x80);
  return in;
}

// A later visit, at point k of `first`, whose state agrees: the first
// visit's events from there on, `shift` ticks later, and its state at the
// end, for the position starting at rendered tick `base`.
void CopyVisit(PassState& st, const FirstVisit& first, uint32_t k, uint32_t shift, uint32_t base) {
  if (first.OutAt[k] != first.OutEnd) {
    uint32_t delta;
    const size_t from =
        static_cast<size_t>(ReadVLQ(st.Stage.get() + first.OutAt[k], delta) - st.Stage.get());
    const uint32_t at = first.EventAt[k] + delta + shift;
    const size_t bytes = first.OutEnd - from;
    StageRoom(st, 4 + bytes + RowStageMax);
    uint8_t* out = EncodeVLQ(st.Out, at - st.LastEventAt);
    std::memcpy(out, st.Stage.get() + from, bytes);
    st.Out = out + bytes;
    st.LastEventAt = first.ExitEventAt + shift;
  }
  first.Exit.Restore(st, base);
  for (int c = 0; c < ModChannels; ++c) st.OnEvent[c] = first.OnEvent[c];
}

// Whether a later visit in state `here` at point k writes what the first
// visit wrote from there on: the states are the same, or differ only in the
// portamento step while the pass has no glide target, nor has one by the
// end of the first visit. Only a glide reads the step (tone portamento
// without a parameter too, but it glides, and a glide needs a target), so
// the events do not depend on it then, and the step at the end is that of
// the position's last slide, or the visit's own when it holds none.
bool Agrees(const FirstVisit& first, uint32_t k, const PassPoint& here) {
  const PassPoint& then = first.At[k];
  if (then.PortaStep == here.PortaStep) return then == here;
  if (then.PortaTarget != 0 || first.Exit.PortaTarget != 0) return false;
  PassPoint stepless = here;
  stepless.PortaStep = then.PortaStep;
  return then == stepless;
}

// Replays the rows of `position`, or copies what its class's first visit
// wrote from the first point where the states agree; returns the rows
// copied.
template <bool Melodic>
uint32_t ReplayPosition(PassState& st, PassRows<Melodic>& rows, const DecodedSong& song,
                        const SongPosition& position, uint32_t start, FirstVisit& first) {
  const uint32_t base = position.First * RowTicks;
  const bool recording = !first.Done;
  if (recording) first.Start = start;
  for (uint32_t k = 0, from = position.First; from < position.End; ++k, from += PointRows) {
    const PassPoint here = PassPoint::Of(st, base);
    const size_t outAt = static_cast<size_t>(st.Out - st.Stage.get());
    if (recording) {
      first.At[k] = here;
      first.OutAt[k] = outAt;
      first.EventAt[k] = st.LastEventAt;
      first.Points = k + 1;
    } else if (k < first.Points && Agrees(first, k, here)) {
      CopyVisit(st, first, k, start - first.Start, base);
      // Of states that differ in the step alone, this visit keeps its own
      // unless a slide came after the point.
      const RowIndex slide = song.Next[position.End].SlideBefore;
      if (here.PortaStep != first.At[k].PortaStep && (slide == NoRow || slide < from))
        st.PortaStep = here.PortaStep;
      return position.End - from;
    }
    rows.Replay(from, std::min<uint32_t>(from + PointRows, position.End));
  }
  if (recording) {
    first.Done = true;
    first.Exit = PassPoint::Of(st, base);
    for (int c = 0; c < ModChannels; ++c) first.OnEvent[c] = st.OnEvent[c];
    first.OutEnd = static_cast<size_t>(st.Out - st.Stage.get());
    first.ExitEventAt = st.LastEventAt;
  }
  return 0;
}


// The positions of the song replayed (or copied) by one pass.
template <bool Melodic>
uint32_t ReplayPositions(PassState& st, const DecodedSong& song, PassTables& tables) {
  PassRows<Melodic> rows(st, song, tables);
  std::vector<FirstVisit> firsts(song.Classes);
  uint32_t copied = 0;
  for (const SongPosition& position : song.Positions) {
    // A position where nothing can happen is passed over at once, without
    // the notes of the state kept for a copy.
    if (position.Class == NoClass || rows.Idle(position.First, position.End))
      rows.Replay(position.First, position.End);
    else
      copied += ReplayPosition(st, rows, song, position, song.Rows[position.First].Start,
                               firsts[position.Class]);
  }
  return copied;
}

}  // namespace

uint32_t ReplaySong(PassState& st, const DecodedSong& song) {
  const SampleInfo& info = *st.Sample;
  const int members = info.Transpose[1] == 0 ? 1 : (info.Transpose[2] == 0 ? 2 : 3);
  PassTables tables(info, st.PassChan, members, st.FollowVolume);
  // The events follow the track's opening in the stage, where the caller
  // put it; the caller writes the stage out.
  StageRoom(st, RowStageMax);
  st.NoteBytes = static_cast<uint8_t>(3 + 4 * (members - 1));
  const uint32_t copied = st.Percussion ? ReplayPositions<false>(st, song, tables)
                                        : ReplayPositions<true>(st, song, tables);
  // The notes still sounding after the song's last position.
  const uint32_t played = song.PlayedRows();
  for (int c = 0; c < ModChannels; ++c)
    if (st.Sounds(c)) NoteOff(st, c, song.Rows[played].Start);
  return copied;
}
