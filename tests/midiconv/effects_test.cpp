// Pitch and volume effects as the notes of sample 1's track show them.
// Speed 6 unless a case sets another; sample 1 is a one-shot of 1000 words
// (note 60 lasts 99 ticks) on channel 0, or percussion key 38 on channel 9.
#include <gtest/gtest.h>

#include "tests/midiconv/convert_fixture.h"

namespace {

using convfix::Convert;
using convfix::OneSample;
using convfix::Placed;
using fixture::Fx;
using fixture::Note;
using miditext::Lines;
using miditext::Notes;

// One table row. The cells go into an otherwise empty pattern, and the notes are the complete on
// and off lines expected in sample 1's track, an empty string meaning none. The last two fields
// have defaults, so most rows leave them out. They are filled by position, though, so a percussion
// row has to write the volume 64 before its true.
struct Case {
  const char* name;
  std::vector<Placed> cells;
  std::string notes;
  uint8_t volume = 64;
  bool percussion = false;
};

// Converts each case as a module of its own and compares the track text as a whole, so an extra
// strike or a changed order fails as surely as a missing note. The function must return void,
// because ASSERT_GE leaves it with a plain return. A failed assertion therefore also skips the
// cases that follow.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Convert uses the same names, in.mod and out.mid, for each case, so each one gets a folder of
    // its own.
    fixture::ScratchDir dir;
    // One position of 64 rows. At 48 MIDI ticks a row, row n starts at tick 48n and the song ends
    // at 3072, which is how the expected ticks below are reckoned.
    fixture::ModuleSpec layout = OneSample({fixture::Pattern()}, 1000, c.volume);
    for (const Placed& p : c.cells) layout.patterns[0].At(p.row, p.chan, p.cell);
    auto r = Convert(layout, [&](SampleTable& t) {
      // Values from 0x80 up mean a percussion key, here 0x80 + 38 for key 38. The channel has to
      // be set along with it, as the expected lines name channel 9. Other cases keep the settings
      // the table already has and expect channel 0.
      if (c.percussion) {
        t.Info[0].MidiInstr = 0x80 + 38;
        t.Info[0].MidiChan = 9;
      }
    });
    // Track 0 carries the tempo, so sample 1 is track 1. Without this check a broken file would
    // make the next line index past the end.
    ASSERT_GE(r.midi.tracks.size(), 2u);
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.notes);
  }
}

// The arpeggio splits the 48 ticks of a row: steps at 16 and 32, then the base again at 47, one
// tick before the next row. That last strike rings for its full length, so it ends at 47 + 99 =
// 146, or at 95 + 99 = 194 when the effect stands in row 1. Where a strike replaces a sounding
// note, the old off comes first, on the same tick.
TEST(Effects, ArpeggioAndSlides) {
  // A note's length goes with the pitch that is struck, not the one written in the cell: 99 ticks
  // for note 60, 105 for note 59 (48 to 153), 26 for note 83 and 24 for note 84. A change to the
  // slide arithmetic therefore moves the off ticks as well as the keys.
  RunCases({
      {"047 strikes the base, +4, +7 and the base again",
       {{0, 0, Note(428, 1, 0x0, 0x47)}},
       Lines({"0 on 0 60 64", "16 off 0 60 64", "16 on 0 64 64", "32 off 0 64 64", "32 on 0 67 64",
              "47 off 0 67 64", "47 on 0 60 64", "146 off 0 60 64"})},
      {"047 without a note works on the sounding one",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x0, 0x47)}},
       Lines({"0 on 0 60 64", "64 off 0 60 64", "64 on 0 64 64", "80 off 0 64 64", "80 on 0 67 64",
              "95 off 0 67 64", "95 on 0 60 64", "194 off 0 60 64"})},
      {"040 leaves out the second step",
       {{0, 0, Note(428, 1, 0x0, 0x40)}},
       Lines({"0 on 0 60 64", "16 off 0 60 64", "16 on 0 64 64", "47 off 0 64 64", "47 on 0 60 64",
              "146 off 0 60 64"})},
      {"047 with nothing sounding does nothing", {{0, 0, Fx(0x0, 0x47)}}, ""},
      {"10A on period 120 stops at 113",
       {{0, 0, Note(120, 1, 0x1, 0x0A)}},
       Lines({"0 on 0 83 64", "26 off 0 83 64"})},
      {"2xx on a sounding note strikes it again lower",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x2, 0x10)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 59 64", "153 off 0 59 64"})},
      {"1xx with nothing sounding does nothing", {{0, 0, Fx(0x1, 0x10)}}, ""},
      {"E13 on a sounding note strikes it again at period 431",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xE, 0x13)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 60 64", "147 off 0 60 64"})},
      {"E2y is not limited to the table",
       {{0, 0, Note(120, 1, 0xE, 0x2F)}},
       Lines({"0 on 0 84 64", "24 off 0 84 64"})},
  });
}

