// Cells, the tick plan and note events: periods to notes, natural lengths,
// velocities, chords, percussion keys and which cells belong to a pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/midiconv/convert_fixture.h"

namespace {

using convfix::Convert;
using convfix::OneSample;
using convfix::Pat;
using fixture::Fx;
using fixture::Note;
using miditext::Lines;
using miditext::Notes;

// The length is factor x bpm x words, cut down to whole ticks and never rounded. The factors are
// floats, so a product that looks whole can lose a tick: 0.0032 x 100 x 10000 gives 3199, while
// 0.001197 x 100 x 10000 gives 1197.
TEST(NoteLength, SinglePrecisionFactorsTimesBpmAndLength) {
  struct Case {
    const char* name;
    uint8_t note;
    uint16_t words;
    uint16_t bpm;
    uint32_t ticks;
  } cases[] = {
      // The factor of note 60 lies just below 0.0008: 99.99999... ticks.
      {"note 60, 1000 words, 125 bpm", 60, 1000, 125, 99},
      {"lowest table note", 36, 10000, 100, 3199},
      {"note 53 keeps its own factor 0.001197", 53, 10000, 100, 1197},
      {"highest table note", 119, 65535, 125, 217},
      {"above the table continues the rule", 120, 65535, 125, 204},
      {"arpeggio top", 122, 65535, 125, 182},
      {"below the table continues the rule", 30, 1000, 125, 565},
      {"looped sample at the highest bpm", 60, 0xFFFF, 750, 39320},
      {"too short for one tick", 107, 4, 125, 0},
      {"slow tempo", 72, 500, 24, 4},
      {"no data", 60, 0, 125, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoteLength(c.note, c.words, c.bpm), c.ticks);
  }
}

// Every 8-bit note's factor, those of the length table and those that
// continue its rule: 0.0032 x 2^(-(note - 36) / 12) to four significant
// digits as a float (note 53 keeps 0.001197).
TEST(NoteLength, EveryNoteFollowsTheTableRule) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int note = 0; note < 256; ++note) {
    SCOPED_TRACE(note);
    char decimal[32];
    // One digit before the point and three after it make the four significant digits. Note 60
    // gives 0.0032 / 4, printed as 8.000e-04, and reading that text back yields the nearest float.
    std::snprintf(decimal, sizeof(decimal), "%.3e", 0.0032 * std::pow(2.0, -(note - 36) / 12.0));
    // The formula would give note 53 the factor 1.199e-03, so without this exception its lengths
    // would not match.
    const float factor = note == 53 ? 0.001197f : std::strtof(decimal, nullptr);
    // The largest length makes a small difference in a factor show as whole ticks. The expected
    // product is taken in double from the float factor; multiplying in float could round to
    // another tick.
    for (uint16_t bpm : {24, 125, 750})
      EXPECT_EQ(NoteLength(static_cast<uint8_t>(note), 0xFFFF, bpm),
                static_cast<uint32_t>(double(factor) * bpm * 0xFFFF));
  }
}

TEST(RestrictVol, ClampsToDataByteRange) {
  // The two arrays are paired by index and the loop takes its count from this one, so a value
  // added here needs its partner in the other.
  const int in[] = {-100000, -1, 0, 1, 64, 127, 128, 255, 100000};
  const int out[] = {0, 0, 0, 1, 64, 127, 127, 127, 127};
  for (size_t i = 0; i < sizeof(in) / sizeof(in[0]); ++i) {
    SCOPED_TRACE(in[i]);
    EXPECT_EQ(RestrictVol(in[i]), out[i]);
  }
}

// The raw bytes of track `index` behind its length field.
std::vector<uint8_t> TrackBody(const std::vector<uint8_t>& b, int index) {
  // The first track starts behind the 14 bytes of the MThd chunk: an 8-byte head and 6 bytes of
  // data.
  size_t at = 14;
  // Each hop passes the 8 bytes of a chunk head and the body length stored at its offset 4. The
  // index must name a track the file has, as the offsets are not checked against its end.
  for (int i = 0; i < index; ++i) at += 8 + midichunks::BE32(b, at + 4);
  uint32_t len = midichunks::BE32(b, at + 4);
  return std::vector<uint8_t>(b.begin() + at + 8, b.begin() + at + 8 + len);
}

