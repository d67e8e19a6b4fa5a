// Suggested settings: a class for each sample from its sound and its name,
// then the class's General MIDI program or percussion key, a transposition
// from the measured pitch, a volume shift for the song's loudness, and the
// merges that keep a song within the MIDI channels.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "codepage/codepage.h"
#include "samplemap/samplemap.h"
#include "suggest/suggest.h"

namespace {

constexpr double LoudestVelocity = 127;
// A sample is usually recorded loud: three samples in four of a set of 45
// modules from Debian's games sound at least this loud at their loudest
// (-9 dB of a full-scale square wave, without DC). One recorded quieter
// sounds quieter in the module at any volume, and so do its notes here.
constexpr double UsualLevel = 0.355;
constexpr int DefaultPeriod = 428;
// The evidence of a sample that sounds runs to some 220 characters.
constexpr size_t EvidenceRoom = 256;
// The notes General MIDI instruments sound: E1 (a bass's lowest) to C8.
constexpr int LowestSounding = 28;
constexpr int HighestSounding = 108;
// The most a suggested transposition moves a sample, either way: four
// octaves take any tracker note to any General MIDI one.
constexpr int MostShift = 48;

// --- Classes and their instruments --------------------------------------------------

struct ClassInfo {
  SoundClass Class;
  const char* Name;
  bool Percussion;
  uint8_t Instrument;  // General MIDI program counted from 0, or percussion key
};

// The instrument each class gets unless its name or its sound says more
// (kick 35 or 36, snare 38 or 40, tom 41 to 50, ride 51, a looped bass).
// A sample that strikes and dies away is the Electric Grand rather than
// the Acoustic Grand: the acoustic one sounds so quiet on the General MIDI
// font (data/gm_loudness.tsv) that no velocity up to 127 makes up for it,
// and the song's loudest notes on it would lose the module's balance.
const ClassInfo Classes[] = {
    {SoundClass::None, "none", false, 0},
    {SoundClass::Kick, "kick", true, 36},
    {SoundClass::Snare, "snare", true, 38},
    {SoundClass::HihatClosed, "hihat-closed", true, 42},
    {SoundClass::HihatOpen, "hihat-open", true, 46},
    {SoundClass::Tom, "tom", true, 45},
    {SoundClass::Clap, "clap", true, 39},
    {SoundClass::Cymbal, "cymbal", true, 49},
    {SoundClass::Bass, "bass", false, 33},    // Electric Bass (finger)
    {SoundClass::Pad, "pad", false, 48},      // String Ensemble 1
    {SoundClass::Lead, "lead", false, 80},    // Lead 1 (square)
    {SoundClass::Piano, "piano", false, 2},   // Electric Grand Piano
    {SoundClass::Organ, "organ", false, 16},  // Drawbar Organ
};

const ClassInfo& InfoOf(SoundClass soundClass) {
  for (const ClassInfo& info : Classes)
    if (info.Class == soundClass) return info;
  return Classes[0];
}

// A steady tone of few harmonics, as a tracker's chip waveform is, is held
// by an organ or a synth lead. Not every one of them sounds at its key on
// the General MIDI font (data/gm_register.tsv): the Drawbar Organ puts most
// of its energy in its 16-foot stop, an octave below, others an octave or
// a twelfth above. A program whose energy lies mostly below its key sounds
// at the key when it is played an octave up (SoundsBelow). The sample gets
// the program that sounds at its key, so played, speaks as soon as the
// sample does, whose quieter notes fall off as the curve its velocities
// are set by says (one that changes its sound with the velocity would
// sound quieter than the module plays the sample), and whose fundamental
// there carries the share of the power nearest the sample's own; the
// class's program when none does.
constexpr double AtItsKey = 0.5;    // the fundamental's least share
constexpr double MostBelow = 0.25;  // and the most below it
constexpr double SoftBeyondCurveDb = 1.5;
// A melodic sample whose level comes up sooner than this speaks at once.
constexpr double QuickAttack = 0.04;
bool SoundsBelow(int program) { return RegisterOf(static_cast<uint8_t>(program)).Below >= AtItsKey; }
int SteadyProgram(double fundamentalShare, int otherwise) {
  const double softDb = VelocityDbPerDecade * std::log10(SoftVelocity / 100.0);
  int best = otherwise;
  double nearest = 2;
  for (int family : {16, 80})
    for (int program = family; program < family + 8; ++program) {
      const ProgramRegister r = RegisterOf(static_cast<uint8_t>(program));
      if (r.AttackSeconds >= QuickAttack || r.SoftDb < softDb - SoftBeyondCurveDb) continue;
      // Played an octave up, what lay below the key is at it, and the key's
      // fundamental is the second harmonic.
      const bool below = SoundsBelow(program);
      if (!below && (r.Fundamental < AtItsKey || r.Below > MostBelow)) continue;
      const double d = std::fabs((below ? r.Below : r.Fundamental) - fundamentalShare);
      if (d < nearest) {
        nearest = d;
        best = program;
      }
    }
  return best;
}

// A bass guitar's string is plucked and dies away (General MIDI 32 to 37);
// a sample that holds its level needs a bass that holds it too, since the
// conversion lets a note sound until the channel's next one. Synth Bass 2
// rather than 1: rendered with the General MIDI font Debian ships, its
// notes follow such a sample's loudness over time more closely
// (tools/render_compare.py).
constexpr uint8_t SynthBass = 39;
constexpr double HeldLevel = 0.5;
// A bass sample struck and gone at once wants a bass that strikes and dies
// away as fast: on that font the finger bass swells into its note, with
// much of its power an octave up, so the song's bass line loses its
// attacks, where the Slap Bass strikes at once, dies away and sounds at
// its key.
constexpr double SnapSeconds = 0.15;
constexpr uint8_t SlapBass = 36;
// Pads and ensembles swell in; notes shorter than that need the pad that
// speaks at once, Pad 3 (polysynth), and so does a sample that speaks
// sooner than the ensemble swells to within 6 dB of its level (the
// song's rhythm is in its attacks) unless its name says which pad.
constexpr double SwellSeconds = 0.3;
constexpr double SwellToHalfSeconds = 0.1;
constexpr uint8_t QuickPad = 90;
bool Swells(int program) { return (program >= 48 && program <= 54) || (program >= 88 && program <= 95); }
// Notes that sound mostly below G2 are a bass's, whatever else the song
// plays lower.
constexpr double BassRegisterHz = 100;
constexpr double FifthAbove = 1.4983070768766815;  // 2^(7/12)

// --- Name words ---------------------------------------------------------------------

struct NameWord {
  const char* Word;
  SoundClass Class;
  int Instrument;  // program or key; -1 = the class's own (or its sound's)
};

// Words of sample names, as the trackers' users wrote them. Words of two
// letters count only as a name's first or second word (see Matches).
const NameWord Words[] = {
    {"kick", SoundClass::Kick, -1},         {"kik", SoundClass::Kick, -1},
    {"bd", SoundClass::Kick, -1},           {"bdrum", SoundClass::Kick, -1},
    {"bassdrum", SoundClass::Kick, 35},     {"bassdrm", SoundClass::Kick, 35},
    {"kickdrum", SoundClass::Kick, -1},
    {"snare", SoundClass::Snare, -1},       {"snr", SoundClass::Snare, -1},
    {"sd", SoundClass::Snare, -1},          {"sdrum", SoundClass::Snare, -1},
    {"snaredrum", SoundClass::Snare, -1},   {"rim", SoundClass::Snare, 37},
    {"rimshot", SoundClass::Snare, 37},     {"hihat", SoundClass::HihatClosed, -1},
    {"hat", SoundClass::HihatClosed, -1},   {"hh", SoundClass::HihatClosed, -1},
    {"chh", SoundClass::HihatClosed, -1},   {"ohh", SoundClass::HihatOpen, -1},
    {"openhat", SoundClass::HihatOpen, -1}, {"openhihat", SoundClass::HihatOpen, -1},
    {"tom", SoundClass::Tom, -1},           {"tomtom", SoundClass::Tom, -1},
    {"clap", SoundClass::Clap, -1},         {"handclap", SoundClass::Clap, -1},
    {"crash", SoundClass::Cymbal, 49},      {"cymbal", SoundClass::Cymbal, 49},
    {"cym", SoundClass::Cymbal, 49},        {"ride", SoundClass::Cymbal, 51},
    {"splash", SoundClass::Cymbal, 55},     {"china", SoundClass::Cymbal, 52},
    {"bass", SoundClass::Bass, -1},         {"fretless", SoundClass::Bass, 35},
    {"bassguitar", SoundClass::Bass, 33},   {"synbass", SoundClass::Bass, 38},
    {"piano", SoundClass::Piano, 0},        {"pno", SoundClass::Piano, 0},
    {"epiano", SoundClass::Piano, 4},       {"rhodes", SoundClass::Piano, 4},
    {"harpsichord", SoundClass::Piano, 6},  {"clav", SoundClass::Piano, 7},
    {"bell", SoundClass::Piano, 14},        {"harp", SoundClass::Piano, 46},
    {"marimba", SoundClass::Piano, 12},     {"guitar", SoundClass::Piano, 27},
    {"gtr", SoundClass::Piano, 27},         {"guit", SoundClass::Piano, 27},
    {"string", SoundClass::Pad, 48},        {"violin", SoundClass::Pad, 40},
    {"cello", SoundClass::Pad, 42},         {"pad", SoundClass::Pad, 89},
    {"choir", SoundClass::Pad, 52},         {"aah", SoundClass::Pad, 52},
    {"ooh", SoundClass::Pad, 53},           {"voice", SoundClass::Pad, 54},
    {"vox", SoundClass::Pad, 54},           {"organ", SoundClass::Organ, 16},
    {"hammond", SoundClass::Organ, 16},     {"flute", SoundClass::Lead, 73},
    {"brass", SoundClass::Lead, 61},        {"trumpet", SoundClass::Lead, 56},
    {"horn", SoundClass::Lead, 60},         {"sax", SoundClass::Lead, 65},
    {"lead", SoundClass::Lead, -1},
};

// What may stand before or after a word inside one run of letters
// ("hardbdrum", "bassline"): words that describe a sound, never a sound of
// their own, so that "what" is no hat and "atom" no tom.
const char* const Prefixes[] = {
    "hard", "soft", "big", "fat", "deep", "heavy", "dirty", "clean", "elec", "electric",
    "acoustic", "synth", "syn", "analog", "acid", "dist", "funk", "funky", "jazz", "rock",
    "slap", "fx", "my", "real", "wet", "dry", "short", "long", "low", "lo", "high", "hi",
    "open", "closed", "tight", "mini", "sub", "fm", "digi", "perc", "echo", "rev", "warm",
    "dark", "bright", "new", "old", "cool", "good", "nice", "tr", "e",
};
const char* const Suffixes[] = {"line", "loop", "hit", "shot", "synth", "syn", "s", "es"};

bool InList(std::string_view text, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (text == list[i]) return true;
  return false;
}

// A simplified name has at most SampleNameChars characters, so at most
// half as many runs of letters (each but the last with a character behind).
constexpr size_t MaxRuns = (SampleNameChars + 1) / 2;
struct LetterRuns {
  std::array<std::string_view, MaxRuns> Run;
  size_t Count = 0;
};

// The runs of letters of a simplified name: "f242bass3" gives f, bass.
LetterRuns RunsOf(std::string_view name) {
  LetterRuns runs;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] >= 'a' && name[i] <= 'z') continue;
    if (i > start && runs.Count < MaxRuns) runs.Run[runs.Count++] = name.substr(start, i - start);
    start = i + 1;
  }
  return runs;
}