// At speed 6 a glide moves five steps a row and is written as one strike at the row's start, at
// the pitch the row arrives at. A parameter of 00 repeats the last step, which is why 300 goes on
// by 25. Step 0x40 would move 5 x 64 = 320, but the target 404 is just 24 away, so the glide stops
// there.
TEST(Effects, TonePortamento) {
  // In the negative memory case the note of row 1 has already ended by itself at 142, yet row 3
  // still glides on from its period and strikes at 144. The step memory is shared between
  // channels, or the slide in channel 1 could not change it. The last case is the counterpart of
  // the 3xx one above: 5xy ends the sounding note at 48 and strikes nothing in its place.
  RunCases({
      // 428 - 5 x 5 = 403 (note 61), then 378 (note 62).
      {"305 glides from 428 toward 214",
       {{0, 0, Note(428, 1)}, {1, 0, Note(214, 1, 0x3, 0x05)}, {2, 0, Fx(0x3, 0x00)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 61 64", "96 off 0 61 64", "96 on 0 62 64",
              "185 off 0 62 64"})},
      {"3xx never passes its target",
       {{0, 0, Note(428, 1)}, {1, 0, Note(404, 1, 0x3, 0x40)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 61 64", "142 off 0 61 64"})},
      {"3xx on the sounding period strikes it again",
       {{0, 0, Note(428, 1)}, {1, 0, Note(428, 1, 0x3, 0x05)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 60 64", "147 off 0 60 64"})},
      // The slide in channel 1 (no note of ours) leaves PortaStep at -4:
      // 403 - 5 x (-4) = 423, away from the target (note 60). Volume 64 - 5.
      {"5xy after 1xx moves by the negative memory",
       {{0, 0, Note(428, 1)},
        {1, 0, Note(214, 1, 0x3, 0x05)},
        {2, 1, Fx(0x1, 0x04)},
        {3, 0, Fx(0x5, 0x01)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 61 64", "142 off 0 61 64",
              "144 on 0 60 59", "243 off 0 60 59"})},
      {"5xy on the sounding period drops the note",
       {{0, 0, Note(428, 1)}, {1, 0, Note(428, 1, 0x5, 0x00)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64"})},
  });
}

// Slides A and 6 count five times in a row at speed 6, the fine slides EA and EB once: 64 + 5 x 2
// = 74, but 64 + 4 = 68. Velocities may thus rise above 64, while 64 - 5 x 15 = -11 is held at 0.
// Such a silent strike still appears as an on line with its own off.
TEST(Effects, Volume) {
  // Mind the number bases: the A04 case sets its volume with a decimal 40, so velocity 40 is
  // expected, while C40 in the case names is hexadecimal and gives 64. The C40 cases start from a
  // sample volume of 30, so that 64 can come from the effect alone and 30 shows that nothing was
  // written.
  RunCases({
      {"A20 with a note: 64 + 5 x 2",
       {{0, 0, Note(428, 1, 0xA, 0x20)}},
       Lines({"0 on 0 60 74", "99 off 0 60 74"})},
      {"A04 on a sounding note without a note writes nothing",
       {{0, 0, Note(428, 1, 0xC, 40)}, {1, 0, Fx(0xA, 0x04)}},
       Lines({"0 on 0 60 40", "99 off 0 60 40"})},
      {"A0F limits at 0",
       {{0, 0, Note(428, 1, 0xA, 0x0F)}},
       Lines({"0 on 0 60 0", "99 off 0 60 0"})},
      {"6xy slides like A",
       {{0, 0, Note(428, 1, 0x6, 0x01)}},
       Lines({"0 on 0 60 59", "99 off 0 60 59"})},
      {"C40 with a note",
       {{0, 0, Note(428, 1, 0xC, 0x40)}},
       Lines({"0 on 0 60 64", "99 off 0 60 64"}),
       30},
      {"C40 without a note writes nothing",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xC, 0x40)}},
       Lines({"0 on 0 60 30", "99 off 0 60 30"}),
       30},
      {"EB4 lowers the row-start volume",
       {{0, 0, Note(428, 1, 0xE, 0xB4)}},
       Lines({"0 on 0 60 60", "99 off 0 60 60"})},
      {"EA4 raises it",
       {{0, 0, Note(428, 1, 0xE, 0xA4)}},
       Lines({"0 on 0 60 68", "99 off 0 60 68"})},
      {"9xx strikes a sounding note again",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x9, 0x10)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 60 64", "147 off 0 60 64"})},
      {"9xx with a new note plays it once",
       {{0, 0, Note(428, 1, 0x9, 0x10)}},
       Lines({"0 on 0 60 64", "99 off 0 60 64"})},
  });
}

// A module tick at speed 6 is 48 / 6 = 8 MIDI ticks, so E93 strikes again at 3 x 8 = 24 and EC7
// would fall at 56, beyond the row. A cut or retrigger past the row leaves the note alone, but a
// delay past it loses the note, as ED9 shows.
TEST(Effects, RetriggerCutAndDelay) {
  // Speed 3 makes a module tick 16 MIDI ticks, since the row keeps its 48; E92 then fits one
  // repeat, at 32. The speed must stand in a lower channel because the cells of a row take effect
  // in channel order.
  RunCases({
      {"E93 at speed 6: ticks 0 and 24",
       {{0, 0, Note(428, 1, 0xE, 0x93)}},
       Lines({"0 on 0 60 64", "24 off 0 60 64", "24 on 0 60 64", "123 off 0 60 64"})},
      {"E92 at speed 6: ticks 0, 16 and 32",
       {{0, 0, Note(428, 1, 0xE, 0x92)}},
       Lines({"0 on 0 60 64", "16 off 0 60 64", "16 on 0 60 64", "32 off 0 60 64", "32 on 0 60 64",
              "131 off 0 60 64"})},
      {"E91 at speed 6: every 8 ticks",
       {{0, 0, Note(428, 1, 0xE, 0x91)}},
       Lines({"0 on 0 60 64", "8 off 0 60 64", "8 on 0 60 64", "16 off 0 60 64", "16 on 0 60 64",
              "24 off 0 60 64", "24 on 0 60 64", "32 off 0 60 64", "32 on 0 60 64",
              "40 off 0 60 64", "40 on 0 60 64", "139 off 0 60 64"})},
      // F03 (tempo type 1) also makes 250 bpm, so the note lasts 199 ticks.
      {"E92 at speed 3 (set in a lower channel of the row): ticks 0 and 32",
       {{0, 0, Fx(0xF, 0x03)}, {0, 1, Note(428, 1, 0xE, 0x92)}},
       Lines({"0 on 0 60 64", "32 off 0 60 64", "32 on 0 60 64", "231 off 0 60 64"})},
      {"E97 at speed 6 retriggers nothing",
       {{0, 0, Note(428, 1, 0xE, 0x97)}},
       Lines({"0 on 0 60 64", "99 off 0 60 64"})},
      {"E92 without a note retriggers the sounding one",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xE, 0x92)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 60 64", "64 off 0 60 64", "64 on 0 60 64",
              "80 off 0 60 64", "80 on 0 60 64", "179 off 0 60 64"})},
      {"EC3 at speed 6 strikes again at tick 24 with volume 0",
       {{0, 0, Note(428, 1, 0xE, 0xC3)}},
       Lines({"0 on 0 60 64", "24 off 0 60 64", "24 on 0 60 0", "123 off 0 60 0"})},
      {"EC7 at speed 6 lies past the row",
       {{0, 0, Note(428, 1, 0xE, 0xC7)}},
       Lines({"0 on 0 60 64", "99 off 0 60 64"})},
      {"ED3 at speed 6 delays the note to tick 24",
       {{0, 0, Note(428, 1, 0xE, 0xD3)}},
       Lines({"24 on 0 60 64", "123 off 0 60 64"})},
      {"ED9 at speed 6 drops the note", {{0, 0, Note(428, 1, 0xE, 0xD9)}}, ""},
  });
}

// Percussion has a fixed key, so pitch effects must leave the lines untouched, while effects on
// time and volume work as for other notes. The written period still sets the length: period 214
// struck at 48 ends at 48 + 49 = 97, though the key stays 38.
TEST(Effects, Percussion) {
  const char* first = "0 on 9 38 64";
  const char* firstOff = "99 off 9 38 64";
  // The off line when row 1 ends the first note early, either by a new strike or by 5xy, which
  // drops its own note. An ignored effect shows firstOff instead, the natural end at 99.
  const char* cut = "48 off 9 38 64";
  RunCases({
      {"0xy ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x0, 0x47)}},
       Lines({first, firstOff}),
       64,
       true},
      {"1xx ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x1, 0x10)}},
       Lines({first, firstOff}),
       64,
       true},
      {"2xx ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x2, 0x10)}},
       Lines({first, firstOff}),
       64,
       true},
      {"E1y ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xE, 0x13)}},
       Lines({first, firstOff}),
       64,
       true},
      {"E2y ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xE, 0x23)}},
       Lines({first, firstOff}),
       64,
       true},
      // No glide: the new note is struck as it is (period 214 lasts 49 ticks).
      {"3xx ignored",
       {{0, 0, Note(428, 1)}, {1, 0, Note(214, 1, 0x3, 0x05)}},
       Lines({first, cut, "48 on 9 38 64", "97 off 9 38 64"}),
       64,
       true},
      {"5xy drops the note",
       {{0, 0, Note(428, 1)}, {1, 0, Note(214, 1, 0x5, 0x00)}},
       Lines({first, cut}),
       64,
       true},
      {"9xx strikes again",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x9, 0x00)}},
       Lines({first, cut, "48 on 9 38 64", "147 off 9 38 64"}),
       64,
       true},
      {"ECy cuts",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xE, 0xC3)}},
       Lines({first, "72 off 9 38 64", "72 on 9 38 0", "171 off 9 38 0"}),
       64,
       true},
      {"EDy delays",
       {{0, 0, Note(428, 1, 0xE, 0xD3)}},
       Lines({"24 on 9 38 64", "123 off 9 38 64"}),
       64,
       true},
      {"E9y retriggers",
       {{0, 0, Note(428, 1, 0xE, 0x93)}},
       Lines({first, "24 off 9 38 64", "24 on 9 38 64", "123 off 9 38 64"}),
       64,
       true},
      {"volumes act",
       {{0, 0, Note(428, 1, 0xA, 0x20)},
        {1, 0, Note(428, 1, 0xE, 0xB4)},
        {2, 0, Note(428, 1, 0xC, 0x10)}},
       Lines({"0 on 9 38 74", "48 off 9 38 74", "48 on 9 38 60", "96 off 9 38 60", "96 on 9 38 16",
              "195 off 9 38 16"}),
       64,
       true},
  });
}