TEST(Notes, SingleCellSongByteForByte) {
  fixture::ScratchDir dir;
  auto r = Convert(OneSample({Pat({{0, 0, Note(428, 1)}})}));
  // One tempo track and 31 sample tracks, although only one sample has data.
  ASSERT_EQ(r.midi.tracks.size(), 32u);

  std::vector<uint8_t> track1 = TrackBody(r.bytes, 1);
  // The note-off comes 0x63 = 99 ticks after the note-on, the length of 1000 words at note 60 and
  // 125 bpm. The end follows 0x97 0x1D = 23 x 128 + 29 = 2973 ticks later, at 3072, which is 64
  // rows of 48 ticks.
  const std::vector<uint8_t> expected1 = {
      0x00, 0xFF, 0x03, 0x04, 'l',  'e',  'a',  'd',  0x00, 0xC0, 0x00,  // opening
      0x00, 0x90, 0x3C, 0x40, 0x63, 0x80, 0x3C, 0x40, 0x97, 0x1D, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(track1, expected1);

  std::vector<uint8_t> track0 = TrackBody(r.bytes, 0);
  // 64 bytes of fixed opening, 4 of song name, then 7 for the tempo event and 5 for the end of
  // track with its two-byte delta.
  ASSERT_EQ(track0.size(), 64u + 4 + 12);
  // The song sets no tempo, so the default 0x07270E = 468750 microseconds per quarter note is
  // written. The delta 0x98 0x00 is 24 x 128 = 3072, so this track ends on the same tick as the
  // sample's.
  const std::vector<uint8_t> tail0 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x27,
                                      0x0E, 0x98, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(track0.begin() + 68, track0.end()), tail0);
  EXPECT_EQ(std::string(track0.begin() + 64, track0.begin() + 68), "test");
}

