// Suggested settings from sounds measured on synthetic data, the song's
// notes and the samples' names: classes and their instruments, names that
// decide or only raise a guess, transpositions, loudness, the channel
// budget, and samples that keep what the user set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "samplemap/samplemap.h"
#include "suggest/suggest.h"
#include "tests/support/sample_table.h"
#include "tests/support/synth_samples.h"

using fixture::MakeSample;
using fixture::MakeTable;
using synth::Wave;

namespace {

// One sample of a made-up song: its data, loop, and the notes played.
struct Voice {
  std::string name;
  std::vector<int8_t> data;
  size_t loopStart = 0, loopBytes = 0;
  std::vector<uint16_t> periods = {428};  // one note at each
  uint8_t volume = 64;
  uint8_t instr = 0;  // what the user set
  int16_t transpose = 0;
  double noteSeconds = 0.5;  // how long its notes last in the conversion
};

Voice Looped(std::string name, std::vector<int8_t> data, std::vector<uint16_t> periods = {428}) {
  Voice v{std::move(name), std::move(data)};
  v.loopStart = 0;
  v.loopBytes = v.data.size();
  v.periods = std::move(periods);
  return v;
}
Voice OneShot(std::string name, std::vector<int8_t> data, std::vector<uint16_t> periods = {214}) {
  Voice v{std::move(name), std::move(data)};
  v.periods = std::move(periods);
  return v;
}

// A C-major scale from period 856 on: a melody's many pitches.
const std::vector<uint16_t> Scale = {856, 762, 678, 640, 570, 508, 453, 428};

struct Song {
  SampleTable table;
  std::vector<SampleSound> sounds;
  SongUsage usage;
  std::vector<Suggestion> Suggest() const { return SuggestSettings(table, sounds.data(), usage); }
};

Song Make(const std::vector<Voice>& voices) {
  Song song;
  song.table.NumSamples = 31;
  song.sounds.resize(31);
  SoundMeter meter;
  for (size_t i = 0; i < voices.size(); ++i) {
    const Voice& v = voices[i];
    SampleInfo& info = song.table.Info[i];
    info = MakeSample(v.name, static_cast<uint16_t>(v.data.size() / 2), v.instr,
                      {v.transpose, 0, 0});
    if (v.loopBytes > 0 && !v.data.empty()) info.Length = 0xFFFF;
    info.Volume = v.volume;
    SampleUsage& u = song.usage.Sample[i];
    std::map<uint16_t, uint32_t> periods;
    for (uint16_t p : v.periods) ++periods[p];
    u.Periods.assign(periods.begin(), periods.end());
    u.Notes = static_cast<uint32_t>(v.periods.size());
    u.LoudestVolume = v.volume;
    u.NoteSeconds = v.noteSeconds;
    song.usage.LoudestVolume = std::max(song.usage.LoudestVolume, v.volume);
    uint16_t most = v.periods.empty() ? 428 : v.periods[0];
    song.sounds[i] = meter.Measure(
        {v.data.data(), v.data.size(), v.loopStart, v.loopBytes, PlaybackRate(most)});
  }
  return song;
}

const char* ClassOf(const Suggestion& s) { return SoundClassName(s.Class); }

TEST(SuggestTest, ClassesFromTheSound) {
  struct Case {
    const char* what;
    Voice voice;
    const char* soundClass;
    int instr;  // MidiInstr expected
  };
  const Case cases[] = {
      {"white noise, 90 ms", OneShot("x", synth::NoiseBurst(3000, 1500)), "snare", 128 + 40},
      {"white noise at 428", OneShot("x", synth::NoiseBurst(1500, 750), {428}), "snare", 128 + 38},
      {"bright noise, 50 ms", OneShot("x", synth::NoiseBurst(2000, 800, true), {113}),
       "hihat-closed", 128 + 42},
      {"bright noise, 0.3 s", OneShot("x", synth::NoiseBurst(40000, 28000, true), {113}),
       "hihat-open", 128 + 46},
      {"bright noise, 1 s", OneShot("x", synth::NoiseBurst(62000, 94000, true), {113}), "cymbal",
       128 + 49},
      {"decaying 55 Hz sine", OneShot("x", synth::DecayingSine(300, 5000, 3000)), "kick", 128 + 36},
      {"falling low sine", OneShot("x", synth::DecayingSine(150, 4000, 2500, 300), {428}), "kick",
       128 + 36},
      {"decaying 165 Hz sine", OneShot("x", synth::DecayingSine(100, 5000, 3500)), "tom", 128 + 48},
      {"a sweep dropping below 100 Hz", OneShot("x", synth::DecayingSine(10, 2000, 6000, 400)), "kick",
       128 + 36},
      {"click", OneShot("x", synth::Click(300)), "hihat-closed", 128 + 42},
      {"four hits", OneShot("x", synth::Clap(5000, 200, 4)), "clap", 128 + 39},
      {"steady square loop", Looped("x", synth::Tone(Wave::Square, 32, 2048), Scale), "lead", 80},
      {"steady sine loop", Looped("x", synth::Tone(Wave::Sine, 32, 2048), {428, 380, 339}), "organ",
       16},
      {"decaying saw, many notes",
       OneShot("x", synth::DecayingSine(32, 16000, 20000), Scale), "piano", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Beside a bass, so that only the bass takes the song's lowest notes.
    Voice bass = Looped("x", synth::Tone(Wave::Saw, 126.8, 2536), {856, 856, 762});
    Song song = Make({c.voice, bass});
    std::vector<Suggestion> g = song.Suggest();
    EXPECT_STREQ(ClassOf(g[0]), c.soundClass) << g[0].Evidence;
    EXPECT_EQ(g[0].MidiInstr, c.instr) << g[0].Evidence;
    EXPECT_STREQ(ClassOf(g[1]), "bass") << g[1].Evidence;
  }
}

TEST(SuggestTest, APadFadesInOverALongLoop) {
  const auto fadingIn = [](size_t bytes) {
    std::vector<int8_t> pad = synth::Tone(Wave::Saw, 40, 12000);
    for (size_t i = 0; i < bytes; ++i) pad[i] = static_cast<int8_t>(pad[i] * double(i) / bytes);
    return pad;
  };
  const std::vector<int8_t> slow = fadingIn(4000), quick = fadingIn(300);
  // Notes shorter than a pad's swell (an arpeggio's steps) take the pad
  // that speaks at once, also where the name named another; so does a
  // sample that fades in quicker than the ensemble swells, unless its name
  // says which pad.
  struct Case {
    const char* name;
    const std::vector<int8_t>& data;
    double noteSeconds;
    int instr;
  };
  for (const Case& c : {Case{"x", slow, 0.5, 48}, Case{"x", slow, 0.04, 90},
                        Case{"warm pad", slow, 0.12, 90}, Case{"warm pad", slow, 0.4, 89},
                        Case{"choir", slow, 0.1, 90}, Case{"violin", slow, 0.1, 40},
                        Case{"x", quick, 0.5, 90}, Case{"warm pad", quick, 0.5, 89}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.data.size()) + " " +
                 std::to_string(c.noteSeconds));
    Voice v{c.name, c.data, 6000, 6000, Scale};
    v.noteSeconds = c.noteSeconds;
    std::vector<Suggestion> g = Make({v}).Suggest();
    EXPECT_STREQ(ClassOf(g[0]), "pad") << g[0].Evidence;
    EXPECT_EQ(g[0].MidiInstr, c.instr) << g[0].Evidence;
  }
}

TEST(SuggestTest, NamesDecideOrRaise) {
  // The sound alone says lead (a steady square at many pitches), snare, or
  // piano (a long decaying tone struck once, at two pitches).
  const auto lead = [](const char* name) {
    return Looped(name, synth::Tone(Wave::Square, 32, 2048), Scale);
  };
  const auto snare = [](const char* name) { return OneShot(name, synth::NoiseBurst(3000, 1500)); };
  const auto struck = [](const char* name) {
    return OneShot(name, synth::DecayingSine(32, 16000, 20000), {428, 404});
  };
  struct Case {
    Voice voice;
    const char* soundClass;
    int instr;
  };
  const Case cases[] = {
      // A name of a few words decides, whatever the sound, as long as a
      // drum's name goes with a sound struck once on a few pitches.
      {struck("hardbdrum"), "kick", 128 + 36},
      {struck("hardsnare"), "snare", 128 + 38},
      // A drum's name alone makes no drum of a tune, nor of a held loop.
      {lead("hardbdrum"), "lead", 80},
      {lead("crash 1"), "lead", 80},
      {Looped("kick", synth::Tone(Wave::Square, 32, 2048), {428}), "lead", 80},
      // A bass guitar dies away: a bass that holds its level is a synth
      // bass, whatever bass its name says; one struck and gone at once is
      // a slap bass, unless its name says which.
      {lead("F242bass3"), "bass", 39},
      {lead("bass guitar"), "bass", 39},
      {OneShot("F242bass3", synth::DecayingSine(32, 16000, 6000), Scale), "bass", 33},
      {OneShot("F242bass3", synth::DecayingSine(32, 16000, 1500), Scale), "bass", 36},
      {OneShot("bass guitar", synth::DecayingSine(32, 16000, 1500), Scale), "bass", 33},
      {lead("ST-01:Piano 2"), "piano", 0},
      {struck("bd"), "kick", 128 + 36},
      {struck("crash 1"), "cymbal", 128 + 49},
      {struck("ride"), "cymbal", 128 + 51},
      {snare("warm pad"), "pad", 89},
      {snare("strings"), "pad", 48},
      {struck("bass drum"), "kick", 128 + 35},
      // A sentence only raises a guess within the sound's kind.
      {lead("the flute of my dreams, 1991"), "lead", 73},
      {lead("greetings to the snare crew"), "lead", 80},
      {snare("greetings to the kick crew"), "kick", 128 + 36},
      // Words that only look like sound names.
      {lead("ensoniq vfx-sd1."), "lead", 80},
      {lead("what a hat trick"), "lead", 80},
      {lead("atom bombass"), "lead", 80},
      {snare("#lizardking/alcatraz#"), "snare", 128 + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice.name);
    std::vector<Suggestion> g = Make({c.voice}).Suggest();
    EXPECT_STREQ(ClassOf(g[0]), c.soundClass) << g[0].Evidence;
    EXPECT_EQ(g[0].MidiInstr, c.instr) << g[0].Evidence;
  }
}

TEST(SuggestTest, TranspositionFromTheMeasuredPitch) {
  // Period 428 is note 60, C at 261.6 Hz: 31.67 bytes per cycle sound it.
  const double c4 = PlaybackRate(428) / 261.63;
  struct Case {
    const char* what;
    Wave wave;
    double bytesPerCycle;
    std::vector<uint16_t> periods;
    int transpose;
  };
  const Case cases[] = {
      {"in tune", Wave::Square, c4, Scale, 0},
      {"an octave up", Wave::Square, c4 / 2, Scale, 12},
      {"two octaves down", Wave::Saw, c4 * 4, {428, 214}, -24},
      {"a fifth up", Wave::Sine, c4 / std::pow(2, 7 / 12.0), {428, 404}, 7},
      {"three down at period 214", Wave::Square, c4 * std::pow(2, 3 / 12.0), {214}, -3},
      // 36 semitones below note 48 is no note an instrument sounds: the
      // shift keeps the pitch class, two octaves nearer.
      {"three octaves down, folded", Wave::Saw, c4 * 7.9, {856}, -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t bytes = static_cast<size_t>(std::lround(c.bytesPerCycle * 40));
    std::vector<Suggestion> g =
        Make({Looped("tone", synth::Tone(c.wave, c.bytesPerCycle, bytes), c.periods)}).Suggest();
    EXPECT_EQ(g[0].Transpose[0], c.transpose) << g[0].Evidence;
    EXPECT_EQ(g[0].Transpose[1], 0);
    EXPECT_EQ(g[0].Transpose[2], 0);
    EXPECT_GT(g[0].Confidence, 0.7);
  }
  // A noise has no pitch to guess: no transposition.
  Voice noise = Looped("wind", synth::NoiseBurst(8000, 1e9), Scale);
  std::vector<Suggestion> g = Make({noise}).Suggest();
  EXPECT_EQ(g[0].Transpose[0], 0) << g[0].Evidence;
  EXPECT_EQ(g[0].PitchHz == 0 || g[0].Confidence < 0.7, true);
}

// The velocities of a lead (program 80) make up for how loud it sounds
// against a usual instrument.
double LeadFactor() { return std::pow(10.0, -InstrumentLoudnessDb(80) / VelocityDbPerDecade); }
// The velocity of the song's loudest notes on a usual instrument.
constexpr double Loudest = 127;

TEST(SuggestTest, LoudestNotesAtTheTopVelocity) {
  // A sample the song never strikes takes the song's scale.
  for (uint8_t loudest : {64, 32, 40, 1}) {
    SCOPED_TRACE(int(loudest));
    Voice quiet = Looped("tone", synth::Tone(Wave::Square, 32, 2048), Scale);
    quiet.volume = loudest;
    Voice silent = quiet;
    silent.volume = loudest / 2;
    std::vector<Suggestion> g = Make({quiet, silent}).Suggest();
    // The scale's multiply is at most 127.
    const double scale = std::min(127.0, Loudest * LeadFactor() / loudest);
    for (const Suggestion& s : g) {
      if (!s.HasData) continue;
      ASSERT_EQ(s.MidiInstr, 80) << s.Evidence;
      EXPECT_EQ(s.VolShift[0], 0);
      EXPECT_NEAR(double(s.VolShift[1]) / s.VolShift[2], scale, 0.02 * scale)
          << s.VolShift[1] << "/" << s.VolShift[2];
    }
  }
}

// The velocities follow the loudness of the notes in the module: a note 6 dB
// below the song's loudest lands near 127 / 2 ^ VelocityExponent on a usual instrument,
// also when the conversion strikes it at another volume (the end of a
// slide).
TEST(SuggestTest, QuieterNotesKeepTheirDistanceInDecibels) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> notes;  // volume in the module, volume struck
    double velocity;                                // of a note struck at the first's volume
  };
  const Case cases[] = {
      {"the loudest", {{64, 64}}, Loudest},
      {"half as loud", {{32, 32}}, Loudest / std::pow(2.0, VelocityExponent)},
      {"a quarter", {{16, 16}, {16, 16}}, Loudest / std::pow(4.0, VelocityExponent)},
      {"struck at the end of a slide", {{39, 9}}, Loudest * std::pow(39 / 64.0, VelocityExponent)},
      {"a quiet note barely moves the loud ones", {{64, 64}, {64, 64}, {64, 64}, {8, 8}}, Loudest},
      {"struck almost silent, loud in the module", {{64, 1}}, Loudest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Song song = Make({Looped("tone", synth::Tone(Wave::Square, 32, 2048), Scale),
                      Looped("loud", synth::Tone(Wave::Square, 32, 2048), Scale)});
    song.usage.LoudestVolume = 64;
    SampleUsage& u = song.usage.Sample[0];
    u.Power = u.PowerLogRatio = 0;
    for (const auto& [heard, struck] : c.notes) {
      u.Power += heard * heard;
      u.PowerLogRatio += heard * heard * std::log(std::pow(heard, VelocityExponent) / struck);
    }
    std::vector<Suggestion> g = song.Suggest();
    const double struck = c.notes[0].second;
    const double velocity = std::min(127.0, struck * g[0].VolShift[1] / g[0].VolShift[2]);
    const double expected = std::min(127.0, c.velocity * LeadFactor());
    EXPECT_NEAR(velocity, expected, 0.02 * expected) << g[0].VolShift[1] << "/" << g[0].VolShift[2];
    EXPECT_EQ(g[0].VolShift[0], 0);
  }
}

// A sample recorded below the usual level (-9 dB of a full-scale square)
// sounds quieter in the module at any volume: its velocities come down with
// the square root of its level. A DC offset is not heard and does not count.
TEST(SuggestTest, QuietlyRecordedSamplesGetQuieterNotes) {
  struct Case {
    const char* what;
    double amplitude;
    int offset;  // added to every byte
    double velocity;
  };
  const double quiet = Loudest * std::pow(0.2 / 0.355, VelocityExponent);
  const Case cases[] = {{"recorded loud", 0.8, 0, Loudest},
                        {"at the usual level", 0.36, 0, Loudest},
                        {"at -14 dB", 0.2, 0, quiet},
                        {"the same around a DC offset", 0.2, 64, quiet}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int8_t> data = synth::Tone(Wave::Square, 32, 2048, c.amplitude);
    for (int8_t& b : data) b = static_cast<int8_t>(b + c.offset);
    std::vector<Suggestion> g = Make({Looped("tone", data, Scale)}).Suggest();
    const double velocity = 64.0 * g[0].VolShift[1] / g[0].VolShift[2];
    const double expected = c.velocity * LeadFactor();
    EXPECT_NEAR(velocity, expected, 0.02 * expected) << g[0].VolShift[1] << "/" << g[0].VolShift[2];
  }
}

// A bass whose cycle is longer than the frame's pitch can see (some 300
// bytes for 27.5 Hz at period 428): its pitch is not clear, and the guess
// from longer periods places its notes in the right pitch class, an
// octave into the instruments' range, rather than leaving them three
// octaves up. A one-shot is guessed from the part after its attack.
TEST(SuggestTest, ALowBassWithoutAClearPitchIsPlacedByItsGuess) {
  const double a0 = PlaybackRate(428) / 27.5;  // 27.5 Hz at period 428 (note 60): 39 down
  struct Case {
    const char* what;
    Voice voice;
    int transpose;
    double guessedHz;
  };
  const Case cases[] = {
      {"a looped saw of A0", Looped("x", synth::Tone(Wave::Saw, a0, size_t(a0 * 4)), {428, 428, 381}),
       -27, 27.5},
      // An octave higher there (note 72), A1 is within the range.
      {"a looped square of A0 at 214",
       Looped("x", synth::Tone(Wave::Square, a0, size_t(a0 * 4)), {214}), -39, 55},
      {"a one-shot saw of A0", OneShot("x", synth::Tone(Wave::Saw, a0, 8000), {428, 381}), -27,
       27.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Suggestion> g = Make({c.voice}).Suggest();
    EXPECT_EQ(g[0].PitchHz, 0) << g[0].Evidence;
    EXPECT_EQ(g[0].Transpose[0], c.transpose) << g[0].Evidence;
    // The evidence gives the guess, within a quarter of a semitone.
    const std::string said = "no clear pitch; guessed ";
    const size_t at = g[0].Evidence.find(said);
    ASSERT_NE(at, std::string::npos) << g[0].Evidence;
    const double hz = std::strtod(g[0].Evidence.c_str() + at + said.size(), nullptr);
    EXPECT_LT(std::fabs(12 * std::log2(hz / c.guessedHz)), 0.25) << g[0].Evidence;
  }
}

// Each instrument's velocities make up for how loud it sounds against a
// usual one: samples of one level and volume, given instruments of
// different loudness, get scales apart by that loudness (a velocity acts on
// the level as VelocityDbPerDecade x log10 of it).
TEST(SuggestTest, VelocitiesMakeUpForHowLoudEachInstrumentSounds) {
  struct Case {
    const char* what;
    Voice voice;
    int instr;
  };
  const Case cases[] = {
      {"a kick", OneShot("kick", synth::DecayingSine(300, 5000, 3000)), 128 + 36},
      {"a closed hi-hat", OneShot("hihat", synth::NoiseBurst(2000, 800, true), {113}), 128 + 42},
      {"a lead", Looped("lead", synth::Tone(Wave::Square, 32, 2048), Scale), 80},
      {"a piano", OneShot("piano", synth::DecayingSine(32, 16000, 20000), Scale), 0},
  };
  // The table says the instruments differ, or the test says nothing.
  EXPECT_GT(InstrumentLoudnessDb(128 + 36) - InstrumentLoudnessDb(80), 6);
  EXPECT_LT(InstrumentLoudnessDb(128 + 42) - InstrumentLoudnessDb(80), -6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Song song = Make({c.voice});
    std::vector<Suggestion> g = song.Suggest();
    ASSERT_EQ(g[0].MidiInstr, c.instr) << g[0].Evidence;
    const double db = InstrumentLoudnessDb(g[0].MidiInstr);
    // A sample recorded quietly has quieter notes whatever its instrument.
    const double quiet =
        std::min(1.0, std::pow(song.sounds[0].SoundingLevel / 0.355, VelocityExponent));
    const double scale = Loudest / 64 * quiet * std::pow(10.0, -db / VelocityDbPerDecade);
    EXPECT_NEAR(double(g[0].VolShift[1]) / g[0].VolShift[2], scale, 0.03 * scale)
        << g[0].VolShift[1] << "/" << g[0].VolShift[2] << " " << g[0].Evidence;
  }
}

// A low tone is a bass when its notes sound mostly below G2, also when
// another plays lower still.
TEST(SuggestTest, BassesOfTheLowRegister) {
  const double c4 = PlaybackRate(428) / 261.63;
  Voice lowest = Looped("x", synth::Tone(Wave::Saw, c4 * 8, size_t(c4 * 8 * 20)), {428, 404, 381});
  Voice low = Looped("x", synth::Tone(Wave::Saw, c4 * 3, size_t(c4 * 3 * 40)), {428, 404, 381});
  Voice middle = Looped("x", synth::Tone(Wave::Saw, c4 * 2, size_t(c4 * 2 * 40)), {428, 404, 381});
  std::vector<Suggestion> g = Make({lowest, low, middle}).Suggest();
  EXPECT_STREQ(ClassOf(g[0]), "bass") << g[0].Evidence;  // about 33 Hz
  EXPECT_STREQ(ClassOf(g[1]), "bass") << g[1].Evidence;  // about 87 Hz, over a fifth above it
  EXPECT_STRNE(ClassOf(g[2]), "bass") << g[2].Evidence;  // about 131 Hz
}

// 31 samples of distinct pitched sounds, each named for another instrument:
// 24 melodic programs and percussion, beside the programs the user set.
TEST(SuggestTest, ThirtyOnePitchedSamplesStayWithinTheChannels) {
  const char* names[] = {"piano", "epiano", "harpsichord", "clav", "bell", "harp",
                         "marimba", "guitar", "strings", "violin", "cello", "pad",
                         "choir", "ooh", "voice", "organ", "flute", "brass",
                         "trumpet", "horn", "sax", "lead", "bass", "fretless",
                         "kick", "snare", "hihat", "tom", "crash", "clap", "ride"};
  for (int userSet : {0, 5, 15, 16}) {
    SCOPED_TRACE(userSet);
    std::vector<Voice> voices;
    for (int i = 0; i < 31; ++i) {
      Voice v = Looped(names[i], synth::Tone(Wave::Saw, 20 + 3 * i, size_t(40 * (20 + 3 * i))),
                       {static_cast<uint16_t>(300 + 10 * i), 428});
      if (i < userSet) v.instr = static_cast<uint8_t>(100 + i);  // programs 100.. set by hand
      voices.push_back(v);
    }
    Song song = Make(voices);
    std::vector<Suggestion> g = song.Suggest();
    SampleTable table = song.table;
    ApplySuggestions(table, g);
    EXPECT_LE(ChooseChannels(table, StartDrumChannel), 16);
    for (int i = 0; i < userSet; ++i) {
      EXPECT_FALSE(g[i].Untouched);
      EXPECT_EQ(table.Info[i].MidiInstr, 100 + i);
    }
  }
}

// Untouched: instrument 0, no transposition, and the volume shift either
// neutral or the one the module's analysis proposes; anything else is the
// user's own.
TEST(SuggestTest, UntouchedMeansNoInstrumentTranspositionOrVolumeShiftOfTheUsers) {
  const int16_t proposed[3] = {0, 5, 8};
  struct Case {
    const char* name;
    uint8_t instr;
    std::array<int16_t, 3> transpose, volShift;
    bool untouched;
  } cases[] = {
      {"neutral", 0, {0, 0, 0}, {0, 1, 1}, true},
      {"the analysis's proposal", 0, {0, 0, 0}, {0, 5, 8}, true},
      {"a volume shift of the user's: (20, 1, 1)", 0, {0, 0, 0}, {20, 1, 1}, false},
      {"near the proposal", 0, {0, 0, 0}, {0, 5, 9}, false},
      {"zeros, as a short settings file reads", 0, {0, 0, 0}, {0, 0, 0}, false},
      {"an instrument", 1, {0, 0, 0}, {0, 1, 1}, false},
      {"a third transposition", 0, {0, 0, 7}, {0, 5, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleInfo info = MakeSample("x", 100, c.instr, {c.transpose[0], c.transpose[1], c.transpose[2]},
                                 {c.volShift[0], c.volShift[1], c.volShift[2]});
    EXPECT_EQ(IsUntouched(info, proposed), c.untouched);
  }
}

TEST(SuggestTest, OnlyUntouchedSamplesWithDataTakeSuggestions) {
  Voice set = Looped("bass", synth::Tone(Wave::Saw, 64, 2048), Scale);
  set.instr = 5;
  Voice shifted = set;
  shifted.instr = 0;
  shifted.transpose = -12;  // instrument 0 but transposed: set by the user too
  Voice empty;
  empty.name = "kick";
  Song song = Make({set, shifted, empty});
  song.table.Info[0].VolShift[1] = 3;
  std::vector<Suggestion> g = song.Suggest();
  SampleTable before = song.table;
  ApplySuggestions(song.table, g);
  for (int i = 0; i < 31; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(g[i].Untouched);
    const SampleInfo &a = before.Info[i], &b = song.table.Info[i];
    EXPECT_EQ(a.MidiInstr, b.MidiInstr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.Transpose[k], b.Transpose[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.VolShift[k], b.VolShift[k]);
  }
  EXPECT_EQ(g[0].MidiInstr, 5);
  EXPECT_EQ(g[0].VolShift[1], 3);
  EXPECT_STREQ(ClassOf(g[0]), "bass");  // heard all the same
  EXPECT_EQ(g[1].Transpose[0], -12);
  EXPECT_FALSE(g[2].HasData);
  EXPECT_STREQ(ClassOf(g[2]), "none");
  EXPECT_EQ(g[2].Evidence, "no data");
}

}  // namespace

namespace {

// The table's fields: names simplified with their control characters as
// escapes, and the pitch and the confidence exactly as printf writes them,
// at the halves where its rounding decides too.
TEST(SuggestTest, TheTableWritesNumbersAsPrintfDoes) {
  const double values[] = {0,     0.05,  0.125, 0.375,  2.5,    0.995,  1e-7,   -0.0, 27.45,
                           85.25, 520.0, 1e9,   1e12,   0.8749, 3.14159, 0.4999999999, 123.449999};
  SampleTable table;
  table.NumSamples = 2;
  table.Info[0] = MakeSample("ST-01:Lead\tOne", 100, 0, {0, 0, 0});
  table.Info[1] = MakeSample("  Bass\nTwo ", 100, 0, {0, 0, 0});
  for (double value : values) {
    SCOPED_TRACE(value);
    std::vector<Suggestion> g(2);
    g[0].PitchHz = value;
    g[0].Confidence = value;
    g[0].MidiInstr = 33;
    g[0].Transpose[0] = -12;
    g[0].Evidence = "a\tb";
    g[1].Class = SoundClass::Bass;
    char pitch[64], confidence[64];
    std::snprintf(pitch, sizeof pitch, "%.1f", value);
    std::snprintf(confidence, sizeof confidence, "%.2f", value);
    EXPECT_EQ(SuggestionTable(table, g),
              "sample\tname\tprogram\tdrum_key\tt1\tt2\tt3\tadd\tmultiply\tdivide\tclass\t"
              "pitch_hz\tconfidence\tevidence\n"
              "1\tlead\\tone\t33\t\t-12\t0\t0\t0\t1\t1\tnone\t" +
                  std::string(pitch) + "\t" + confidence + "\ta\\tb\n" +
                  "2\tbass\\ntwo\t0\t\t0\t0\t0\t0\t1\t1\tbass\t0.0\t0.00\t\n");
  }
}

// The names and the evidence as UTF-8 of the code page, each control
// character an escape; a drum in its own column.
TEST(SuggestTest, TheTableIsUtf8WithEscapesAndDrumsApart) {
  struct Case {
    const char* name;      // the sample's name as stored
    uint8_t instr;         // its instrument, a drum from 128 up
    const char* evidence;  // what the suggestion says
    const char* row;       // the row after the sample's number
  } cases[] = {
      {"caf\x82 d\x82j\x85", 5, "plain", "caf\u00e9_d\u00e9j\u00e0\t5\t\t"},
      {"\x9b\xb0\xfe\xff", 0, "", "\u00a2\u2591\u25a0\u00a0\t0\t\t"},
      {"red\x1b[31m", 164, "name 'red\x1b[0m'", "red\\x1b[31m\t\t36\t"},
      {"tab\there", 128 + 81, "a\tb\nc\rd", "tab\\there\t\t81\t"},
      {"bell\x07 del\x7f", 255, "back\\slash", "bell\\x07_del\\x7f\t\t127\t"},
      {"kick", 128, "", "kick\t\t0\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTable table;
    table.NumSamples = 1;
    table.Info[0] = MakeSample(c.name, 100, c.instr, {0, 0, 0});
    std::vector<Suggestion> g(1);
    g[0].MidiInstr = c.instr;
    g[0].Evidence = c.evidence;
    const std::string text = SuggestionTable(table, g);
    const std::string row = text.substr(text.find('\n') + 1);
    EXPECT_EQ(row.substr(0, 2 + std::string(c.row).size()), std::string("1\t") + c.row) << row;
    // The evidence, last in the row, with its escapes.
    std::string evidence;
    for (const char* e = c.evidence; *e; ++e)
      evidence += *e == '\t' ? "\\t" : *e == '\n' ? "\\n" : *e == '\r' ? "\\r" : *e == '\x1b' ? "\\x1b"
                  : *e == '\\' ? "\\\\" : std::string(1, *e);
    EXPECT_EQ(row.substr(row.rfind('\t') + 1), evidence + "\n");
  }
  // The module's file name above its table: UTF-8 kept, a C1 control, a
  // byte of no character and the controls as escapes.
  EXPECT_EQ(TableHeading("mods/\u00e9t\u00e9.mod"), "# mods/\u00e9t\u00e9.mod\n");
  EXPECT_EQ(TableHeading("a\nb\tc\x1b]0;x\x07.mod"), "# a\\nb\\tc\\x1b]0;x\\x07.mod\n");
  EXPECT_EQ(TableHeading("\xe9t\xc2\x9b" "2J\\x"), "# \\xe9t\\xc2\\x9b2J\\\\x\n");
}

}  // namespace
