// suggest: the sound wing. What each sample of a module sounds like (its
// pitch, spectrum and envelope, measured from its 8-bit data), what the song
// plays of it, and the settings suggested from both for the samples the user
// has not set (what corvane-convert --suggest prints and --guess applies).
//
// Nothing here draws or asks: the module is read through the channel the
// caller opened (ReadAt, which leaves it as it was), and results come back
// as records and text. Nothing here fails: data that cannot be used give
// measures that say so (Measured false, class None). Running out of memory
// throws std::bad_alloc, which is not caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modfile/modfile.h"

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

// A pitch below this confidence is not clear: it gives no transposition
// of its own, only a guess does (SampleSound::Guess).
constexpr double ClearPitch = 0.7;

// How a pitch that is not clear was guessed.
enum class PitchGuess : uint8_t {
  None,       // the pitch is clear, or nothing sounds long enough to guess from
  Frame,      // the frame's own pitch, not clear
  Period,     // lags up to a cycle of LowestGuessHz and the loop's length, over a longer stretch
  Harmonics,  // the harmonic the spectrum's strong peaks share
};
constexpr double LowestGuessHz = 20;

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
  // When that pitch is not clear (confidence below ClearPitch, or none)
  // and the sound lasts past its peak: the most likely fundamental of the
  // loop (repeated) or of the part after the peak, from the frame's pitch,
  // a search of longer periods or the spectrum's shared harmonic,
  // whichever is most periodic, with its confidence (as PitchConfidence;
  // 0 when that cannot be told). 0 cycles: no guess.
  double GuessCyclesPerByte = 0;
  double GuessHz = 0;  // the same at the input's rate
  double GuessConfidence = 0;
  PitchGuess GuessFrom = PitchGuess::None;
  // The share of the pitch's frame's power (0..1) from 0.75 to 1.5 times
  // the pitch, the fundamental's band: near 1 for a sine, about 0.8 for a
  // square wave, low for a bright tone; 0 without a pitch.
  double FundamentalShare = 0;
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
  // The volume shift that the module's own analysis proposes for the
  // sample (ProposeVolShift of its data), which it starts with when it has
  // no settings file: a sample that still has it was not set by the user.
  // MeasureSong sets it for every sample with data; (0, 1, 1) otherwise.
  int16_t ProposedVolShift[3] = {0, 1, 1};
};

// Measures one sample. Keeps its frame and its buffers between calls, so
// that a run of songs allocates them once. Never fails: data it cannot use
// give Measured false.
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
// followed). The rows are those the conversion plays, walked by the same
// SongWalk: its breaks of B and D and its pattern delays (EEy); a note
// without a sample number belongs to the channel's last sample number.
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
  // and of that power times ln(module volume ^ VelocityExponent /
  // conversion volume).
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
// The usage of `song`; default volumes come from `samples`.
SongUsage ScanSongUsage(const Song& song, const SampleTable& samples);
// The same for a song of four channels whose pattern bytes lie at
// `patterns` from pattern 0 on (`patternBytes` of them; cells beyond read
// as empty); `orders` holds its `songLength` positions (at most 128 are
// walked).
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

// --- Suggested settings ----------------------------------------------------------
// Settings for the samples the user has not set, guessed from how each
// sample sounds (SampleSound), what the song plays of it (SongUsage) and
// the words of its name. Only tables and arithmetic: nothing is read or
// written here.

enum class SoundClass : uint8_t {
  None,  // no data, silence, or nothing to go by: no instrument suggested
  Kick,
  Snare,
  HihatClosed,
  HihatOpen,
  Tom,
  Clap,
  Cymbal,
  Bass,
  Pad,
  Lead,
  Piano,
  Organ,
};
// "kick", "snare", "hihat-closed", "hihat-open", "tom", "clap", "cymbal",
// "bass", "pad", "lead", "piano", "organ", "none".
const char* SoundClassName(SoundClass soundClass);
bool IsPercussionClass(SoundClass soundClass);

// A sample is untouched when, with its settings file and the map applied,
// its instrument is 0, its three transpositions are 0 and its volume shift
// is the neutral (0, 1, 1) or the one the module's analysis proposes for it
// (`proposedVolShift`, SampleSound::ProposedVolShift): only such samples take
// suggestions. A volume shift of the user's own keeps the sample as set.
bool IsUntouched(const SampleInfo& info, const int16_t proposedVolShift[3]);