TEST(Notes, ChordsPercussionAndKeyRange) {
  struct Case {
    const char* name;
    uint16_t period;
    uint8_t midiInstr;
    // The first value shifts the note itself; the other two add chord members, counted from the
    // unshifted note. Length still follows the period, even for percussion: period 214 is note 72
    // and lasts 49 ticks whatever key is written.
    int16_t t0, t1, t2;
    std::string notes;
  } cases[] = {
      {"major chord", 428, 0, 0, 4, 7,
       Lines({"0 on 0 60 64", "0 on 0 64 64", "0 on 0 67 64", "99 off 0 60 64", "99 off 0 64 64",
              "99 off 0 67 64"})},
      {"a zero second value ends the chord", 428, 0, 0, 0, 7,
       Lines({"0 on 0 60 64", "99 off 0 60 64"})},
      {"an octave down", 428, 0, -12, 0, 0, Lines({"0 on 0 48 64", "99 off 0 48 64"})},
      {"percussion key whatever period and shift", 214, 0x80 + 38, 12, 0, 0,
       Lines({"0 on 9 38 64", "49 off 9 38 64"})},
      {"percussion chord stays on its key", 428, 0x80 + 38, 0, 4, 0,
       Lines({"0 on 9 38 64", "0 on 9 38 64", "99 off 9 38 64", "99 off 9 38 64"})},
      // Keys beyond 7 bits move by octaves: 107 + 36 -> 119, 36 - 40 -> 8,
      // 95 + 127 -> 126, 95 - 128 -> 3.
      {"key above 127", 28, 0, 36, 0, 0, Lines({"0 on 0 119 64", "6 off 0 119 64"})},
      {"key below 0", 1712, 0, -40, 0, 0, Lines({"0 on 0 8 64", "399 off 0 8 64"})},
      {"chord members fold alone", 57, 0, 0, 127, -128,
       Lines({"0 on 0 95 64", "0 on 0 126 64", "0 on 0 3 64", "13 off 0 95 64", "13 off 0 126 64",
              "13 off 0 3 64"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    auto r = Convert(OneSample({Pat({{0, 0, Note(c.period, 1)}})}), [&](SampleTable& t) {
      t.Info[0].MidiInstr = c.midiInstr;
      // Bit 7 of MidiInstr marks percussion but does not choose the channel, so the case sets
      // channel 9 itself.
      if (c.midiInstr & 0x80) t.Info[0].MidiChan = 9;
      t.Info[0].Transpose[0] = c.t0;
      t.Info[0].Transpose[1] = c.t1;
      t.Info[0].Transpose[2] = c.t2;
    });
    // Stops the case before tracks[1] is read from a file that did not parse that far.
    ASSERT_GE(r.midi.tracks.size(), 2u);
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.notes);
  }
}

TEST(Notes, VelocityFromVolumeShift) {
  struct Case {
    const char* name;
    uint8_t volume;
    // Velocity is (volume + add) x multiply / divide in whole numbers, then clamped to 0..127: 76
    // x 34 / 56 = 2584 / 56 gives 46.
    int16_t add, multiply, divide;
    fixture::Cell cell;
    int velocity;
  } cases[] = {
      {"neutral", 64, 0, 1, 1, Note(428, 1), 64},
      {"(64 + 12) x 34 / 56", 64, 12, 34, 56, Note(428, 1), 46},
      {"below zero", 5, -12, 1, 1, Note(428, 1), 0},
      {"negative product truncates toward zero", 0, -1, 127, 2, Note(428, 1), 0},
      {"above 127", 64, 0, 3, 1, Note(428, 1), 127},
      // (255 + 127) x 127 passes 16 bits; in 32 it is simply loud.
      {"set volume 255 with a large formula", 64, 127, 127, 1, Note(428, 1, 0xC, 0xFF), 127},
      {"divide 0 from a hand-edited file acts as 1", 50, 0, 1, 0, Note(428, 1), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    auto r = Convert(OneSample({Pat({{0, 0, c.cell}})}, 1000, c.volume), [&](SampleTable& t) {
      t.Info[0].VolShift[0] = c.add;
      t.Info[0].VolShift[1] = c.multiply;
      t.Info[0].VolShift[2] = c.divide;
    });
    std::string v = std::to_string(c.velocity);
    // A velocity of 0 is still written as a note-on.
    EXPECT_EQ(Notes(r.midi.tracks[1]), "0 on 0 60 " + v + "\n99 off 0 60 " + v + "\n");
  }
}

// Row n starts at tick 48 x n, so a note cut by a later cell ends on a multiple of 48, while one
// left alone ends after its own 99 ticks (period 428) or 49 (period 214). In the last case the off
// at 144 instead of 145 shows that row 3 still follows sample 2.
TEST(Notes, SampleMatching) {
  // Sample 1 (pass 1) and sample 2 share the module's channels.
  struct Case {
    const char* name;
    std::vector<convfix::Placed> cells;
    std::string notes;  // of sample 1's track
  } cases[] = {
      {"another sample's note strikes nothing and ends ours at its row",
       {{0, 0, Note(428, 1)}, {1, 0, Note(214, 2)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64"})},
      {"another sample's number alone ends ours too",
       {{0, 0, Note(428, 1)}, {1, 0, {2, 0, 0, 0}}},
       Lines({"0 on 0 60 64", "48 off 0 60 64"})},
      {"another channel is left alone",
       {{0, 0, Note(428, 1)}, {1, 1, Note(214, 2)}},
       Lines({"0 on 0 60 64", "99 off 0 60 64"})},
      {"a note without a number follows the channel's last number",
       {{0, 0, Note(428, 1)}, {1, 0, Note(214, 0)}, {2, 1, Note(214, 2)}, {3, 1, Note(428, 0)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 72 64", "97 off 0 72 64"})},
      {"our number alone strikes the last note again",
       {{0, 0, Note(214, 1)}, {2, 0, {1, 0, 0, 0}}},
       Lines({"0 on 0 72 64", "49 off 0 72 64", "96 on 0 72 64", "145 off 0 72 64"})},
      {"our number alone before any note strikes nothing", {{0, 0, {1, 0, 0, 0}}}, ""},
      {"our number alone keeps the channel's last number",
       {{0, 0, Note(214, 1)}, {1, 0, Note(428, 2)}, {2, 0, {1, 0, 0, 0}}, {3, 0, Note(428, 0)}},
       Lines({"0 on 0 72 64", "48 off 0 72 64", "96 on 0 72 64", "144 off 0 72 64"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    fixture::ModuleSpec layout = OneSample({fixture::Pattern()});
    for (const auto& placed : c.cells) layout.patterns[0].At(placed.row, placed.chan, placed.cell);
    fixture::SampleSpec second;
    second.name = "other";
    second.lengthWords = 1000;
    // Appended behind the first sample, it becomes number 2, the one the cells name.
    layout.samples.push_back(second);
    auto r = Convert(layout);
    // Track 0 is the tempo track, so track 1 is sample 1's; what sample 2 strikes lies in its own
    // track and does not show here.
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.notes);
  }
}

TEST(Notes, EveryNoteEnds) {
  fixture::ScratchDir dir;
  // 4 words at note 107 last less than a tick: the note-off comes one tick
  // later. A looped sample outlasts the song and ends with it.
  fixture::ModuleSpec layout = OneSample({Pat({{0, 0, Note(28, 1)}, {0, 1, Note(428, 2)}})}, 4);
  fixture::SampleSpec looped;
  looped.name = "pad";
  looped.lengthWords = 2000;
  // The repeat length makes the sample loop. Without it, 2000 words at note 60 would end after 199
  // ticks instead of lasting to the song's end.
  looped.repeatLength = 100;
  layout.samples.push_back(looped);
  auto r = Convert(layout, [](SampleTable& t) {
    t.Info[1].MidiChan = 1;
    // The third value stays 0, so the chord has two members, 60 and 67, and both need a note-off
    // at the end.
    t.Info[1].Transpose[1] = 7;
  });
  EXPECT_EQ(Notes(r.midi.tracks[1]), Lines({"0 on 0 107 64", "1 off 0 107 64"}));
  EXPECT_EQ(Notes(r.midi.tracks[2]),
            Lines({"0 on 1 60 64", "0 on 1 67 64", "3072 off 1 60 64", "3072 off 1 67 64"}));
  // The end of track shares the tick of the last note-offs: 64 x 48 = 3072.
  EXPECT_EQ(r.midi.tracks[2].endTick, 3072u);
}

}  // namespace
