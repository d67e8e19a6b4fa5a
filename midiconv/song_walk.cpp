// The song walk: positions, patterns and rows in playing order, the
// song-structure effects (B, D, EEy) and speed and tempo (F). It runs once
// per conversion and keeps what every pass needs: the played rows with
// their timing and the cells that can matter to some pass.
#include <algorithm>
#include <cstring>
#include <memory>

#include "midiconv/song.h"

namespace {

// Effect words that can never strike a note or steer a glide in a cell
// without note and sample number: such cells are left out of the song.
// Volume changes can, when the conversion follows them.
bool ActsWithoutNote(uint16_t effect, bool followVolume) {
  uint8_t command = static_cast<uint8_t>(effect >> 8);
  uint8_t param = static_cast<uint8_t>(effect & 0xFF);
  switch (command) {
    case 0x0:
      return param != 0;  // arpeggio on the sounding note
    case 0x1:
    case 0x2:
      return param != 0;  // slides: the note and the shared memory
    case 0x3:
    case 0x5:
    case 0x9:
      return true;
    case 0x6:
    case 0xA:
    case 0xC:
      return followVolume;
    case 0xE:
      switch (param >> 4) {
        case 0x1:
        case 0x2:
        case 0x9:
        case 0xC:
          return true;
        case 0xA:
        case 0xB:
          return followVolume;
        default:
          return false;
      }
    default:
      return false;  // nothing to show in MIDI
  }
}

PortaKind PortaOf(uint16_t effect) {
  uint8_t command = static_cast<uint8_t>(effect >> 8);
  if (command == 0x1 || command == 0x2) return (effect & 0xFF) != 0 ? SlidePorta : NoPorta;
  return command == 0x3 || command == 0x5 ? GlidePorta : NoPorta;
}

// The last sample number of one channel as the passes see it, for the
// cells that give none. A number alone, without a note, leaves the pass's
// own memory unchanged in that sample's pass and sets it in every other:
// so after a run of bare numbers m, pass m still remembers what came
// before the run. Pass m owns the channel when that was a note of m.
struct SampleMemory {
  uint8_t Last = 0;      // the last sample number given, 0 = none yet
  bool Bare = false;     // it came without a note
  uint8_t RunOwner = 0;  // when Bare: pass `Last` owns the channel (else 0)

  uint8_t Owner() const { return Bare ? RunOwner : Last; }

  void Given(uint8_t sample, bool withNote) {
    if (withNote) {
      // RunOwner is not read before a bare number sets it again; 0 so
      // that the state after a note does not depend on what came before.
      Bare = false;
      RunOwner = 0;
    } else if (sample != Last) {
      RunOwner = 0;  // pass `sample` remembers another number
    } else if (!Bare) {
      RunOwner = sample;  // pass `sample` remembers its own note
    }
    // A bare number repeated keeps the run's owner.
    if (!withNote) Bare = true;
    Last = sample;
  }
  bool operator==(const SampleMemory&) const = default;
};

// What one position's walk hands on to the next, apart from the time and
// a break. A position that starts a pattern from its first row in the
// state an earlier position of that pattern started in plays the same
// rows and leaves the same state; of a channel's memory only what the
// pattern reads counts (WalkedPosition).
struct WalkState {
  uint16_t Speed = 6;
  uint16_t Bpm = 125;        // what the natural lengths count with
  uint16_t ModuleBpm = 125;  // the last F from 32 on, for player timing
  SampleMemory Memory[ModChannels];
};

constexpr uint16_t NoPosition = 0xFFFF;

// A position walked from its pattern's first row: its rows, its tempo
// events, and the state it started in and left.
struct WalkedPosition {
  uint16_t Position = NoPosition;
  WalkState Entry, Exit;
  RowIndex First = 0, End = 0;            // its rows
  uint32_t Start = 0, Ticks = 0;          // its first row's tick, and the ticks it lasts
  uint32_t FirstTempo = 0, EndTempo = 0;  // its tempo events
  int8_t ExitBreak = 0;                   // the break count it left
  // Bit c: channel c's memory as it came was read (a cell kept without a
  // number, or a number without a note, before any note with a number in
  // the channel); bit c: a number was given in channel c. A memory that was
  // not read leaves the rows as they were, and one where no number was
  // given is left as it came.
  uint8_t Reads = 0, Sets = 0;