// A run holds the word when it is the word, or the word with describing
// words before or after it.
bool RunHolds(std::string_view run, std::string_view word) {
  size_t at = run.find(word);
  while (at != std::string_view::npos) {
    std::string_view before = run.substr(0, at);
    std::string_view after = run.substr(at + word.size());
    bool beforeOk = before.empty() || InList(before, Prefixes, std::size(Prefixes));
    bool afterOk = after.empty() || InList(after, Suffixes, std::size(Suffixes));
    if (beforeOk && afterOk) return true;
    at = run.find(word, at + 1);
  }
  return false;
}

// The letters a-z in `text`, one bit each.
uint32_t Letters(std::string_view text) {
  uint32_t letters = 0;
  for (char c : text)
    if (c >= 'a' && c <= 'z') letters |= 1u << (c - 'a');
  return letters;
}

// The words' letters in slots of four, for WordsWithin.
constexpr size_t WordSlots = (std::size(Words) + 3) / 4 * 4;
static_assert(WordSlots <= 64);

// The words (one bit each, by their place in Words) whose letters are all
// among `letters`.
uint64_t WordsWithin(const uint32_t* wordLetters, uint32_t letters) {
  uint64_t within = 0;
  for (size_t n = 0; n < WordSlots; ++n) within |= uint64_t((wordLetters[n] & ~letters) == 0) << n;
  return within;
}

struct NameHint {
  SoundClass Class = SoundClass::None;
  int Instrument = -1;
  bool Decides = false;  // else it only tips the sound's guess within its kind
  const char* Words = "";
};

