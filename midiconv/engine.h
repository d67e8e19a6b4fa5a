// Private to midiconv/: the song decoded once per conversion, the state of
// one pass, and the pieces of the engine that the conversion (convert.cpp),
// the song walk (song_walk.cpp), the notes (notes.cpp) and the effects
// (effects.cpp) share.
//
// Every pass walks the same positions and rows with the same timing: which
// rows are played, the speed and tempo, the pattern delays and the song's
// cells do not depend on the pass. So the song is walked once, over its
// patterns read through the module channel in one piece, into a
// DecodedSong; each pass then
// replays only the rows where something can happen to its sample, and
// renders a row's ticks only where notes start or end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "midiconv/midiconv.h"

constexpr int RowTicks = 48;  // MIDI ticks per module row (192 per quarter note)

// Writes value at `out` as a MIDI variable-length quantity, most significant
// group first; returns the first byte after it. The 32-bit buffer holds four
// groups, so values up to 0x0FFFFFFF come out right.
inline uint8_t* EncodeVLQ(uint8_t* out, uint32_t value) {
  uint32_t buffer = value & 0x7F;
  while ((value >>= 7) != 0) {
    buffer <<= 8;
    buffer |= 0x80;
    buffer += value & 0x7F;
  }
  for (;;) {
    *out++ = static_cast<uint8_t>(buffer & 0xFF);
    if ((buffer & 0x80) == 0) return out;
    buffer >>= 8;
  }
}

// One tick of a channel's row plan.
struct TickEntry {
  // 0 = nothing struck; > 0 an Amiga period; < 0 the negated MIDI note
  // (only the arpeggio writes those).
  int16_t Period = 0;
  uint16_t Vol = 0;  // volume of the note struck here, 0..255
};

// A cell of a played row. Every row keeps four, one per channel; those
// that can never do anything in any pass (empty cells, and cells whose
// effect can never strike or steer a glide) are left out of the row's
// CellMask and are never interpreted.
struct SongCell {
  int16_t Period;   // the cell's period p as stored, 0 = no note
  uint16_t Effect;  // effect word; 0 for B, D, EEy and F, which act in the walk
  uint8_t Sample;   // the cell's sample number s, 0 = none
  // The pass that owns the cell: its sample number; for a cell without one,
  // the pass whose sample the channel's last sample number selects there
  // (0 = none). The last sample number is per pass, since a number alone,
  // without a note, leaves it unchanged in its own sample's pass; this is
  // that rule worked out once for all passes.
  uint8_t Who;
  uint8_t Speed;  // Speed when the cell is interpreted (F acts within its row)
  // 1xx / 2xx with a parameter (Slide), 3xx, 5xy (Glide): they change the
  // portamento memories that all cells of a pass share.
  uint8_t Porta;
};
enum PortaKind : uint8_t { NoPorta = 0, SlidePorta = 1, GlidePorta = 2 };

struct SongRow {
  uint32_t Start;  // tick of the row's start in the track, pattern delays included
  // Byte c: the pass that owns channel c's cell (its sample number, else
  // Owner); 0 for a cell left out. Four bytes at once, so that a pass finds
  // its own cells of a row with one comparison.
  uint32_t Who;
  uint16_t Bpm;       // Bpm when the row's ticks are rendered
  uint8_t CellMask;   // bit c: channel c's cell can do something in some pass
  uint8_t PortaMask;  // bit c: channel c's cell is a Porta cell
  uint8_t EndsMask;   // bit c: channel c's cell has a note or a sample number
};

struct TempoEvent {
  uint32_t At;  // tick in the track
  uint32_t MicrosPerQuarter;
};

// A played row's number.
using RowIndex = uint16_t;
constexpr uint32_t MostPlayedRows = OrderEntries * PatternRows;
static_assert(MostPlayedRows < 0xFFFF, "a row number and the end fit in a RowIndex");

// From a row on, the first row that holds a cell of each channel, and the
// first that holds a Porta cell (PlayedRows() when none). Together, since a
// pass asks them together; a melodic pass at nearly every row.
struct NextRows {
  RowIndex Cell[ModChannels];
  RowIndex Porta;
};

// The played rows of the whole song, in order. Rendered row r covers the
// rendered ticks 48 r to 48 r + 47: a note's natural length counts rendered
// ticks, which pattern delays do not add to.
struct DecodedSong {
  std::vector<SongRow> Rows;        // one more at the end: Start = the song's length in ticks
  std::vector<SongCell> Cells;      // four per played row: row r's are Cells[4 r] to Cells[4 r + 3]
  std::vector<TempoEvent> Tempos;   // the set-tempo events of the tempo track
  std::vector<NextRows> Next;       // [r] for r up to PlayedRows()
  // Per sample number 1..31: rows holding a cell with that number, or with
  // a note and no number that the sample owns (Owner), ascending.
  std::vector<RowIndex> OwnRows[MaxSamples + 1];

  uint32_t PlayedRows() const { return static_cast<uint32_t>(Rows.size() - 1); }
};

// The state of one pass.
struct ConvState {
  // A sample pass puts its events together here, its whole track; Out is
  // where the next byte goes.
  std::vector<uint8_t> Stage;
  uint8_t* Out = nullptr;

  uint16_t Pass = 0;                   // 0 = tempo track, n = sample n
  const SampleInfo* Sample = nullptr;  // none in pass 0
  bool Percussion = false;
  uint8_t PassChan = 0;
  uint32_t TrackBytes = 0;   // bytes after the track's length field
  uint32_t LastEventAt = 0;  // tick of the track's last event: the deltas count from it
  uint16_t Speed = 6;        // of the cell being interpreted
  uint16_t Bpm = 125;
  int16_t PortaStep = 0;    // shared by the four channels of a pass
  int16_t PortaTarget = 0;  // shared as well