// Following the volume (the guessed conversion): sample 1 is looped here,
// so that its notes sound until something ends them, on program 80 (which
// sustains), 0 (a piano, which dies away) or percussion key 38.
TEST(Effects, FollowedVolume) {
  // This table names the instrument instead of a percussion flag, because the instrument decides
  // whether a change of volume strikes the note again. It has no defaults, so each row gives all
  // four fields.
  struct Followed {
    const char* name;
    std::vector<Placed> cells;
    std::string notes;
    int instrument;  // a program, or 128 + a percussion key
  };
  const Followed cases[] = {
      // 64 - 20 = 44 is 3.3 dB lower: struck again; 39 is 1 dB below 44,
      // 29 then 3.6 dB: struck again; C00 ends the note.
      {"a sustained note falls in steps of 3 dB and ends at volume 0",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0xA, 0x04)}, {2, 0, Fx(0xA, 0x01)}, {3, 0, Fx(0xA, 0x02)},
        {4, 0, Fx(0xC, 0x00)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 60 44", "144 off 0 60 44",
              "144 on 0 60 29", "192 off 0 60 29"}),
       80},
      // Down to 12 and back to 32 unheard; 52 is 4.2 dB above the strike's
      // 32; EB and A reach 0 together.
      {"a piano's fall is left to the piano, its rise strikes again",
       {{0, 0, Note(428, 1, 0xC, 32)}, {1, 0, Fx(0xA, 0x04)}, {2, 0, Fx(0xA, 0x40)},
        {3, 0, Fx(0xA, 0x40)}, {4, 0, Fx(0xE, 0xBF)}, {5, 0, Fx(0xA, 0x0F)}},
       Lines({"0 on 0 60 32", "144 off 0 60 32", "144 on 0 60 52", "240 off 0 60 52"}),
       0},
      {"a drum is never struck again, but volume 0 ends it",
       {{0, 0, Note(428, 1, 0xC, 20)}, {1, 0, Fx(0xC, 0x40)}, {2, 0, Fx(0x6, 0x0F)}},
       Lines({"0 on 9 38 20", "96 off 9 38 20"}),
       128 + 38},
      // A0F (and 60F) from 64 at speed 6 reach 0 at the row's fifth module
      // tick, row tick 40.
      {"a note struck with a slide to 0 sounds at its volume until the slide ends it",
       {{0, 0, Note(428, 1, 0xA, 0x0F)}, {1, 1, Note(428, 1, 0x6, 0x0F)}},
       Lines({"0 on 0 60 64", "40 off 0 60 64", "48 on 0 60 64", "88 off 0 60 64"}),
       80},
      {"a slide that stays above 0 strikes at the volume it reaches",
       {{0, 0, Note(428, 1, 0xA, 0x0C)}},
       Lines({"0 on 0 60 4", "3072 off 0 60 4"}),
       80},
      {"a change without a sounding note does nothing",
       {{0, 0, Fx(0xC, 0x40)}, {1, 1, Note(428, 1)}, {2, 0, Fx(0xA, 0x0F)}},
       Lines({"48 on 0 60 64", "3072 off 0 60 64"}),
       80},
  };
  for (const Followed& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    fixture::ModuleSpec layout = OneSample({fixture::Pattern()}, 1000);
    // The loop keeps a note sounding until something ends it; if nothing does, its off falls at
    // the song's end, 64 x 48 = 3072. With a one-shot the natural end at 99 would hide most of the
    // later volume changes.
    layout.samples[0].repeatLength = 1000;
    for (const Placed& p : c.cells) layout.patterns[0].At(p.row, p.chan, p.cell);
    auto r = Convert(
        layout,
        [&](SampleTable& t) {
          t.Info[0].MidiInstr = static_cast<uint8_t>(c.instrument);
          // An instrument of 128 or more is a percussion key and needs channel 9; programs stay on
          // channel 0.
          t.Info[0].MidiChan = c.instrument >= 128 ? 9 : 0;
        },
        1, true);
    ASSERT_GE(r.midi.tracks.size(), 2u);
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.notes);
  }
}