struct NameMatch {
  size_t First, Last;  // the runs it covers
  const NameWord* Word;
};

// A name of a few words that names one sound decides; a longer one (most
// are greetings) or one that names several sounds only raises the
// longest word's. Two neighbouring runs are read together too, so that
// "bass drum" is a kick and not a bass.
// `matches` is room the caller keeps from one name to the next.
NameHint ReadName(std::string_view simplified, std::vector<NameMatch>& matches) {
  const LetterRuns letterRuns = RunsOf(simplified);
  const std::string_view* runs = letterRuns.Run.data();
  const size_t runCount = letterRuns.Count;
  // A word can only be where all its letters are: most words are passed
  // over on their letters alone.
  static const std::array<uint32_t, WordSlots> wordLetters = [] {
    std::array<uint32_t, WordSlots> letters{};
    letters.fill(~0u);  // no name holds the slots after the words
    for (size_t w = 0; w < std::size(Words); ++w) letters[w] = Letters(Words[w].Word);
    return letters;
  }();
  std::array<uint32_t, MaxRuns> runLetters;
  for (size_t r = 0; r < runCount; ++r) runLetters[r] = Letters(runs[r]);
  matches.clear();
  for (size_t r = 0; r < runCount; ++r) {
    const bool pair = r + 1 < runCount;
    const uint32_t here = runLetters[r], both = pair ? here | runLetters[r + 1] : here;
    char joinedRoom[SampleNameChars];
    std::string_view joined;
    uint64_t candidates = WordsWithin(wordLetters.data(), both);
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t n = static_cast<size_t>(std::countr_zero(candidates));
      const NameWord& w = Words[n];
      const std::string_view word = w.Word;
      // Two-letter words ("bd", "sd", "hh") are too common inside other
      // names ("vfx-sd1") to count anywhere but alone near the start.
      if (word.size() <= 2 ? (runs[r] == word && r < 2) : RunHolds(runs[r], word))
        matches.push_back({r, r, &w});
      if (!pair || word.size() <= 2) continue;
      if (joined.empty()) {
        runs[r].copy(joinedRoom, runs[r].size());
        runs[r + 1].copy(joinedRoom + runs[r].size(), runs[r + 1].size());
        joined = std::string_view(joinedRoom, runs[r].size() + runs[r + 1].size());
      }
      if (RunHolds(joined, word) && !RunHolds(runs[r], word) && !RunHolds(runs[r + 1], word))
        matches.push_back({r, r + 1, &w});
    }
  }
  NameHint hint;
  if (matches.empty()) return hint;
  const NameMatch* best = &matches[0];
  for (const NameMatch& m : matches)
    if (std::strlen(m.Word->Word) > std::strlen(best->Word->Word)) best = &m;
  hint.Class = best->Word->Class;
  hint.Instrument = best->Word->Instrument;
  hint.Words = best->Word->Word;
  bool alone = true;
  for (const NameMatch& m : matches) {
    const bool overlaps = m.First <= best->Last && best->First <= m.Last;
    if (!overlaps && m.Word->Class != best->Word->Class) alone = false;
  }
  hint.Decides = alone && runCount <= 3;
  return hint;
}

// --- The sound -----------------------------------------------------------------------

struct Played {
  uint16_t MostPeriod = DefaultPeriod;  // the period the sample is played at most
  int DistinctNotes = 0;
  double MedianHz = 0;  // of its notes as they sound (0: no pitch)
};

// NoteValue of the periods up to the lowest note's, made when compiled: a
// sample's notes are looked up rather than searched for.
constexpr auto NoteOfPeriod = [] {
  std::array<uint8_t, PeriodTable[0] + 1> notes{};
  for (size_t period = 0; period < notes.size(); ++period)
    notes[period] = NoteValue(static_cast<uint16_t>(period));
  return notes;
}();

uint8_t NoteOf(uint16_t period) {
  return period < NoteOfPeriod.size() ? NoteOfPeriod[period] : NoteValue(period);
}

// A period of a few bytes that a noise repeats (a hi-hat's ring) passes
// for a clear pitch, above the highest note any instrument sounds: no
// tone's. Whether the sound is a noise its spectrum still says.
const double HighestSoundingHz = 440 * std::exp2((HighestSounding + 0.5 - 69) / 12);
bool RingsAbove(const SampleSound& s) {
  return s.PitchConfidence >= ClearPitch && s.PitchHz > HighestSoundingHz;
}
bool Pitched(const SampleSound& s) {
  return s.PitchHz > 0 && s.PitchConfidence >= ClearPitch && !RingsAbove(s);
}
// The pitch a melodic sample's notes are placed by: the clear one, else
// the guess (0 cycles: none).
double HeardCycles(const SampleSound& s) {
  return Pitched(s) ? s.CyclesPerByte : s.GuessCyclesPerByte;
}
// A guess this periodic is trusted as far as a bass's register; one below
// is reported as weak.
constexpr double FirmGuess = 0.5;
bool PitchKnown(const SampleSound& s) {
  return Pitched(s) || (s.GuessCyclesPerByte > 0 && s.GuessConfidence >= FirmGuess);
}
// A sample the song plays at more notes than this carries a tune.
constexpr int ManyPitches = 4;

// `notes` gets the note of each of the usage's periods, for Transposition.
Played Summarise(const SampleUsage& usage, const SampleSound& sound, uint8_t* notes) {
  Played p;
  uint32_t most = 0, total = 0;
  uint64_t heard[2] = {};  // a bit per note (an array of 128 flags cost more to clear)
  for (const auto& [period, count] : usage.Periods) {
    if (count > most) {
      most = count;
      p.MostPeriod = period;
    }
    total += count;
    *notes = NoteOf(period);
    const uint8_t note = *notes++ & 127;
    const uint64_t bit = uint64_t{1} << (note & 63);
    if ((heard[note >> 6] & bit) == 0) {
      heard[note >> 6] |= bit;
      ++p.DistinctNotes;
    }
  }
  const double cycles = HeardCycles(sound);
  if (cycles <= 0) return p;
  if (total == 0) {
    p.MedianHz = cycles * PlaybackRate(DefaultPeriod);
    return p;
  }
  // Periods ascend, so pitches descend: the median is where half the notes
  // have been counted.
  uint32_t seen = 0;
  for (const auto& [period, count] : usage.Periods) {
    seen += count;
    if (2 * seen >= total) {
      p.MedianHz = cycles * PlaybackRate(period);
      break;
    }
  }
  return p;
}

bool Noisy(const SampleSound& s) {
  return s.Flatness >= 0.15 || (!Pitched(s) && s.Flatness >= 0.08);
}

