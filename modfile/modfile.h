// modfile: buffered byte channels over files, the Amiga module's layout,
// its header reader, the sample analysis that proposes volume shifts, and
// the Amiga period table.
//
// Errors: a call that can fail returns 1, or 0 when it failed, and shows
// nothing (callers decide what to tell); where a caller may show why, an
// optional *why gets the reason. A failed open leaves the channel without a
// handle. A failed write leaves the channel open with WriteFailed set, which
// stays until the next open or restart and is reported by CloseOut. Reads do
// not fail: bytes past the end of the data, or that cannot be read, come as
// 0, and a record is filled all the same. Running out of memory throws
// std::bad_alloc, which is not caught.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// --- The module file's layout -------------------------------------------------
//
// All numbers big-endian; n = 15 or 31 sample headers:
//   0            20        song name, padded with 0 bytes
//   20           30 n      sample headers
//   20 + 30n     1         song length (positions played)
//   21 + 30n     1         restart byte, skipped
//   22 + 30n     128       order table
//   150 + 30n    4         format tag, only when n is 31 (offset 1080)
//   then         256 N P   patterns: 64 rows x N cells x 4 bytes
//   then                   sample data, 2 x stored length bytes each
// N is the channel count the tag names (4 without a tag), P 1 plus the
// highest pattern number among the positions played (1 for a song of
// none): the file holds no pattern count. StarTrekker's FLT8 stores each
// 8-channel pattern n as two 4-channel patterns, 2n (channels 1 to 4) and
// 2n + 1 (channels 5 to 8), and its order table counts 4-channel patterns:
// an entry o plays the 8-channel pattern o / 2 (an odd entry the pair it
// lies in), so P is counted in pairs.

constexpr int SongNameChars = 20;
constexpr int UntaggedSamples = 15;  // a module without a tag (Soundtracker)
constexpr int TaggedSamples = 31;    // "M.K.", "M!K!", "FLT4"
constexpr int MaxSamples = 31;       // the most sample headers a module has
constexpr uint32_t HeadersOffset = 20;  // the first sample header
constexpr uint32_t SampleHeaderBytes = 30;
// Within a sample header:
constexpr int SampleNameChars = 22;             // at 0, padded with 0 bytes
constexpr uint32_t LengthWordsAt = 22;          // 2 bytes, in 16-bit words
constexpr uint32_t FinetuneAt = 24;             // 1 byte
constexpr uint32_t VolumeAt = 25;               // 1 byte, 0..64
constexpr uint32_t RepeatStartWordsAt = 26;     // 2 bytes, in words
constexpr uint32_t RepeatLengthWordsAt = 28;    // 2 bytes, in words
// Behind the sample headers: the song length, the restart byte, the order
// table (one pattern number per position), then the tag when there is one.
constexpr int OrderEntries = 128;  // also the most positions a song plays
constexpr uint32_t SongHeadBytes = 2 + OrderEntries;
constexpr uint32_t TagOffset = 1080;  // 150 + 30 x 31
constexpr uint32_t TagBytes = 4;
// A pattern: 64 rows of one 4-byte cell per channel, channel 1 first. The
// sizes below are those of the four channels of M.K. modules; a module of
// N channels has rows of N cells.
constexpr int PatternRows = 64;
constexpr int ModChannels = 4;
constexpr int MostChannels = 32;  // the most channels a module read has
constexpr uint32_t CellBytes = 4;
constexpr uint32_t RowBytes = ModChannels * CellBytes;       // 16
constexpr uint32_t PatternBytes = PatternRows * RowBytes;    // 1024

// --- Buffered file channels --------------------------------------------------