struct Suggestion {
  bool HasData = false;    // Length not 0
  bool Untouched = false;  // IsUntouched and HasData: the settings below are the suggestion
  // What would be applied: the suggestion for an untouched sample, the
  // sample's own settings otherwise.
  uint8_t MidiInstr = 0;
  int16_t Transpose[3] = {0, 0, 0};
  int16_t VolShift[3] = {0, 1, 1};
  SoundClass Class = SoundClass::None;  // as heard and named, for every sample with data
  // The measured pitch at the period played most; 0 when it is not clear
  // (confidence below ClearPitch). A melodic sample is then transposed by
  // its guessed pitch (SampleSound::GuessCyclesPerByte), which the
  // evidence gives with its confidence and says when that is weak; without
  // a guess it is not transposed.
  double PitchHz = 0;
  double Confidence = 0;  // of that pitch, 0..1
  std::string Evidence;   // the name's words and the measures that decided, one line
};

// Per sample of the table (NumSamples entries): its measures at the
// period the song plays it at most (period 428 when never played).
// `sounds` and `usage.Sample` are indexed by sample number - 1. The
// suggestions keep the melodic programs within the 16 MIDI channels
// (counting the programs the user set and one channel for percussion), and
// scale the volumes so that the song's loudest notes come to velocity 127
// (the top, as loud as a note plays) on a usual General MIDI instrument, each instrument's velocities made up
// for how loud it sounds (data/gm_loudness.tsv) so that the samples keep
// the module's balance.
// Without `evidence` the suggestions are the same and every Evidence is
// empty (it is the part that costs most when it is not shown).
std::vector<Suggestion> SuggestSettings(const SampleTable& samples, const SampleSound* sounds,
                                        const SongUsage& usage, bool evidence = true);
// The suggestions as text: a tab-separated header row (sample, name,
// program, drum_key, t1, t2, t3, add, multiply, divide, class, pitch_hz,
// confidence, evidence), then one row per suggestion: the sample's number
// and simplified name, the General MIDI program (0..127, empty for a drum)
// or the drum's key (empty for a program), the transpositions and the
// volume shift, the class, the pitch with one decimal and the confidence
// with two (as "%.1f" and "%.2f" write them), the evidence. The table is
// UTF-8 and shows no control character on a terminal: the names' bytes
// from 0x80 up are code page 437's characters, and a control character in
// a name or the evidence is written as an escape (\t, \n, \r, \x1b; a
// backslash as \\).
std::string SuggestionTable(const SampleTable& samples, const std::vector<Suggestion>& suggestions);
// The line that names a module above its table: "# " and the module's file
// name as given, its control characters, and bytes that are no part of a
// UTF-8 character, as escapes, then a line end.
std::string TableHeading(const std::string& module);
// How loud a General MIDI instrument sounds at one velocity, in dB against
// a usual program (the median of the 128): program 0..127, or 128 + a
// percussion key, on the FluidR3 font. It is the mean of two measures of
// a note, its loudest 25 ms (as a sample's loudness is measured) and its
// level while held: the first alone makes a drum, whose short note peaks
// high, quieter than the module plays it, the second louder. The table is
// data/gm_loudness.tsv (tools/gm_loudness.py says how it was made), built
// in; keys it leaves out count as usual (0).
double InstrumentLoudnessDb(uint8_t midiInstr);
// Where a General MIDI program's notes sound against their key on the
// FluidR3 font: the shares of a held note's power below 0.75 times the
// key's fundamental (an organ's 16-foot stop lies there) and from there to
// 1.5 times it (the fundamental's own), each 0..1, the time from the
// note's start until its level is within 90 % of its highest, and how
// much quieter in dB the note sounds at velocity SoftVelocity than at
// velocity 100 (programs that change their sound with the velocity fall
// off faster than others). The table is data/gm_register.tsv
// (tools/gm_register.py says how it was made), built in; a program it
// leaves out, or a number above 127, gives zeros.
constexpr int SoftVelocity = 50;
struct ProgramRegister {
  double Below = 0;
  double Fundamental = 0;
  double AttackSeconds = 0;
  double SoftDb = 0;
};
ProgramRegister RegisterOf(uint8_t program);

// How a note's velocity acts on its level where data/gm_loudness.tsv was
// measured (timidity rendering the FluidR3 font, one note of a program and
// of a drum key rendered at velocities 16 to 127 as tools/gm_loudness.py
// renders): about VelocityDbPerDecade x log10(v / 127) dB, a shallower
// curve than the 40 log10 that General MIDI 2 recommends. A module's volume
// acts as 20 log10(vol / 64) dB, so a velocity that keeps a note's level in
// the module goes as vol ^ VelocityExponent.
constexpr double VelocityDbPerDecade = 33;
constexpr double VelocityExponent = 20 / VelocityDbPerDecade;

// Gives every untouched sample with data its suggested settings.
void ApplySuggestions(SampleTable& samples, const std::vector<Suggestion>& suggestions);