struct Heard {
  SoundClass Class = SoundClass::None;
  int Instrument = -1;  // -1: the class's own
};

Heard DrumOf(const SampleSound& s) {
  if (s.Seconds < 0.04) return {SoundClass::HihatClosed, 42};  // a click
  if (Noisy(s)) {
    if (s.Bursts >= 3) return {SoundClass::Clap, 39};
    if (s.CentroidHz >= 4500) {
      if (s.DecaySeconds < 0.15) return {SoundClass::HihatClosed, 42};
      if (s.DecaySeconds < 0.6) return {SoundClass::HihatOpen, 46};
      return {SoundClass::Cymbal, 49};
    }
    if (s.CentroidHz < 700) return {SoundClass::Kick, 36};
    if (s.DecaySeconds >= 0.8) return {SoundClass::Cymbal, 49};
    return {SoundClass::Snare, s.CentroidHz >= 3000 ? 40 : 38};
  }
  // A tone that falls (its spectrum darkens as it decays) from a low start
  // is a kick; one that holds its pitch, a tom.
  const double hz = Pitched(s) ? s.PitchHz : s.CentroidHz;
  const bool falling = s.LatePitchHz > 0 && Pitched(s) && s.LatePitchHz < 0.92 * s.PitchHz;
  // So is a click without a pitch of its own that drops into a bass's
  // register, as a drum machine's kick does.
  const bool dropsLow = !Pitched(s) && s.LatePitchHz > 0 && s.LatePitchHz < BassRegisterHz;
  if (hz < 100 || s.CentroidHz < 200 || (falling && hz < 200) || dropsLow)
    return {SoundClass::Kick, s.DecaySeconds > 0.25 ? 35 : 36};
  // The General MIDI toms, low floor to high.
  const struct {
    double belowHz;
    int key;
  } toms[] = {{90, 41}, {110, 43}, {135, 45}, {165, 47}, {200, 48}};
  for (const auto& tom : toms)
    if (hz < tom.belowHz) return {SoundClass::Tom, tom.key};
  return {SoundClass::Tom, 50};
}

// Short unlooped sounds that fall fast and are noisy, darken, click, or
// keep to one or two pitches of a low tone are drums.
bool SoundsLikeDrum(const SampleSound& s, const Played& played) {
  const bool oneShot = !s.Looped || s.SustainLevel < 0.1;
  // A clap's hits come one after another before it is loudest.
  if (!oneShot || s.AttackSeconds >= (s.Bursts > 1 ? 0.06 : 0.03)) return false;
  const bool falling = (s.LateCentroidHz > 0 && s.LateCentroidHz < 0.6 * s.CentroidHz) ||
                       (s.LatePitchHz > 0 && Pitched(s) && s.LatePitchHz < 0.85 * s.PitchHz);
  if (s.Seconds < 0.04) return true;
  // A sample played at many pitches carries a tune, however it sounds.
  if (played.DistinctNotes > ManyPitches) return false;
  if (Noisy(s)) return s.DecaySeconds <= 0.6 || s.CentroidHz >= 3000;
  if (s.DecaySeconds > 0.6) return false;
  return played.DistinctNotes <= 2 && (falling || s.DecaySeconds < 0.3) &&
         (!Pitched(s) || s.PitchHz < 250);
}

Heard MelodicOf(const SampleSound& s) {
  const bool steady = s.Looped ? s.SustainLevel >= 0.3 : s.EndLevel >= 0.3;
  if (!steady) return {SoundClass::Piano, -1};
  if (s.AttackSeconds >= QuickAttack && (!s.Looped || s.LoopSeconds >= 0.05)) return {SoundClass::Pad, -1};
  if (Pitched(s) && s.CentroidHz < 3 * s.PitchHz) return {SoundClass::Organ, -1};
  return {SoundClass::Lead, -1};
}

// --- Numbers into settings -----------------------------------------------------------------

// multiply / divide nearest `factor`, the smallest divide among the nearest;
// false, with both left as they were, when none is within 1..127 / 1..16.
bool Fraction(double factor, int16_t& multiply, int16_t& divide) {
  bool found = false;
  double bestError = 1e9;
  for (int d = 1; d <= 16; ++d) {
    int m = static_cast<int>(factor * d + 0.5);  // factor is positive
    if (m < 1 || m > 127) continue;
    double error = std::fabs(double(m) / d - factor);
    if (error + 1e-9 < bestError) {
      bestError = error;
      multiply = static_cast<int16_t>(m);
      divide = static_cast<int16_t>(d);
      found = true;
    }
  }
  return found;
}

// The lowest note at or below which the song plays at least half of a
// sample's notes (`none` when it plays none).
int UsualNote(const SampleUsage& usage, const uint8_t* notes, int none) {
  uint32_t total = 0;
  for (const auto& period : usage.Periods) total += period.second;
  if (total == 0) return none;
  std::array<uint32_t, 128> byNote{};
  for (size_t k = 0; k < usage.Periods.size(); ++k) byNote[notes[k] & 127] += usage.Periods[k].second;
  uint32_t seen = 0;
  for (int note = 0; note < 128; ++note) {
    seen += byNote[note];
    if (2 * seen >= total) return note;
  }
  return none;
}

// The semitones from the note the conversion plays to the pitch heard,
// over the periods the song plays, the most frequent weighing most.
// `notes` are those of the usage's periods (Summarise); `offsets` is room
// the caller keeps from one sample to the next.
int Transposition(double cyclesPerByte, const SampleUsage& usage, const uint8_t* notes,
                  std::vector<std::pair<double, uint32_t>>& offsets, double& semitones) {
  offsets.clear();
  uint32_t total = 0;
  // Note 69 is A at 440 Hz: a pitch lies 12 log2(hz / 440) semitones
  // from it.
  const auto offset = [cyclesPerByte](uint16_t period, uint8_t note) {
    return 12 * std::log2(cyclesPerByte * PlaybackRate(period) / 440.0) + 69 - note;
  };
  for (size_t k = 0; k < usage.Periods.size(); ++k) {
    offsets.push_back({offset(usage.Periods[k].first, notes[k]), usage.Periods[k].second});
    total += usage.Periods[k].second;
  }
  if (offsets.empty()) {
    offsets.push_back({offset(DefaultPeriod, NoteValue(DefaultPeriod)), 1});
    total = 1;
  }
  std::sort(offsets.begin(), offsets.end());
  uint32_t seen = 0;
  semitones = offsets.back().first;
  for (const auto& [offset, count] : offsets) {
    seen += count;
    if (2 * seen >= total) {
      semitones = offset;
      break;
    }
  }
  int shift = std::clamp(static_cast<int>(std::lround(semitones)), -MostShift, MostShift);
  // A note the General MIDI instruments cannot sound (below the bass's low
  // E, above the piano's top C) keeps its pitch class an octave nearer.
  int low = 127, high = 0;
  for (size_t k = 0; k < usage.Periods.size(); ++k) {
    low = std::min<int>(low, notes[k]);
    high = std::max<int>(high, notes[k]);
  }
  if (usage.Periods.empty()) low = high = NoteValue(DefaultPeriod);
  while (low + shift < LowestSounding && high + shift + 12 <= HighestSounding) shift += 12;
  while (high + shift > HighestSounding && low + shift - 12 >= LowestSounding) shift -= 12;
  return shift;
}