  // Whether a position of the same pattern that starts from its first row
  // in state `now` plays the same rows.
  bool StartsAs(const WalkState& now) const {
    if (now.Speed != Entry.Speed || now.Bpm != Entry.Bpm || now.ModuleBpm != Entry.ModuleBpm)
      return false;
    for (int c = 0; c < ModChannels; ++c)
      if ((Reads >> c & 1) != 0 && !(now.Memory[c] == Entry.Memory[c])) return false;
    return true;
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

struct Walker {
  Walker(DecodedSong& decoded, const ConvertOptions& options)
      : Song(decoded),
        TempoType(options.TempoType),
        Player(options.Timing == ConvertTiming::Player),
        FollowVolume(options.FollowVolume) {
    // A player starts at speed 6 and 125 BPM: say so, since a MIDI file
    // without a tempo plays at 120.
    if (Player) Tempo(PlayerMicros(State.Speed, State.ModuleBpm));
  }
  DecodedSong& Song;
  int16_t TempoType;  // ConvertOptions::TempoType
  bool Player;        // ConvertTiming::Player
  bool FollowVolume;  // ConvertOptions::FollowVolume
  WalkState State;
  int8_t BreakCount = 0;
  uint32_t RowDelay = 0;
  uint32_t Now = 0;     // tick of the current row's start
  uint32_t Played = 0;  // rows played so far
  // The channels of the position being walked whose memory it read as it
  // came, and where it gave a number (WalkedPosition).
  uint8_t Reads = 0, Sets = 0;

  void Tempo(uint32_t micros) {
    // Player timing keeps one event per row: a speed and a BPM set in one
    // row (or the start's tempo and a first row's) make one tempo.
    if (Player && !Song.Tempos.empty() && Song.Tempos.back().At == Now)
      Song.Tempos.back().MicrosPerQuarter = micros;
    else
      Song.Tempos.push_back({Now, micros});
  }

  // Fxx. Speeds below 32 are ticks per row; with the older tempo type they
  // also stand for a row of that many 20 ms ticks. From 32 up it is the
  // tempo. A speed change alone computes no tempo, so it writes none.
  // With player timing both make the row's length.
  void SpeedOrTempo(uint8_t param) {
    uint16_t v = param == 0 ? 1 : param;
    if (Player) {
      if (v < 32)
        State.Speed = v;
      else
        State.ModuleBpm = v;
      State.Bpm = PlayerBpm(State.Speed, State.ModuleBpm);
      Tempo(PlayerMicros(State.Speed, State.ModuleBpm));
      return;
    }
    if (v < 32) {
      State.Speed = v;
      if (TempoType == 1) {
        State.Bpm = static_cast<uint16_t>(750 / v);
        Tempo(80000u * v);
      }
    } else {
      State.Bpm = v;
      Tempo(60000000u / v);
    }
  }

  // B, D, EEy and F; true when the effect word was one of them.
  bool SongEffect(uint16_t effect) {
    uint8_t command = static_cast<uint8_t>(effect >> 8);
    uint8_t param = static_cast<uint8_t>(effect & 0xFF);
    uint8_t x = param >> 4;
    uint8_t y = param & 0x0F;
    switch (command) {
      case 0xB:
        BreakCount = 1;
        return true;
      case 0xD: {
        // Digits above 9 could ask for a target past what the signed 8-bit
        // count holds; such a break skips 126 rows, the most it can.
        int target = 10 * x + y + 1;
        BreakCount = static_cast<int8_t>(std::min(target, 127));
        return true;
      }
      case 0xE:
        if (x != 0xE) return false;
        RowDelay = uint32_t(y) * RowTicks;
        return true;
      case 0xF:
        SpeedOrTempo(param);
        return true;
      default:
        return false;
    }
  }

  // Plays the rows of position `w` again from now, as walking its pattern
  // in the state it started in would: its rows and cells, later by the
  // time since it started, its tempo events, and the state it left.
  void Repeat(const WalkedPosition& w) {
    const uint32_t shift = Now - w.Start;
    const uint32_t rows = w.End - w.First;
    for (uint32_t i = 0; i < rows; ++i) {
      SongRow row = Song.Rows[w.First + i];
      row.Start += shift;
      Song.Rows[Played + i] = row;
    }
    std::memcpy(Song.Cells.get() + size_t(Played) * ModChannels,
                Song.Cells.get() + size_t(w.First) * ModChannels,
                size_t(rows) * ModChannels * sizeof(SongCell));
    // Its rows in each sample's list, found when a position is played again
    // rather than noted for every position walked.
    const RowIndex moved = static_cast<RowIndex>(Played - w.First);
    for (std::vector<RowIndex>& own : Song.OwnRows) {
      const size_t from = static_cast<size_t>(
          std::lower_bound(own.begin(), own.end(), w.First) - own.begin());
      const size_t to = own.size();
      for (size_t i = from; i < to && own[i] < w.End; ++i)
        own.push_back(static_cast<RowIndex>(own[i] + moved));
    }
    for (uint32_t t = w.FirstTempo; t < w.EndTempo; ++t) {
      const TempoEvent tempo = Song.Tempos[t];  // a copy: the vector may grow
      Song.Tempos.push_back({tempo.At + shift, tempo.MicrosPerQuarter});
    }
    Played += rows;
    Now += w.Ticks;
    State.Speed = w.Exit.Speed;
    State.Bpm = w.Exit.Bpm;
    State.ModuleBpm = w.Exit.ModuleBpm;
    for (int c = 0; c < ModChannels; ++c)
      if ((w.Sets >> c & 1) != 0) State.Memory[c] = w.Exit.Memory[c];
    BreakCount = w.ExitBreak;
  }

  // Plays the next row: its cells go to Song.Cells, which holds room for
  // them, all left out (zero) until set.
  void PlayRow(const uint8_t bytes[RowBytes]) {
    SongRow row{Now, 0, State.Bpm, 0, 0, 0, 0, 0};
    // Most cells of most songs are empty: nothing to decode, nothing to
    // remember; often a whole row.
    uint64_t words[2];
    std::memcpy(words, bytes, RowBytes);
    if ((words[0] | words[1]) == 0) {
      Song.Rows[Played++] = row;
      return;
    }
    SongCell* const cells = Song.Cells.get() + size_t(Played) * ModChannels;
    for (int c = 0; c < ModChannels; ++c) {
      const uint8_t* b = bytes + 4 * c;
      uint32_t word;
      std::memcpy(&word, b, sizeof(word));
      if (word == 0) continue;
      uint8_t s = static_cast<uint8_t>((b[0] & 0xF0) + (b[2] >> 4));
      int16_t p = static_cast<int16_t>(((b[0] & 0x0F) << 8) + b[1]);
      uint16_t effect = static_cast<uint16_t>(((b[2] & 0x0F) << 8) + b[3]);
      const uint8_t speed = static_cast<uint8_t>(State.Speed);  // before the cell's own F
      if (SongEffect(effect)) effect = 0;  // an empty effect word does nothing
      uint8_t who = s;
      if (s == 0) {
        who = State.Memory[c].Owner();
      } else {
        if ((Sets >> c & 1) == 0 && p == 0) Reads = static_cast<uint8_t>(Reads | 1 << c);
        Sets = static_cast<uint8_t>(Sets | 1 << c);
        State.Memory[c].Given(s, p != 0);
      }
      if (p == 0 && s == 0 && !ActsWithoutNote(effect, FollowVolume)) continue;
      if (s == 0 && (Sets >> c & 1) == 0) Reads = static_cast<uint8_t>(Reads | 1 << c);
      const PortaKind porta = PortaOf(effect);
      // Stored field by field: a cell put together on the stack and copied
      // whole would be read back right after its pieces were stored.
      SongCell& cell = cells[c];
      cell.Period = p;
      cell.Effect = effect;
      cell.Sample = s;
      cell.Who = who;
      cell.Speed = speed;
      cell.Porta = porta;
      // The row is one of its owner's.
      if ((p != 0 || s != 0) && who != 0 && who <= MaxSamples) {
        std::vector<RowIndex>& own = Song.OwnRows[who];
        const RowIndex here = static_cast<RowIndex>(Played);
        if (own.empty() || own.back() != here) own.push_back(here);
      }
      row.Who |= uint32_t(who) << (8 * c);
      row.CellMask = static_cast<uint8_t>(row.CellMask | 1 << c);
      if (porta) row.PortaMask = static_cast<uint8_t>(row.PortaMask | 1 << c);
      if (porta == SlidePorta) {
        row.SlideMask = static_cast<uint8_t>(row.SlideMask | 1 << c);
        const int16_t param = static_cast<int16_t>(effect & 0xFF);
        row.Slide = (effect >> 8) == 0x1 ? static_cast<int16_t>(-param) : param;
      }
      if (p != 0 || s != 0) row.EndsMask = static_cast<uint8_t>(row.EndsMask | 1 << c);
    }
    row.Bpm = State.Bpm;
    Song.Rows[Played++] = row;
  }
};

// Whether two positions play the same rows (SongPosition).
bool SameRows(const DecodedSong& song, const SongPosition& a, const SongPosition& b) {
  const uint32_t rows = a.End - a.First;
  if (rows != uint32_t(b.End - b.First)) return false;
  const SongRow* x = song.Rows.data() + a.First;
  const SongRow* y = song.Rows.data() + b.First;
  for (uint32_t i = 0; i < rows; ++i)
    if (x[i].Start - x[0].Start != y[i].Start - y[0].Start || x[i].Who != y[i].Who ||
        x[i].Bpm != y[i].Bpm || x[i].CellMask != y[i].CellMask ||
        x[i].PortaMask != y[i].PortaMask || x[i].EndsMask != y[i].EndsMask)
      return false;
  return std::memcmp(song.Cells.get() + size_t(a.First) * ModChannels,
                     song.Cells.get() + size_t(b.First) * ModChannels,
                     size_t(rows) * ModChannels * sizeof(SongCell)) == 0;
}

// Gives each position the class of the first earlier one of the same
// pattern that plays the same rows; classes of one position become NoClass.
// `walkedAs` names, for a position whose rows were copied in the walk, the
// position they were copied from (NoPosition for the others): both play
// the same rows, so they share a class without comparing them.
void ClassifyPositions(DecodedSong& song, const uint8_t* orders,
                       const std::vector<uint16_t>& walkedAs) {
  std::vector<SongPosition>& positions = song.Positions;
  std::vector<uint16_t> sharedBy(positions.size(), 0);
  for (size_t p = 0; p < positions.size(); ++p) {
    positions[p].Class = static_cast<uint16_t>(p);
    if (positions[p].End == positions[p].First) continue;  // skipped whole by a break
    if (walkedAs[p] != NoPosition) {
      positions[p].Class = positions[walkedAs[p]].Class;
      ++sharedBy[positions[p].Class];
      continue;
    }
    for (size_t q = 0; q < p; ++q)
      if (orders[q] == orders[p] && SameRows(song, positions[q], positions[p])) {
        positions[p].Class = positions[q].Class;
        break;
      }
    ++sharedBy[positions[p].Class];
  }
  std::vector<uint16_t> number(positions.size(), NoClass);
  song.Classes = 0;
  for (SongPosition& position : positions) {
    const uint16_t first = position.Class;
    if (sharedBy[first] > 1 && number[first] == NoClass) number[first] = song.Classes++;
    position.Class = number[first];
  }
}

// The next-row entries of every row, from the last back (the song's end
// row, which holds no cell, names the end).
void IndexRows(DecodedSong& song) {
  const uint32_t end = static_cast<uint32_t>(song.Rows.size());
  song.Next.resize(end);
  // Each entry is put together in scalars and stored field by field: one
  // put together on the stack and copied whole would be read back at every
  // row right after its pieces were stored, and wait for them.
  RowIndex cell0 = static_cast<RowIndex>(end), cell1 = cell0, cell2 = cell0, cell3 = cell0;
  RowIndex glide = cell0;
  for (uint32_t r = end; r-- > 0;) {
    const SongRow& row = song.Rows[r];
    const RowIndex here = static_cast<RowIndex>(r);
    if (row.CellMask & 1) cell0 = here;
    if (row.CellMask & 2) cell1 = here;
    if (row.CellMask & 4) cell2 = here;
    if (row.CellMask & 8) cell3 = here;
    if ((row.PortaMask & ~row.SlideMask) != 0) glide = here;
    NextRows& next = song.Next[r];
    next.Cell[0] = cell0;
    next.Cell[1] = cell1;
    next.Cell[2] = cell2;
    next.Cell[3] = cell3;
    next.Glide = glide;
  }
  RowIndex slide = NoRow;
  for (uint32_t r = 0; r < end; ++r) {
    song.Next[r].SlideBefore = slide;
    if (song.Rows[r].SlideMask != 0) slide = static_cast<RowIndex>(r);
  }
}

}  // namespace

void DecodeSong(BufFile& mod, const SongHead& head, const ConvertOptions& options,
                DecodedSong& song) {
  const int songLength = head.SongLength;
  const uint8_t* orders = head.Orders;
  // Room for every row the song can play; cut to the rows played after the
  // walk.
  const size_t rows = size_t(songLength) * PatternRows;
  song.Rows.resize(rows + 1);
  // The cells left out are never written: all zero from the start, in one
  // piece.
  song.Cells.reset(new SongCell[rows * ModChannels]);
  std::memset(song.Cells.get(), 0, rows * ModChannels * sizeof(SongCell));
  song.Next.reserve(rows + 1);
  Walker walk(song, options);
  // One read of every pattern the song plays (256 KB at most) instead of
  // the channel's seeks and blocks per position; everything past the end
  // of the file reads as 0 (empty cells).
  uint32_t highest = 0;
  for (int p = 0; p < songLength; ++p) highest = std::max<uint32_t>(highest, orders[p]);
  std::unique_ptr<uint8_t[]> area;
  if (songLength > 0) {
    const size_t bytes = size_t(highest + 1) * PatternBytes;
    area.reset(new uint8_t[bytes]);
    ReadAt(mod, head.PatternsOffset, area.get(), bytes);
  }
  song.Positions.resize(size_t(songLength));
  // Per pattern, the last position that played it from its first row, for
  // the later ones that start it in the same state.
  std::vector<WalkedPosition> walked(size_t(highest) + 1);
  std::vector<uint16_t> walkedAs(size_t(songLength), NoPosition);
  for (int p = 0; p < songLength; ++p) {
    const uint8_t* pattern = area.get() + size_t(orders[p]) * PatternBytes;
    SongPosition& position = song.Positions[p];
    position.First = static_cast<RowIndex>(walk.Played);
    // A tempo that player timing would join to one before the position
    // makes its first row's tempo events differ: such a start is walked.
    const bool fresh = walk.BreakCount == 0 &&
                       !(walk.Player && !song.Tempos.empty() && song.Tempos.back().At == walk.Now);
    WalkedPosition& before = walked[orders[p]];
    if (fresh && before.Position != NoPosition && before.StartsAs(walk.State)) {
      walk.Repeat(before);
      walkedAs[p] = before.Position;
      position.End = static_cast<RowIndex>(walk.Played);
      continue;
    }
    const WalkState entry = walk.State;
    const uint32_t start = walk.Now;
    const uint32_t firstTempo = static_cast<uint32_t>(song.Tempos.size());
    walk.Reads = walk.Sets = 0;
    for (uint16_t row = 0; row < PatternRows; ++row) {
      walk.RowDelay = 0;
      // Rows skipped at the start of a pattern after a break take no time,
      // as in a tracker: D05 starts playing at row 5 at once.
      if (walk.BreakCount == 0) {
        walk.PlayRow(pattern + RowBytes * row);
        walk.Now += RowTicks + walk.RowDelay;
      }
      if (walk.BreakCount < 0) {
        ++walk.BreakCount;
      } else if (walk.BreakCount > 0) {
        walk.BreakCount = static_cast<int8_t>(1 - walk.BreakCount);
        break;  // the rest of the pattern is skipped
      }
    }
    position.End = static_cast<RowIndex>(walk.Played);
    if (fresh) {
      before.Position = static_cast<uint16_t>(p);
      before.Entry = entry;
      before.Exit = walk.State;
      before.First = position.First;
      before.End = position.End;
      before.Start = start;
      before.Ticks = walk.Now - start;
      before.FirstTempo = firstTempo;
      before.EndTempo = static_cast<uint32_t>(song.Tempos.size());
      before.ExitBreak = walk.BreakCount;
      before.Reads = walk.Reads;
      before.Sets = walk.Sets;
    }
  }
  song.Rows.resize(walk.Played + 1);
  song.Rows.back() = {walk.Now, 0, walk.State.Bpm, 0, 0, 0, 0, 0};
  // Each list of rows ends with NoRow, after every row (the passes look
  // for the next of their rows without counting).
  for (std::vector<RowIndex>& own : song.OwnRows)
    if (!own.empty()) own.push_back(NoRow);
  ClassifyPositions(song, orders, walkedAs);
  IndexRows(song);
}