constexpr uint16_t ChanBlock = 512;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A buffered byte channel over one open file. Input and output channels are
// the same record; which one a channel is depends on how it was opened.
struct BufFile {
  FileHandle Handle;  // the file; none before the first open and after a close
  std::array<uint8_t, ChanBlock> Buf{};
  // Input: index in Buf of the next byte to return. Output: bytes waiting.
  uint16_t Pos = 0;
  // Input only: valid bytes in Buf from the last block read.
  uint16_t Count = 0;
  // Output only: set when a block write, a flush or the close failed since
  // the channel was opened. Sticky until the next OpenOut / RestartOut.
  bool WriteFailed = false;
};

// The state of an input channel at one moment. It is only meaningful for the
// channel and the open file it was taken from; the handle is not owned.
struct ChanState {
  std::FILE* Handle = nullptr;
  std::array<uint8_t, ChanBlock> Buf{};
  uint16_t Pos = 0;
  uint16_t Count = 0;
};

// A value snapshot of an input channel: its state and the stream's offset
// (just behind the last block read) when the copy was taken.
struct FilePlace {
  ChanState Chan;
  int32_t Offset = 0;
};

// Output side. OpenOut closes an open channel first (writing its pending
// bytes), then creates or truncates the file ("wb"); returns 1, or 0 when it
// cannot be opened (the channel then has no handle). A FIFO or a socket is
// refused without waiting for a reader (a FIFO without one would block);
// devices such as /dev/null are written. On failure *why, when given, gets
// the reason in plain words: the system's own (strerror) or "Is a named
// pipe (FIFO), not a file", "Is a socket, not a file".
int OpenOut(BufFile& chan, const std::string& name, std::string* why = nullptr);
// Appends one byte; a full buffer is written when the next byte arrives.
void OutByte(BufFile& chan, uint8_t byte);
// Appends `count` bytes, the same as that many OutByte calls; a run longer
// than the buffer's room goes to the stream at once, with the bytes
// pending before it.
void OutBytes(BufFile& chan, const uint8_t* bytes, size_t count);
// Writes the pending bytes to the stream (not forced to disk).
void FlushOut(BufFile& chan);
// Flushes and closes; Handle becomes none. Returns 1 when every byte since
// the open reached the file (no write, flush or close failed), else 0.
int CloseOut(BufFile& chan);
// The file offset at which the next OutByte will land.
uint32_t Beatle(BufFile& chan);
// Starts the open output file afresh: pending bytes are dropped, the file is
// truncated to zero length and written from its start again. Returns 1, or 0
// when the file could not be truncated.
int RestartOut(BufFile& chan);

// Input side. OpenIn closes an open channel first, opens "rb" and marks the
// buffer used up (Pos = Count = 512); returns 1, or 0 (no handle then).
// Only a regular file is opened: a folder, a device, a FIFO or a socket is
// refused without waiting for it (a FIFO without a writer would block).
// On failure *why, when given, gets the reason in plain words: the system's
// own (strerror, "Is a directory" for a folder) or "Is a device, not a
// file", "Is a named pipe (FIFO), not a file", "Is a socket, not a file".
int OpenIn(BufFile& chan, const std::string& name, std::string* why = nullptr);
// The same test for a file read through a stream of its own ("r" for the
// text files, "rb"): the open stream, or none with the reason in *why as
// OpenIn gives it. errno is ENOENT afterwards exactly when there is no such
// file, so that a caller may look elsewhere for a file that is missing but
// not for one that is there and cannot be read.
FileHandle OpenFileIn(const std::string& name, const char* mode, std::string* why = nullptr);
// The next byte, or 0 at the end of the data (nothing advances then).
uint8_t InByte(BufFile& chan);
// Skips n bytes by reading whole blocks, never by seeking.
void Inskipp(BufFile& chan, uint32_t n);
// Closes the stream; Pos, Count and Buf are left as they are.
void CloseIn(BufFile& chan);
// Snapshot and restore of an input channel. After FGoto the next InByte
// returns what it would have returned when FPos was taken.
FilePlace FPos(BufFile& chan);
void FGoto(BufFile& chan, const FilePlace& place);
// The stream's end-of-file indicator (set once a read met the end of the
// file, cleared by a seek). False for a channel without a handle.
bool ChanEof(BufFile& chan);
// Reads `count` bytes from file offset `offset` of the channel's file as
// they are there now, without moving the channel: its buffer, Pos and Count,
// the stream's offset and its indicators stay as they were (a stream
// without a descriptor of its own, in memory, is read by seeking there and
// back). Bytes past the end of the file, or of a file that cannot be read
// at an offset (a pipe), are 0; so are all of them without a handle.
// Returns how many came from the file.
size_t ReadAt(BufFile& chan, uint32_t offset, uint8_t* out, size_t count);
// One piece of the file for ReadSpans: Count bytes from file offset Offset
// into Out; Got tells how many came from the file (the rest are 0).
struct FileSpan {
  uint32_t Offset = 0;
  uint8_t* Out = nullptr;
  size_t Count = 0;
  size_t Got = 0;
};
// Reads pieces of the file, in increasing order and not overlapping, as
// ReadAt does, but all in one system call as long as the file delivers: the
// bytes between the pieces are read too, into one buffer of the largest gap
// that is used for every gap, and dropped.
void ReadSpans(BufFile& chan, FileSpan* spans, size_t count);