// Room for any number PutFixed writes: a sign and what to_chars writes
// of a double in 64 characters (larger ones are left out).
constexpr size_t FixedRoom = 65;

// Writes `value` at `out` with `decimals` digits after the point, as
// printf's "%.Nf" writes it ("%+.Nf" with `sign`); returns the end.
char* PutFixed(char* out, double value, int decimals, bool sign = false) {
  // A measure scaled to its last digit is a whole number and a fraction;
  // unless the fraction is within a hair of a half (where printf's exact
  // rounding decides), rounding it is what printf does, at a fraction of
  // the cost of the general conversion.
  static constexpr uint64_t Scale[] = {1, 10, 100, 1000};
  if (decimals >= 0 && decimals <= 3 && std::fabs(value) < 1e9) {
    const double scaled = std::fabs(value) * double(Scale[decimals]);
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) > 1e-6) {
      const uint64_t n = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
      char* end = out;
      *end = std::signbit(value) ? '-' : '+';
      if (std::signbit(value) || sign) ++end;
      end = std::to_chars(end, out + 24, n / Scale[decimals]).ptr;
      if (decimals > 0) {
        *end++ = '.';
        for (uint64_t rest = n % Scale[decimals], unit = Scale[decimals] / 10; unit > 0; unit /= 10) {
          *end++ = char('0' + rest / unit);
          rest %= unit;
        }
      }
      return end;
    }
  }
  char digits[FixedRoom - 1];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return out;
  if (sign && !std::signbit(value)) *out++ = '+';
  std::memcpy(out, digits, size_t(end - digits));
  return out + (end - digits);
}

void AppendFixed(std::string& text, double value, int decimals, bool sign = false) {
  char digits[FixedRoom];
  text.append(digits, PutFixed(digits, value, decimals, sign));
}

// Room for any long PutInt writes.
constexpr size_t IntRoom = 21;

char* PutInt(char* out, long value) { return std::to_chars(out, out + IntRoom, value).ptr; }

void AppendInt(std::string& text, long value) {
  char digits[IntRoom];
  text.append(digits, PutInt(digits, value));
}

void AppendMeasures(std::string& e, const SampleSound& s, const Played& played,
                    const SampleUsage& usage) {
  e += "centroid ";
  AppendFixed(e, s.CentroidHz, 0);
  e += " Hz, flatness ";
  AppendFixed(e, s.Flatness, 2);
  e += ", attack ";
  AppendFixed(e, s.AttackSeconds * 1000, 0);
  e += " ms, decay ";
  AppendFixed(e, s.DecaySeconds * 1000, 0);
  e += " ms";
  if (s.LatePitchHz > 0) {
    e += ", falling to ";
    AppendFixed(e, s.LatePitchHz, 1);
    e += " Hz";
  }
  if (s.Looped) {
    e += ", loop ";
    AppendFixed(e, s.LoopSeconds * 1000, 0);
    e += " ms at ";
    AppendFixed(e, s.SustainLevel * 100, 0);
    e += " %";
  }
  if (s.Bursts > 1) {
    e += ", ";
    AppendInt(e, s.Bursts);
    e += " hits";
  }
  e += "; ";
  AppendInt(e, usage.Notes);
  e += " notes on ";
  AppendInt(e, played.DistinctNotes);
  e += " pitches";
}

// --- The channel budget ---------------------------------------------------------------------

// The General MIDI families (program / 8) in an order where neighbours
// sound alike: piano, chromatic percussion, guitar, organ, synth lead,
// pipe, reed, brass, strings, ensemble, synth pad, synth effects, ethnic,
// bass, percussive, sound effects.
const int FamilyPlace[16] = {0, 1, 3, 2, 13, 8, 9, 7, 6, 5, 4, 10, 11, 12, 14, 15};

int ProgramDistance(int a, int b) {
  int fa = a / 8, fb = b / 8;
  if (fa == fb) return std::abs(a - b);
  return 8 * std::abs(FamilyPlace[fa] - FamilyPlace[fb]) + 8;
}

// Merges guessed programs into their nearest neighbours until the melodic
// programs and the percussion channel fit into 16 channels. Programs the
// user set are never changed; guessed percussion gives way to melodic
// programs only when the user's own programs fill every channel.
void KeepWithinChannels(const SampleTable& samples, std::vector<Suggestion>& out, bool evidence) {
  const int count = static_cast<int>(out.size());
  for (;;) {
    // By program: the samples guessed with it, and whether the user set it.
    std::array<int, MidiPrograms> guessed{};
    std::array<bool, MidiPrograms> fixed{};
    bool percussion = false, guessedPercussion = false;
    const auto used = [&](int program) { return guessed[program] > 0 || fixed[program]; };
    int programs = 0;
    for (int i = 0; i < count; ++i) {
      if (!out[i].HasData) continue;
      const uint8_t instr = out[i].Untouched ? out[i].MidiInstr : samples.Info[i].MidiInstr;
      if (IsPercussion(instr)) {
        percussion = true;
        if (out[i].Untouched) guessedPercussion = true;
        continue;
      }
      if (!used(instr)) ++programs;
      if (out[i].Untouched)
        ++guessed[instr];
      else
        fixed[instr] = true;
    }
    if (programs + (percussion ? 1 : 0) <= MidiChannels) return;

    // The guessed program with the fewest samples gives way (the higher
    // program of equals).
    int from = -1, fewest = 1 << 30;
    for (int program = 0; program < MidiPrograms; ++program)
      if (guessed[program] > 0 && !fixed[program] && guessed[program] <= fewest) {
        fewest = guessed[program];
        from = program;
      }
    if (from < 0) {
      // Only the user's programs are left: guessed drums make room.
      const int lowestFixed =
          static_cast<int>(std::find(fixed.begin(), fixed.end(), true) - fixed.begin());
      if (!guessedPercussion || lowestFixed == MidiPrograms) return;
      for (int i = 0; i < count; ++i)
        if (out[i].HasData && out[i].Untouched && IsPercussion(out[i].MidiInstr)) {
          out[i].MidiInstr = static_cast<uint8_t>(lowestFixed);
          if (evidence) out[i].Evidence += "; no channel left for percussion";
        }
      continue;
    }
    int to = -1, nearest = 1 << 30;
    for (int program = 0; program < MidiPrograms; ++program) {
      if (program == from || !used(program)) continue;
      int d = ProgramDistance(from, program);
      if (d < nearest) {
        nearest = d;
        to = program;
      }
    }
    // A program that sounds below its key was played an octave up; the one
    // it merges into may not be.
    const int octave = (SoundsBelow(to) ? 12 : 0) - (SoundsBelow(from) ? 12 : 0);
    for (int i = 0; i < count; ++i)
      if (out[i].HasData && out[i].Untouched && out[i].MidiInstr == from) {
        out[i].MidiInstr = static_cast<uint8_t>(to);
        out[i].Transpose[0] = static_cast<int16_t>(std::clamp(out[i].Transpose[0] + octave, -MostShift, MostShift));
        if (evidence)
          out[i].Evidence += "; program " + std::to_string(from) + " merged into " +
                             std::to_string(to) + " for the channels";
      }
  }
}

}  // namespace

