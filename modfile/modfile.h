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
//   then         1024 P    patterns: 64 rows x 4 cells x 4 bytes
//   then                   sample data, 2 x stored length bytes each
// P is 1 plus the highest pattern number among the positions played (1 for
// a song of none): the file holds no pattern count.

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
// A pattern: 64 rows of one 4-byte cell per channel, channel 1 first.
constexpr int PatternRows = 64;
constexpr int ModChannels = 4;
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
  uint8_t MidiInstr = 0;    // 0..127 GM program; 128..255 percussion key + 128
  uint8_t MidiChan = 255;   // 0..15 allocated before a conversion; 255 = none
  int16_t Transpose[3] = {};  // semitones; [1], [2] add chord notes when non-zero
  int16_t VolShift[3] = {0, 1, 1};  // add, multiply, divide
};

struct SampleTable {
  uint8_t NumSamples = 0;       // 15 or 31; 0 for a refused module of other than 4 channels
  SampleInfo Info[MaxSamples];  // the first NumSamples are valid
};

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
  // File offset of the first sample's data, behind the patterns the
  // positions played name.
  uint32_t SampleDataOffset = 0;
  StoredSample Stored[MaxSamples];  // the first NumSamples are valid
};

// The sample count that the tag at offset 1080 stands for: 31 for "M.K.",
// "M!K!", "FLT4"; 0 for the tags of modules of other than four channels,
// which are refused ("FLT8", "6CHN", "8CHN", "CD81", "OKTA", "OCTA", two
// digits and "CH" or "CN", "TDZ" and a digit); 15 otherwise (also when the
// tag cannot be read). Works on the stream and puts its offset back.
int MKTest(BufFile& chan);
// The number of channels that the tag at offset 1080 names: 4 for the tags
// MKTest accepts and for no tag; for a refused tag its own count ("FLT8" 8,
// "6CHN" 6, "12CH" 12, "TDZ3" 3). Works on the stream like MKTest.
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
// Proposes settings from the first 3000 bytes of each sample's data: all
// transpositions 0, volume shift (0, m, d). Reads the module open on `mod`,
// laid out as `head` says, with ReadAt, so the channel is left as it was.
// Does nothing without a handle or without samples.
void ScanSamples(BufFile& mod, const SongHead& head, SampleTable& samples);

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

// --- Sample sound -------------------------------------------------------------
// What a sample sounds like as the song plays it, measured from its 8-bit
// data (pitch, spectrum, envelope), for the suggested settings. Nothing here
// reads a file: the caller hands over the data.

// The Amiga's PAL clock: a period P plays a sample's bytes at
// AmigaClockHz / (2 P) bytes per second (428 -> about 8287 Hz).
constexpr double AmigaClockHz = 7093789.2;
// The rate in bytes per second at which `period` plays a sample; that of
// period 428 for period 0.
double PlaybackRate(uint16_t period);

// One sample's data, as the song plays it.
struct SoundInput {
  const int8_t* Pcm = nullptr;  // the data as stored, signed 8-bit
  size_t Bytes = 0;             // bytes at Pcm (fewer than its header says when the file ends early)
  size_t LoopStart = 0;         // bytes; the loop is LoopStart .. LoopStart + LoopBytes
  size_t LoopBytes = 0;         // 0: the sample plays once
  double RateHz = 0;            // bytes per second it is measured at (PlaybackRate); 0 = period 428
  // The song plays it at many notes: it carries a tune, so whether its
  // pitch falls (a drum's) is not looked at.
  bool Tune = false;
};