// --- Records filled from the module ----------------------------------------

struct SampleInfo {
  char Name[SampleNameChars + 1] = {};  // as stored (not trimmed) + terminator
  uint16_t Length = 0;      // words; 0 = no data (or < 4 words); 0xFFFF = looped
  uint8_t Volume = 0;       // default volume, 0..64 in a well-formed module
  // The header's finetune: its low nibble as a signed number, -8..+7
  // eighths of a semitone (the high nibble is not read).
  int8_t Finetune = 0;
  uint8_t MidiInstr = 0;    // a GM program, or percussion (IsPercussion, PercussionKey)
  uint8_t MidiChan = 255;   // 0..MidiChannels-1 allocated before a conversion; 255 = none
  int16_t Transpose[3] = {};  // semitones; [1], [2] add chord notes when non-zero
  int16_t VolShift[3] = {0, 1, 1};  // add, multiply, divide
};

// MidiInstr holds a General MIDI program as 0..127, and a percussion sound
// as its key + 128 (128..255). The settings files store it so, one byte.
constexpr int MidiPrograms = 128;
constexpr bool IsPercussion(uint8_t midiInstr) { return midiInstr >= MidiPrograms; }
// The key of a percussion MidiInstr (IsPercussion), 0..127.
constexpr uint8_t PercussionKey(uint8_t midiInstr) {
  return static_cast<uint8_t>(midiInstr - MidiPrograms);
}
// The MidiInstr of percussion key `key`, 0..127.
constexpr uint8_t PercussionInstr(uint8_t key) { return static_cast<uint8_t>(MidiPrograms + key); }
// The channels a MIDI file has: every melodic program of a song takes one,
// all its percussion one more.
constexpr int MidiChannels = 16;

struct SampleTable {
  uint8_t NumSamples = 0;       // 15 or 31; 0 for a refused tag (TagChannels)
  SampleInfo Info[MaxSamples];  // the first NumSamples are valid
};

// The entries of Info that the table uses: NumSamples, but never more than
// the 31 there are (a table filled by hand may claim more).
inline int UsedEntries(const SampleTable& samples) {
  return samples.NumSamples < MaxSamples ? samples.NumSamples : MaxSamples;
}

// A sample as its header stores it: where its data lie and how it loops.
// (SampleInfo.Length keeps only whether the sample has data and loops.)
struct StoredSample {
  uint16_t LengthWords = 0;        // the length field as stored, also when below 4
  uint16_t RepeatStartWords = 0;   // where the loop starts
  // The loop's length: 0 or 1 mean that the sample plays once, and so do
  // values from 0x8000 up (they count as negative).
  uint16_t RepeatLengthWords = 0;
  uint32_t DataOffset = 0;  // file offset of the sample's data (2 x LengthWords bytes)
};