const char* SoundClassName(SoundClass soundClass) { return InfoOf(soundClass).Name; }

bool IsPercussionClass(SoundClass soundClass) { return InfoOf(soundClass).Percussion; }

bool IsUntouched(const SampleInfo& info, const int16_t proposedVolShift[3]) {
  if (info.MidiInstr != 0 || info.Transpose[0] != 0 || info.Transpose[1] != 0 ||
      info.Transpose[2] != 0)
    return false;
  const int16_t* v = info.VolShift;
  const bool neutral = v[0] == 0 && v[1] == 1 && v[2] == 1;
  const bool proposed =
      v[0] == proposedVolShift[0] && v[1] == proposedVolShift[1] && v[2] == proposedVolShift[2];
  return neutral || proposed;
}

std::vector<Suggestion> SuggestSettings(const SampleTable& samples, const SampleSound* sounds,
                                        const SongUsage& usage, bool evidence) {
  const int count = UsedEntries(samples);
  std::vector<Suggestion> out(static_cast<size_t>(count));
  std::array<Played, MaxSamples> played;
  std::array<Heard, MaxSamples> heard;
  std::array<NameHint, MaxSamples> hints;
  // Only the samples that sound are looked at further (a song's other
  // slots are mostly empty, or hold its greetings).
  const auto sounding = [&](int i) { return samples.Info[i].Length != 0 && sounds[i].Measured; };
  // The notes of each sample's periods, one sample after another.
  std::array<size_t, MaxSamples> notesAt;
  size_t periods = 0;
  for (int i = 0; i < count; ++i) {
    notesAt[i] = periods;
    if (sounding(i)) periods += usage.Sample[i].Periods.size();
  }
  std::vector<uint8_t> notes(periods);
  std::vector<NameMatch> matches;

  // First what each sample sounds like alone, then the basses among the
  // tones: those that play the song's lowest notes.
  double lowestHz = 0;
  for (int i = 0; i < count; ++i) {
    if (!sounding(i)) continue;
    const SampleInfo& info = samples.Info[i];
    const SampleSound& s = sounds[i];
    played[i] = Summarise(usage.Sample[i], s, notes.data() + notesAt[i]);
    char simplified[SampleNameChars];
    hints[i] = ReadName(
        std::string_view(simplified, SimplifyNameInto(info.Name, simplified)),
        matches);
    if (SoundsLikeDrum(s, played[i])) {
      heard[i] = DrumOf(s);
    } else {
      heard[i] = MelodicOf(s);
      if (Pitched(s) && played[i].MedianHz > 0 &&
          (lowestHz == 0 || played[i].MedianHz < lowestHz))
        lowestHz = played[i].MedianHz;
    }
  }

  // The song's loudest notes come to velocity 127: a synthesizer plays
  // even those quieter than a module plays its loudest, so no headroom is
  // kept below the top. The others follow their loudness in the module: a
  // volume acts on the level as 20 log10(vol / 64) dB, a velocity as
  // VelocityDbPerDecade x log10(v / 127) dB, so a note 6 dB below the
  // loudest comes near 127 / 2 ^ VelocityExponent. Each sample has one
  // multiply / divide (an add would make the notes a song silences sound):
  // the one that fits its notes best in that measure, the loud ones
  // weighing most. A sample the song never strikes takes the song's scale.
  double loudest = usage.LoudestVolume > 0 ? usage.LoudestVolume : 64;
  std::vector<std::pair<double, uint32_t>> offsets;
  // Each untouched sample's velocity scale before its instrument's
  // loudness is made up for (0: none).
  std::array<double, MaxSamples> velocityScale{};

  for (int i = 0; i < count; ++i) {
    const SampleInfo& info = samples.Info[i];
    const SampleSound& s = sounds[i];
    Suggestion& g = out[i];
    g.HasData = info.Length != 0;
    g.Untouched = g.HasData && IsUntouched(info, s.ProposedVolShift);
    g.MidiInstr = info.MidiInstr;
    for (int k = 0; k < 3; ++k) g.Transpose[k] = info.Transpose[k];
    for (int k = 0; k < 3; ++k) g.VolShift[k] = info.VolShift[k];
    // Appended to the empty text: an assignment takes the general path of
    // replacing, for most of a song's slots.
    if (!g.HasData) {
      if (evidence) g.Evidence.append("no data");
      continue;
    }
    if (!s.Measured) {
      if (evidence) g.Evidence.append(g.Untouched ? "silent" : "kept as set; silent");
      continue;
    }

    Heard h = heard[i];
    // A bass starts at once: a low pad that fades in stays a pad.
    if (!IsPercussionClass(h.Class) && PitchKnown(s) && lowestHz > 0 && s.AttackSeconds < 0.04 &&
        played[i].MedianHz > 0 &&
        (played[i].MedianHz < BassRegisterHz ||
         (played[i].MedianHz < 160 && played[i].MedianHz <= lowestHz * FifthAbove)))
      h = {SoundClass::Bass, -1};
    const NameHint& name = hints[i];
    const char* nameSays = nullptr;
    // A drum's name alone makes no drum of a sample the song plays as a
    // tune, or of one that holds its sound in a loop.
    const bool tune = played[i].DistinctNotes > ManyPitches;
    const bool mayBeDrum = !tune && (!s.Looped || s.SustainLevel < 0.1);
    if (name.Class != SoundClass::None) {
      if (IsPercussionClass(name.Class) && !IsPercussionClass(h.Class) && !mayBeDrum) {
        nameSays = tune ? "' outweighed: the song plays it on many pitches"
                        : "' outweighed: its sound holds in a loop";
      } else if (name.Decides) {
        nameSays = "' decides";
        if (name.Class != h.Class) h = {name.Class, name.Instrument};
        else if (name.Instrument >= 0) h.Instrument = name.Instrument;
      } else if (IsPercussionClass(name.Class) == IsPercussionClass(h.Class)) {
        nameSays = "' raises";
        if (name.Class != h.Class) h = {name.Class, name.Instrument};
        else if (name.Instrument >= 0) h.Instrument = name.Instrument;
      } else {
        nameSays = "' outweighed by the sound";
      }
    }
    // A drum the name decides takes the key the sound gives its kind.
    if (IsPercussionClass(h.Class) && h.Instrument < 0) {
      Heard drum = DrumOf(s);
      h.Instrument = drum.Class == h.Class ? drum.Instrument : InfoOf(h.Class).Instrument;
    }
    g.Class = h.Class;
    g.PitchHz = Pitched(s) ? s.PitchHz : 0;
    g.Confidence = s.PitchConfidence;

    int shift = 0;
    double semitones = 0;
    // A melodic sample without a clear pitch is placed by its guess.
    const bool guessed = !Pitched(s) && !IsPercussionClass(h.Class) && s.GuessCyclesPerByte > 0;
    if (Pitched(s) || guessed)
      shift = Transposition(HeardCycles(s), usage.Sample[i], notes.data() + notesAt[i], offsets,
                            semitones);
    // A weak guess is most often wrong by octaves: only its pitch class is
    // taken, the notes staying within half an octave of where they are
    // written.
    const bool weak = guessed && s.GuessConfidence < FirmGuess;
    if (weak) shift = (shift % 12 + 18) % 12 - 6;
    // A bass's notes lie low, whichever octave its guess is in doubt
    // about: its pitch class goes where a bass plays.
    const bool lowered = weak && h.Class == SoundClass::Bass;
    if (lowered) {
      static const int bassTop = static_cast<int>(69 + 12 * std::log2(BassRegisterHz / 440));
      const uint8_t* sampleNotes = notes.data() + notesAt[i];
      const int usual = UsualNote(usage.Sample[i], sampleNotes, NoteValue(DefaultPeriod));
      while (usual + shift > bassTop && shift - 12 >= -MostShift) shift -= 12;
      while (usual + shift < LowestSounding && shift + 12 <= MostShift) shift += 12;
    }
    std::string& e = g.Evidence;
    if (evidence) {
      // Room for the longest texts at once, rather than growing by halves.
      e.reserve(EvidenceRoom);
      if (!g.Untouched) e = "kept as set; ";
      if (nameSays) {
        e += "name '";
        e += name.Words;
        e += nameSays;
        e += "; ";
      }
      if (Pitched(s)) {
        AppendFixed(e, s.PitchHz, 1);
        e += " Hz (";
        AppendFixed(e, semitones, 1, true);
        e += " semitones";
        if (std::abs(shift - semitones) > 6) e += ", by octaves into the instruments' range";
        e += ")";
      } else {
        e += "no clear pitch";
        if (RingsAbove(s)) {
          e += " (a ring at ";
          AppendFixed(e, s.PitchHz, 0);
          e += " Hz, above the instruments' notes)";
        }
        if (guessed) {
          static constexpr const char* from[] = {"", "from its frame", "from longer periods",
                                                 "from the harmonic its peaks share"};
          e += "; guessed ";
          AppendFixed(e, s.GuessHz, 1);
          e += " Hz ";
          e += from[static_cast<int>(s.GuessFrom)];
          e += ", confidence ";
          AppendFixed(e, s.GuessConfidence, 2);
          e += " (";
          AppendFixed(e, semitones, 1, true);
          e += " semitones";
          if (weak)
            e += lowered ? "): a weak guess, its pitch class only, in a bass's register"
                         : "): a weak guess, its pitch class only";
          else if (std::abs(shift - semitones) > 6)
            e += ", by octaves into the instruments' range)";
          else
            e += ")";
        }
      }
      e += "; ";
      AppendMeasures(e, s, played[i], usage.Sample[i]);
    }
    if (!g.Untouched) continue;
    const ClassInfo& c = InfoOf(h.Class);
    int instrument = h.Instrument >= 0 ? h.Instrument : c.Instrument;
    const double noteSeconds = usage.Sample[i].NoteSeconds;
    if (h.Class == SoundClass::Bass && instrument >= 32 && instrument <= 37 && s.Looped &&
        s.SustainLevel >= HeldLevel) {
      instrument = SynthBass;
      if (evidence) e += "; holds its level: a synth bass";
    } else if (h.Class == SoundClass::Bass && h.Instrument < 0 && s.DecaySeconds < SnapSeconds) {
      instrument = SlapBass;
      if (evidence) e += "; dies away at once: a slap bass";
    } else if (h.Class == SoundClass::Pad && Swells(instrument) && noteSeconds > 0 &&
               noteSeconds < SwellSeconds) {
      instrument = QuickPad;
      if (evidence) {
        e += "; notes of ";
        AppendFixed(e, noteSeconds * 1000, 0);
        e += " ms: a pad that speaks at once";
      }
    } else if (h.Class == SoundClass::Pad && h.Instrument < 0 && Swells(instrument) &&
               s.AttackSeconds < SwellToHalfSeconds) {
      instrument = QuickPad;
      if (evidence) e += "; speaks at once: a pad that does";
    } else if (h.Class == SoundClass::Organ && h.Instrument < 0 && s.FundamentalShare > 0) {
      instrument = SteadyProgram(s.FundamentalShare, instrument);
      if (evidence) {
        e += "; its fundamental ";
        AppendFixed(e, 100 * s.FundamentalShare, 0);
        e += " %: a program that sounds at its key";
      }
    }
    if (!c.Percussion && SoundsBelow(instrument) && shift + 12 <= MostShift) {
      shift += 12;
      if (evidence) e += "; an octave up, where the program sounds";
    }
    if (c.Percussion) {
      g.MidiInstr = PercussionInstr(static_cast<uint8_t>(instrument));
    } else {
      g.MidiInstr = static_cast<uint8_t>(instrument);
      g.Transpose[0] = static_cast<int16_t>(shift);
    }
    // A velocity acts on the level more strongly in dB than a volume: a
    // level below the usual one lowers the velocities by its power
    // VelocityExponent.
    const double quiet =
        s.SoundingLevel < UsualLevel ? std::pow(s.SoundingLevel / UsualLevel, VelocityExponent) : 1;
    g.VolShift[0] = 0;
    const SampleUsage& u = usage.Sample[i];
    const double scale = u.Power > 0
                             ? LoudestVelocity / std::pow(loudest, VelocityExponent) *
                                   std::exp(u.PowerLogRatio / u.Power)
                             : LoudestVelocity / loudest;
    velocityScale[i] = scale * quiet;
    if (evidence && quiet < 1) {
      e += "; sounds at ";
      AppendFixed(e, 20 * std::log10(std::max(s.SoundingLevel, 1e-6)), 1);
      e += " dB: quieter notes";
    }
  }
  KeepWithinChannels(samples, out, evidence);
  // General MIDI programs and keys sound louder or quieter than one
  // another at one velocity: each sample's velocities make up for its
  // instrument's loudness (after the merges, which may change it), by the
  // curve above, so that the samples keep the module's balance.
  for (int i = 0; i < count; ++i) {
    Suggestion& g = out[i];
    if (!g.Untouched || velocityScale[i] <= 0) continue;
    const double db = InstrumentLoudnessDb(g.MidiInstr);
    const double factor = std::pow(10.0, -db / VelocityDbPerDecade);
    g.VolShift[1] = 1;
    g.VolShift[2] = 1;
    // The song's scale only when the sample's own has no fraction.
    if (!Fraction(std::clamp(velocityScale[i] * factor, 1.0 / 16, 127.0), g.VolShift[1],
                  g.VolShift[2]))
      Fraction(LoudestVelocity / loudest, g.VolShift[1], g.VolShift[2]);
    if (evidence && std::fabs(db) >= 1) {
      const bool drum = IsPercussion(g.MidiInstr);
      g.Evidence += drum ? "; key " : "; program ";
      AppendInt(g.Evidence, drum ? PercussionKey(g.MidiInstr) : g.MidiInstr);
      g.Evidence += " sounds at ";
      AppendFixed(g.Evidence, db, 1, true);
      g.Evidence += " dB: velocities x";
      AppendFixed(g.Evidence, factor, 2);
    }
  }
  return out;
}