  // Per channel note state.
  int16_t LastPeriod[ModChannels] = {};
  uint8_t LastVol[ModChannels] = {};
  // Bit c: channel c's note sounds. One byte for all four channels, so that
  // a pass reads them at once, and never right after four separate stores.
  uint8_t SoundingMask = 0;
  bool Sounds(int c) const { return (SoundingMask >> c & 1) != 0; }
  uint32_t OffTick[ModChannels] = {};  // rendered tick of a sounding note's natural end
  // The sounding note's note-on event after its delta, in memory order: the
  // status, key and velocity of its first chord member, then 00, status,
  // key and velocity of each further one. NoteBytes of its 16 are used.
  using EventWords = std::array<uint64_t, 2>;
  EventWords OnEvent[ModChannels] = {};
  uint8_t NoteBytes = 3;

  // The row's plan: Planned[c] has bit j set when TickPlan[c][j] may strike.
  uint64_t Planned[ModChannels] = {};
  TickEntry TickPlan[ModChannels][RowTicks];
};

// --- song_walk.cpp -------------------------------------------------------------

// Walks the song of `head` once, reading the patterns it plays from the
// module open on `mod` in one piece (ReadAt: the channel stays as it was),
// and fills `song`. `tempoType` selects how F below 32 is read
// (ConvertOptions).
void DecodeSong(BufFile& mod, const SongHead& head, int16_t tempoType, DecodedSong& song);

// --- notes.cpp -----------------------------------------------------------------

// Replays the decoded song for the sample pass st.Pass: the cells that can
// concern it, the ticks where its notes start and end, the final note-offs.
// The events stay in st.Stage, up to st.Out, for the caller to write.
void ReplaySong(ConvState& st, const DecodedSong& song);

// --- effects.cpp ---------------------------------------------------------------

// The pitch and volume effects: they only write channel c's tick plan and
// the portamento memories. p and s are the cell's values after sample
// matching; effect is the 12-bit effect word.
void PitchVolEffect(ConvState& st, int c, int16_t p, uint8_t s, uint16_t effect);

// --- output (inline: every event of a track goes through these) ------------------

// One byte into the output channel: straight into its buffer while there is
// room, else through OutByte, which writes the full block first.
inline void PutByte(BufFile& chan, uint8_t byte) {
  if (chan.Pos < ChanBlock)
    chan.Buf[chan.Pos++] = byte;
  else
    OutByte(chan, byte);
}

// The delta time from the track's last event to `at`, as WriteVLQ writes it.
inline void PutDelta(BufFile& chan, ConvState& st, uint32_t at) {
  uint32_t value = at - st.LastEventAt;
  st.LastEventAt = at;
  if (value < 0x80) {
    PutByte(chan, static_cast<uint8_t>(value));
    st.TrackBytes += 1;
    return;
  }
  st.TrackBytes += static_cast<uint32_t>(WriteVLQ(chan, value));
}

// --- glides (inline: most cells a melodic pass acts on are glides) -------------

// Slides and glides keep the period inside the table's three octaves.
constexpr int MinPeriod = 113;
constexpr int MaxPeriod = 856;

// The tone portamento step: the note is struck again at the row's start
// with the pitch the glide reaches by the row's end, never past its target.
// The arithmetic is signed 16-bit, wrap included.
inline int16_t GlidePeriod(const ConvState& st, int c) {
  int16_t last = st.LastPeriod[c];
  int16_t move = static_cast<int16_t>((st.Speed - 1) * st.PortaStep);
  int16_t q;
  if (last < st.PortaTarget) {
    q = static_cast<int16_t>(last + move);
    if (q > MaxPeriod) q = MaxPeriod;
    if (q > st.PortaTarget) q = st.PortaTarget;
  } else {
    q = static_cast<int16_t>(last - move);
    if (q < MinPeriod) q = MinPeriod;
    if (q < st.PortaTarget) q = st.PortaTarget;
  }
  return q;
}

// The velocity a volume slide of x up and y down per tick reaches by the
// row's end, from volume v.
inline uint16_t SlidVolume(const ConvState& st, int v, int x, int y) {
  v += (st.Speed - 1) * x;
  v -= (st.Speed - 1) * y;
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 127 ? 127 : v));
}

// What PitchVolEffect does for another sample's 3xx or 5xy (no note of this
// pass, no sample number of its own) once the pass has a glide target and
// has struck a note in channel c: the glide goes on from that note with
// the shared memories. Without the general dispatch: most cells a melodic
// pass acts on are of this kind.
inline void OthersGlide(ConvState& st, int c, uint16_t effect) {
  const uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  // The cell's own plan entry: no note of this pass, its volume replaced
  // below. Not skipped: there is a target and the channel's last note is
  // not 0, the cell's (absent) note.
  TickEntry& start = st.TickPlan[c][0];
  st.Planned[c] |= 1;
  if ((effect >> 8) == 0x3) {
    if (param != 0)
      st.PortaStep = param;
    else
      st.PortaStep = static_cast<int16_t>(std::abs(st.PortaStep));
    start.Period = GlidePeriod(st, c);
    start.Vol = st.LastVol[c];
  } else {  // 5xy
    start.Period = GlidePeriod(st, c);
    start.Vol = SlidVolume(st, st.LastVol[c], param >> 4, param & 0x0F);
  }
}
