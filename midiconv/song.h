// Private to midiconv/: the song as its walk leaves it for the passes.
//
// Every pass walks the same positions and rows with the same timing: which
// rows are played, the speed and tempo, the pattern delays and the song's
// cells do not depend on the pass. So the song is walked once, over its
// patterns read in one piece, into a DecodedSong; each pass then replays
// only the rows where something can happen to its sample (render.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midiconv/midi_write.h"
#include "midiconv/midiconv.h"
#include "modfile/modfile.h"

// MIDI ticks per module row: four rows make a quarter note.
constexpr int RowTicks = TicksPerQuarter / 4;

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
  uint8_t SlideMask;  // bit c: channel c's cell is a Slide cell
  // The portamento step its Slide cells leave, the last in channel order
  // (when SlideMask is not 0).
  int16_t Slide;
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
// first that holds a Glide cell (PlayedRows() when none). Together, since a
// pass asks them together; a melodic pass at nearly every row. And the last
// row before it that holds a Slide cell (NoRow when none).
struct NextRows {
  RowIndex Cell[ModChannels];
  RowIndex Glide;
  RowIndex SlideBefore;
};
constexpr RowIndex NoRow = 0xFFFF;

// The rows one song position plays, First to End - 1. Positions of one
// Class play the same rows: the same cells with the same owners, speeds and
// tempos, at the same times from their first row on. A pass that comes to
// such rows again in the state it came to them before writes the same
// events, later by the difference of their times (render.cpp).
struct SongPosition {
  RowIndex First, End;
  uint16_t Class;  // NoClass when no other position plays the same rows
};
constexpr uint16_t NoClass = 0xFFFF;

// The played rows of the whole song, in order. Rendered row r covers the
// rendered ticks 48 r to 48 r + 47: a note's natural length counts rendered
// ticks, which pattern delays do not add to.
struct DecodedSong {
  std::vector<SongRow> Rows;        // one more at the end: Start = the song's length in ticks
  // Four per played row: row r's are Cells[4 r] to Cells[4 r + 3] (and room
  // for the rows the song could have played).
  std::unique_ptr<SongCell[]> Cells;
  std::vector<TempoEvent> Tempos;   // the set-tempo events of the tempo track
  std::vector<NextRows> Next;       // [r] for r up to PlayedRows()
  // Per sample number 1..31: rows holding a cell with that number, or with
  // a note and no number that the sample owns (Owner), ascending, and
  // NoRow after the last (an empty list holds none).
  std::vector<RowIndex> OwnRows[MaxSamples + 1];
  std::vector<SongPosition> Positions;  // every position of the song, in order
  uint16_t Classes = 0;                 // classes of the positions: 0 to Classes - 1

  uint32_t PlayedRows() const { return static_cast<uint32_t>(Rows.size() - 1); }
};

// Walks the song of `head` once, reading the patterns it plays from the
// module open on `mod` in one piece (ReadAt: the channel stays as it was),
// and fills `song`. The timing and the tempo type of `options` select how
// F is read.
void DecodeSong(BufFile& mod, const SongHead& head, const ConvertOptions& options,
                DecodedSong& song);