namespace {

// The length of the UTF-8 sequence that starts `text` (a whole one, of a
// character that may be encoded so), or 0.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(0);
  const size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || text.size() < n) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // Neither a longer form of a shorter one, nor a surrogate, nor past
  // U+10FFFF, nor one of the C1 controls (U+0080 to U+009F: some terminals
  // take U+009B as the start of a control sequence).
  if ((c == 0xC2 && byte(1) < 0xA0) || (c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) >= 0xA0) ||
      (c == 0xF0 && byte(1) < 0x90) || (c == 0xF4 && byte(1) >= 0x90))
    return 0;
  return n;
}

// Appends `text` as one field of a tab-separated line that is UTF-8 and
// safe to show on a terminal: a tab, a line end and any other control
// character as an escape (\t, \n, \r, \x1b), and the backslash itself as
// \\. Bytes from 0x80 up are characters of code page 437 (a module's
// names), or of UTF-8 (a file name; a byte that is no part of a whole
// character is an escape too).
void AppendEscaped(std::string& out, std::string_view text, bool cp437) {
  static constexpr char Hex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += '\\';
      out += c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    } else if (c >= 0x80 && cp437) {
      AppendUtf8(out, Cp437ToUnicode(c));
    } else if (const size_t n = c >= 0x80 ? Utf8Length(text.substr(i)) : 0; n != 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 0x0F];
    }
    ++i;
  }
}

}  // namespace