// The song head: what lies behind the sample headers, and where the parts of
// the module start. Offsets may lie past the end of a truncated file, whose
// missing bytes read as 0.
struct SongHead {
  // Positions played: the stored song length, where one above 128 (outside
  // the format) counts as 128, as many as the order table has.
  uint8_t SongLength = 0;
  uint8_t Orders[OrderEntries] = {};  // the pattern number of each position
  uint32_t PatternsOffset = 0;        // file offset of pattern 0: 600 or 1084
  uint8_t Channels = ModChannels;     // cells per row, 1..MostChannels
  // FLT8: the patterns are stored as pairs of 4-channel halves, and the
  // order table counts halves (see the layout above).
  bool PairedPatterns = false;
  // File offset of the first sample's data, behind the patterns the
  // positions played name.
  uint32_t SampleDataOffset = 0;
  StoredSample Stored[MaxSamples];  // the first NumSamples are valid
};

// The sample count that the tag at offset 1080 stands for: 31 for the tags
// of modfile's table ("M.K.", "M!K!", "FLT4", "FLT8", "OKTA", "OCTA",
// "CD81", a digit and "CHN", two digits and "CH" or "CN", "TDZ" and a
// digit) that name 1 to MostChannels channels; 0 for those that name none
// or more ("00CH", "33CH", "TDZ0"), which are refused; 15 otherwise (also
// when the tag cannot be read). Works on the stream and puts its offset
// back.
int MKTest(BufFile& chan);
// The number of channels that the tag at offset 1080 names: 4 for no tag
// and the four-channel tags; else its own count ("FLT8" 8, "6CHN" 6, "12CH"
// 12, "TDZ3" 3, "40CH" 40). Works on the stream like MKTest.
int TagChannels(BufFile& chan);
// Reads the song name (20 characters + terminator into songName), the
// sample headers and the song head of a just-opened module. Returns 1 when
// the module was understood, 0 for a tag MKTest refuses, a song or sample
// name whose first character is neither 0 nor 32..126, or a file that ends
// inside the headers; the records are filled all the same (for a refused
// tag, which has no headers read, the head as if there were none). Leaves
// the channel behind the last header read: the song head is read with
// ReadAt.
int ReadModSpecs(BufFile& chan, char songName[SongNameChars + 1], SampleTable& samples,
                 SongHead& head);
// --- The song --------------------------------------------------------------
//
// The song as the conversion reads it, whatever format it came from: the
// positions in playing order, each naming a pattern of 64 rows of Channels
// cells. Nothing in it is of one tracker's layout but the cell's fields.

struct SongCell {
  uint16_t Period = 0;  // Amiga period, 0 = no note (12 bits in a MOD cell)
  uint8_t Sample = 0;   // sample number, 0 = none (a MOD cell holds up to 255)
  uint8_t Effect = 0;   // 0..15, the MOD effect commands
  uint8_t Param = 0;
};

struct Song {
  int Channels = ModChannels;           // 1..MostChannels
  int Length = 0;                       // positions played, 0..OrderEntries
  uint8_t Orders[OrderEntries] = {};    // pattern of each position, < Patterns
  int Patterns = 0;                     // patterns held
  std::vector<SongCell> Cells;          // Patterns x PatternRows x Channels

  // The cells of row `row` of pattern `pattern`, channel 0 first.
  const SongCell* Row(int pattern, int row) const {
    return Cells.data() + (size_t(pattern) * PatternRows + size_t(row)) * size_t(Channels);
  }
};