// The measures. Times are seconds and pitches Hz at the input's rate.
struct SampleSound {
  bool Measured = false;  // false: no data, or nothing but silence
  bool Looped = false;    // a loop the measures come from (inside the data, at least 4 bytes)
  double Seconds = 0;      // the data's length up to the loop's end (the whole data when unlooped)
  double LoopSeconds = 0;  // the loop's length
  // The fundamental, from the loop when there is one, else from the
  // sustained part after the attack (a one-shot that stays within 20 dB of
  // its peak for at least half of the 512-byte frame); 0 for none.
  double PitchHz = 0;
  double CyclesPerByte = 0;    // the same, whatever the rate: PitchHz / RateHz
  double PitchConfidence = 0;  // 0 .. 1 (1 - the YIN aperiodicity at that pitch)
  // Spectral centroid of the loop, or of a one-shot where it is loudest.
  double CentroidHz = 0;
  // Of a one-shot that is no Tune, where its level has fallen by 10 dB,
  // when that comes at least 30 ms after the peak (0 otherwise): a falling
  // pitch or spectrum.
  double LateCentroidHz = 0;
  double LatePitchHz = 0;  // 0 also when the pitch there is not clear (below 0.5)
  double Flatness = 0;         // spectral flatness there: 0 a pure tone .. about 0.6 white noise
  double AttackSeconds = 0;    // from the start to 90 % of the peak level
  // From the peak until the level stays 20 dB below it; the rest of the
  // data (and of the loop) when it never falls that far.
  double DecaySeconds = 0;
  double SustainLevel = 0;  // the loop's level relative to the peak; 0 unlooped
  // The level of the data's last 25 ms relative to the peak (of the loop's
  // when looped): near 1 for a steady tone, small for a decaying one.
  double EndLevel = 0;
  double PeakLevel = 0;     // the loudest 25 ms, RMS, 1 = a full-scale square wave
  // The same 25 ms without their DC offset (the mean of their bytes, which
  // nobody hears): how loud the sample sounds at its loudest.
  double SoundingLevel = 0;
  // Separate level peaks within the first 80 ms (a clap's hits); 0 for a
  // sound that is not noisy (Flatness below 0.15).
  int Bursts = 0;
};

// Measures one sample through the audio-analysis library. Keeps the
// library's objects between calls (they cost more to make than to use);
// one meter per thread. Never fails: data it cannot use give Measured false.
class SoundMeter {
 public:
  SoundMeter();
  ~SoundMeter();
  SoundMeter(const SoundMeter&) = delete;
  SoundMeter& operator=(const SoundMeter&) = delete;
  SampleSound Measure(const SoundInput& in);
  // Storage for the bytes MeasureSong reads (a song's patterns and its
  // samples' data, in one piece), kept with the meter so that a run of songs allocates
  // it once. Its size is only ever the largest asked for.
  std::vector<uint8_t>& Scratch();

 private:
  struct Tools;
  std::unique_ptr<Tools> tools_;
};

// What the song plays of each sample: the periods of its notes and the
// loudest volume it sounds at (default volumes and Cxx; slides are not
// followed). The positions are walked in order as the conversion walks
// them, with the breaks of B and D; a note without a sample number belongs
// to the channel's last sample number.
struct SampleUsage {
  uint32_t Notes = 0;  // notes struck
  // The periods of those notes and how many were struck at each, in
  // ascending order of period (descending pitch).
  std::vector<std::pair<uint16_t, uint32_t>> Periods;
  uint8_t LoudestVolume = 0;  // 0..64: volumes above 64 count as 64
  // How loud its notes sound in the module against the volume the
  // conversion strikes them with (the sample's default volume, a C or the
  // end of a volume slide on the note's cell): over the notes struck with
  // both above 0, the sum of each one's power (its module volume squared)
  // and of that power times ln(sqrt(module volume) / conversion volume).
  double Power = 0;
  double PowerLogRatio = 0;
  // The median time its notes last as the conversion writes them, in
  // seconds of rows of speed x 2.5 / BPM: until the next note or sample
  // number in the channel or a cut, each step of an arpeggio a note of its
  // own (0 when it plays no note).
  double NoteSeconds = 0;
};
struct SongUsage {
  SampleUsage Sample[MaxSamples];  // by sample number - 1
  uint8_t LoudestVolume = 0;  // of all samples
};
// `patterns` holds the pattern bytes from pattern 0 on (`patternBytes` of
// them; cells beyond read as empty); `orders` the song's `songLength`
// positions (at most 128 are walked). Default volumes come from `samples`.
SongUsage ScanSongUsage(const uint8_t* patterns, size_t patternBytes, const uint8_t* orders,
                        int songLength, const SampleTable& samples);

// The sounds of a whole song: what it plays of each sample and how each
// sample with data sounds at the period it is played at most (428 when it
// is never played).
struct SongSounds {
  SongUsage Usage;
  SampleSound Sounds[MaxSamples];  // by sample number - 1; not Measured without data
};
// Reads the patterns the positions play and the data of every sample with
// data from the module open on `mod`, laid out as `head` says, with ReadAt
// (the channel is left as it was), and measures them. A file that ends
// early gives the samples what it holds of them.
void MeasureSong(BufFile& mod, const SongHead& head, const SampleTable& samples, SoundMeter& meter,
                 SongSounds& out);