std::string SuggestionTable(const SampleTable& samples, const std::vector<Suggestion>& suggestions) {
  static constexpr std::string_view Header =
      "sample\tname\tprogram\tdrum_key\tt1\tt2\tt3\tadd\tmultiply\tdivide\tclass\tpitch_hz\t"
      "confidence\tevidence\n";
  // A row is some 80 characters and its evidence.
  size_t room = Header.size();
  for (const Suggestion& g : suggestions) room += 80 + g.Evidence.size();
  std::string table;
  table.reserve(room);
  table += Header;
  const size_t rows = std::min<size_t>(suggestions.size(), MaxSamples);
  // The numbers of a row are written in one piece, then appended.
  constexpr size_t ClassRoom = 16;
  constexpr size_t RowRoom = 8 * (1 + IntRoom) + 1 + ClassRoom + 2 * (1 + FixedRoom) + 1;
  char row[RowRoom];
  for (size_t i = 0; i < rows; ++i) {
    const Suggestion& g = suggestions[i];
    char* p = PutInt(row, long(i + 1));
    *p++ = '\t';
    table.append(row, p);
    char name[SampleNameChars];
    AppendEscaped(table, std::string_view(name, SimplifyNameInto(samples.Info[i].Name, name)), true);
    // The program or the drum key, the other field empty.
    p = row;
    *p++ = '\t';
    if (!IsPercussion(g.MidiInstr)) p = PutInt(p, g.MidiInstr);
    *p++ = '\t';
    if (IsPercussion(g.MidiInstr)) p = PutInt(p, PercussionKey(g.MidiInstr));
    for (int value : {int(g.Transpose[0]), int(g.Transpose[1]), int(g.Transpose[2]),
                      int(g.VolShift[0]), int(g.VolShift[1]), int(g.VolShift[2])}) {
      *p++ = '\t';
      p = PutInt(p, value);
    }
    *p++ = '\t';
    const std::string_view className = SoundClassName(g.Class);
    p = std::copy_n(className.data(), std::min(className.size(), ClassRoom), p);
    *p++ = '\t';
    p = PutFixed(p, g.PitchHz, 1);
    *p++ = '\t';
    p = PutFixed(p, g.Confidence, 2);
    *p++ = '\t';
    table.append(row, p);
    AppendEscaped(table, g.Evidence, true);
    table += '\n';
  }
  return table;
}

std::string TableHeading(const std::string& module) {
  std::string line = "# ";
  AppendEscaped(line, module, false);
  line += '\n';
  return line;
}

void ApplySuggestions(SampleTable& samples, const std::vector<Suggestion>& suggestions) {
  const int count = std::min<int>(UsedEntries(samples), static_cast<int>(suggestions.size()));
  for (int i = 0; i < count; ++i) {
    const Suggestion& g = suggestions[i];
    if (!g.Untouched) continue;
    SampleInfo& info = samples.Info[i];
    info.MidiInstr = g.MidiInstr;
    for (int k = 0; k < 3; ++k) info.Transpose[k] = g.Transpose[k];
    for (int k = 0; k < 3; ++k) info.VolShift[k] = g.VolShift[k];
  }
}