// A looped sample's note ends after its natural length in the program's
// own conversion; following the volume, it sounds on to the song's end
// (row 64, tick 3072) as the module plays it.
TEST(Effects, LoopedNoteSoundsOnWhenTheVolumeIsFollowed) {
  // Note 83 is chosen for being short. The check below makes sure its natural end comes before the
  // song's end, as otherwise both runs could give the same off tick and the test would prove
  // nothing.
  const uint32_t natural = NoteLength(83, 0xFFFF, 125);
  ASSERT_LT(natural, 3072u);
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    fixture::ScratchDir dir;
    fixture::ModuleSpec layout = OneSample({convfix::Pat({{0, 0, Note(113, 1)}})}, 1000);
    layout.samples[0].repeatLength = 1000;
    auto r = Convert(layout, {}, 1, follow);
    ASSERT_GE(r.midi.tracks.size(), 2u);
    const std::string end = std::to_string(follow ? 3072u : natural);
    // The joined string is a temporary that lives until the end of this full statement, so the
    // pointer from c_str stays valid while Lines reads it.
    EXPECT_EQ(Notes(r.midi.tracks[1]), Lines({"0 on 0 83 64", (end + " off 0 83 64").c_str()}));
  }
}

// Following the volume, a sample number alone swaps the channel's sound to
// its sample at the pitch that sounds there, as players swap samples: on
// another MIDI channel its track strikes, on the sounding note's (the same
// program) that note sounds on. The program's own conversion has no note
// of that sample to strike again.
TEST(Effects, NumberAloneSwapsTheSampleWhenTheVolumeIsFollowed) {
  // Cells holding a sample number and zeros elsewhere: with no period there is no new note, and
  // the pitch has to come from what the channel is already playing.
  const fixture::Cell second{2, 0, 0, 0}, third{3, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<Placed> cells;
    bool follow;
    std::string first, second, third;  // the notes of samples 1 to 3
    // Sample 1 is on channel 0, so these defaults put the three samples on different channels and
    // a swap moves to another track. A case that sets one of them to 0 makes that sample share
    // sample 1's channel, where the note sounds on in track 1 instead.
    uint8_t secondChan = 1, thirdChan = 2;  // samples 2 and 3's MIDI channels
    bool doubled = false;                   // sample 1 a lead whose velocities are doubled
  } cases[] = {
      {"not followed, nothing is swapped in", {{0, 0, Note(214, 1)}, {2, 0, second}}, false,
       Lines({"0 on 0 72 64", "96 off 0 72 64"}), "", ""},
      {"followed, at the sounding pitch and the new sample's volume",
       {{0, 0, Note(214, 1)}, {2, 0, second}}, true, Lines({"0 on 0 72 64", "96 off 0 72 64"}),
       Lines({"96 on 1 72 40", "3072 off 1 72 40"}), ""},
      {"a swapped-in note is swapped on", {{0, 0, Note(214, 1)}, {2, 0, second}, {3, 0, third}},
       true, Lines({"0 on 0 72 64", "96 off 0 72 64"}), Lines({"96 on 1 72 40", "144 off 1 72 40"}),
       Lines({"144 on 2 72 64", "3072 off 2 72 64"})},
      {"after volume 0 nothing sounds to swap",
       {{0, 0, Note(214, 1)}, {1, 0, Fx(0xC, 0x00)}, {2, 0, second}}, true,
       Lines({"0 on 0 72 64", "48 off 0 72 64"}), "", ""},
      {"another channel's note is not swapped", {{0, 1, Note(214, 1)}, {2, 0, second}}, true,
       Lines({"0 on 0 72 64", "3072 off 0 72 64"}), "", ""},
      {"on the sounding note's MIDI channel that note sounds on, swapped on from there",
       {{0, 0, Note(214, 1)}, {2, 0, second}, {3, 0, third}}, true,
       Lines({"0 on 0 72 64", "144 off 0 72 64"}), "", Lines({"144 on 2 72 64", "3072 off 2 72 64"}),
       0},
      // 16 to 64 rises by 12 dB; the fall to 40 on a piano is left to it.
      {"the note sounding on takes the new sample's volume",
       {{0, 0, Note(214, 1, 0xC, 0x10)}, {2, 0, third}}, true,
       Lines({"0 on 0 72 16", "96 off 0 72 16", "96 on 0 72 64", "3072 off 0 72 64"}), "", "", 1, 0},
      // Sample 2 strikes at velocity 40 on its own: volume 20 in sample 1's
      // shift, 4 dB below its strike, which a lead's note follows.
      {"that volume is the one that sounds as loud in the note's own shift",
       {{0, 0, Note(214, 1, 0xC, 0x20)}, {2, 0, second}}, true,
       Lines({"0 on 0 72 64", "96 off 0 72 64", "96 on 0 72 40", "3072 off 0 72 40"}), "", "", 0, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    fixture::ModuleSpec layout = OneSample({fixture::Pattern()}, 1000);
    layout.samples[0].repeatLength = 1000;
    // Samples 2 and 3 are looped copies of sample 1 that differ in volume, 40 and 64. The velocity
    // of a strike thus tells which sample's volume was taken.
    for (uint8_t volume : {40, 64}) {
      fixture::SampleSpec looped = layout.samples[0];
      looped.volume = volume;
      layout.samples.push_back(looped);
    }
    for (const Placed& p : c.cells) layout.patterns[0].At(p.row, p.chan, p.cell);
    auto r = Convert(
        layout,
        [&](SampleTable& t) {
          // Doubling turns volume 0x20 = 32 into velocity 64, and sample 2's velocity 40 into
          // volume 20 for sample 1. Program 80 is needed as well: it sustains, so the fall from 32
          // to 20 strikes again, where a piano's would be left alone.
          if (c.doubled) {
            t.Info[0].MidiInstr = 80;
            t.Info[0].VolShift[1] = 2;
          }
          t.Info[1].MidiChan = c.secondChan;
          t.Info[2].MidiChan = c.thirdChan;
        },
        1, c.follow);
    ASSERT_GE(r.midi.tracks.size(), 4u);
    // All three tracks are compared, so a swap that strikes in the wrong track, or in two at once,
    // fails too. An empty string demands that the sample never sounds.
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.first);
    EXPECT_EQ(Notes(r.midi.tracks[2]), c.second);
    EXPECT_EQ(Notes(r.midi.tracks[3]), c.third);
  }
}

}  // namespace