// Reads the patterns the song of `head` plays from the module open on `mod`
// with ReadAt (the channel is left as it was) into `song`; cells past the
// end of the file are empty. Never fails.
void ReadSong(BufFile& mod, const SongHead& head, Song& song);
// The same from the module's bytes from head.PatternsOffset on, `count` of
// them held at `bytes` (the rest read as empty), for a caller that read
// them already.
void DecodeSong(const SongHead& head, const uint8_t* bytes, size_t count, Song& song);

// The rows a song plays, in playing order: the one walk of a song that the
// conversion and the suggestions share. Every position plays once, in
// order, from its pattern's first row. A B or a D in a row ends the
// pattern after it (of several, the last in channel order counts); D xy
// leaves out the first 10 x + y rows of what follows (126 at most, into
// the patterns after when the next is shorter), and rows left out take no
// time. EEy makes its row last 1 + y rows (the last EE of the row counts).
// Speed and tempo (F) are each user's own reading.
class SongWalk {
 public:
  explicit SongWalk(const Song& song) : song_(song) {}
  // Steps to the next row played; false once the song has ended.
  bool Next();
  const SongCell* Cells() const { return cells_; }  // Song::Channels of them
  int Position() const { return position_; }
  int Row() const { return row_; }
  int DelayRows() const { return delay_; }  // rows of time after the row's own (EEy)

 private:
  const Song& song_;
  const SongCell* cells_ = nullptr;
  int position_ = 0;
  int row_ = 0;
  int delay_ = 0;
  // > 0: the row returned breaks, the next row played is row count - 1
  // of what follows; < 0: rows still to leave out.
  int breakCount_ = 0;
  bool played_ = false;  // a row was returned and is not yet stepped over
};

// Proposes settings from the first 3000 bytes of each sample's data: all
// transpositions 0, volume shift (0, m, d). Reads the module open on `mod`,
// laid out as `head` says, with ReadAt, so the channel is left as it was.
// Does nothing without a handle or without samples.
void ScanSamples(BufFile& mod, const SongHead& head, SampleTable& samples);
// Only this much of the beginning of each sample's data is judged.
constexpr uint32_t ScanWindowBytes = 3000;
// The volume shift ScanSamples proposes for a sample whose first data are
// `bytes` bytes at `data` (at most ScanWindowBytes of them are looked at):
// (0, m, d), which scales a note's volume by about the smaller peak
// deviation of the data from their mean, in units of 64.
void ProposeVolShift(const int8_t* data, size_t bytes, int16_t volShift[3]);

// --- Amiga periods -------------------------------------------------------------

// The lowest note of the period table: period 1712 is MIDI note 36.
constexpr uint8_t LowestPeriodNote = 36;

// Amiga periods of MIDI notes 36 (index 0) to 107 (index 71), from the
// lowest note up.
inline constexpr uint16_t PeriodTable[72] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907, 856, 808, 762,
    720,  678,  640,  604,  570,  538,  508,  480,  453,  428,  404, 381, 360, 339, 320,
    302,  285,  269,  254,  240,  226,  214,  202,  190,  180,  170, 160, 151, 143, 135,
    127,  120,  113,  107,  101,  95,   90,   85,   80,   76,   71,  67,  64,  60,  57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,  28};

// The MIDI note nearest an Amiga period (428 -> 60); 0 for period 0; periods
// beyond the table give its ends, 36 and 107; a period exactly between two
// notes gives the lower one. Usable at compile time, so that a table of it
// costs a program nothing when it starts.
constexpr uint8_t NoteValue(uint16_t period) {
  if (period == 0) return 0;
  int low = 0, high = 71, mid = 35;
  while (high - low > 1) {
    if (PeriodTable[mid] >= period)
      low = mid;
    else
      high = mid;
    mid = (low + high) / 2;
  }
  // Ties go to the lower note; periods beyond the table's ends come out as
  // its nearest end by the same comparison.
  if (period - PeriodTable[high] < PeriodTable[low] - period)
    return static_cast<uint8_t>(high + LowestPeriodNote);
  return static_cast<uint8_t>(low + LowestPeriodNote);
}
