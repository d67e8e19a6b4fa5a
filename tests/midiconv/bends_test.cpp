// Pitch bends and finetune: what ConvertOptions::Bends and ::Finetune make
// of sample 1's track (a one-shot of 1000 words on channel 0, or
// percussion key 38 on channel 9). The bends are shown as their distance
// from the centre; at a range of 2 semitones a semitone is 4096.
#include <gtest/gtest.h>

#include "tests/midiconv/convert_fixture.h"

namespace {

using convfix::OneSample;
using convfix::Placed;
using fixture::Fx;
using fixture::Note;
using miditext::Lines;

// The track's notes, bends and controllers after its program change.
std::string Played(const miditext::Track& t) {
  std::string out;
  for (const miditext::Event& e : t.events) {
    const std::string text = miditext::Text(e);
    if (text.rfind("on ", 0) == 0 || text.rfind("off ", 0) == 0 || text.rfind("bend ", 0) == 0 ||
        text.rfind("ctl ", 0) == 0)
      out += std::to_string(e.tick) + " " + text + "\n";
  }
  return out;
}

// The bend range controllers a bending track opens with.
std::string Range(int semitones, int chan = 0) {
  const std::string c = "0 ctl " + std::to_string(chan) + " ";
  return c + "101 0\n" + c + "100 0\n" + c + "6 " + std::to_string(semitones) + "\n" + c +
         "38 0\n" + c + "101 127\n" + c + "100 127\n";
}

struct Case {
  const char* name;
  std::vector<Placed> cells;
  std::string played;
  int8_t finetune = 0;
  bool percussion = false;
  bool bends = true;
  bool finetuneOn = true;
};

miditext::File ConvertCase(const Case& c) {
  fixture::ModuleSpec layout = OneSample({fixture::Pattern()}, 1000);
  for (const Placed& p : c.cells) layout.patterns[0].At(p.row, p.chan, p.cell);
  layout.samples[0].finetune = static_cast<uint8_t>(c.finetune & 0x0F);
  fixture::WriteFile("in.mod", fixture::BuildModule(layout));
  ConvertOptions options;
  options.TempoType = 0;  // F below 32 sets the speed alone: notes of 125 BPM
  options.Bends = c.bends;
  options.Finetune = c.finetuneOn;
  convfix::Converted done = convfix::ConvertModule(
      "in.mod", "out.mid",
      [&](SampleTable& t) {
        if (c.percussion) {
          t.Info[0].MidiInstr = 0x80 + 38;
          t.Info[0].MidiChan = 9;
        }
      },
      options);
  EXPECT_EQ(done.returned, 1);
  miditext::File midi = miditext::Parse(fixture::ReadFile("out.mid"));
  EXPECT_EQ(midi.error, "");
  return midi;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    miditext::File midi = ConvertCase(c);
    ASSERT_GE(midi.tracks.size(), 2u);
    EXPECT_EQ(Played(midi.tracks[1]), c.played);
  }
}

TEST(Bends, SlidesOfEachKind) {
  RunCases({
      // Speed 2: one slide tick a row, at its tick 24. 428 - 24 is 404,
      // note 61; 428 + 25 is 453, note 59.
      {"118 bends a semitone up, and the next note starts at the centre",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1)}, {1, 1, Fx(0x1, 0x18)}, {2, 1, Note(428, 1)}},
       Range(2) + Lines({"0 on 0 60 64", "72 bend 0 +4096", "96 off 0 60 64", "96 bend 0 +0",
                         "96 on 0 60 64", "195 off 0 60 64"})},
      {"219 bends a semitone down",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1)}, {1, 1, Fx(0x2, 0x19)}},
       Range(2) + Lines({"0 on 0 60 64", "72 bend 0 -4096", "99 off 0 60 64"})},
      {"a note with 118 starts at its own pitch and bends from there",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1, 0x1, 0x18)}},
       Range(2) + Lines({"0 on 0 60 64", "24 bend 0 +4096", "99 off 0 60 64"})},
      // Period 254 is note 69, 240 note 70.
      {"E2E bends up at the row's start",
       {{0, 0, Note(254, 1)}, {1, 0, Fx(0xE, 0x2E)}},
       Range(2) + Lines({"0 on 0 69 64", "48 bend 0 +4096", "59 off 0 69 64"})},
      {"E1E bends down at the row's start",
       {{0, 0, Note(240, 1)}, {1, 0, Fx(0xE, 0x1E)}},
       Range(2) + Lines({"0 on 0 70 64", "48 bend 0 -4096", "56 off 0 70 64"})},
      {"318 glides a semitone and strikes nothing",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1)}, {1, 1, Note(404, 1, 0x3, 0x18)}},
       Range(2) + Lines({"0 on 0 60 64", "72 bend 0 +4096", "99 off 0 60 64"})},
      // An octave at 107 a tick: 321 (4.98 semitones), then 214.
      {"a glide of an octave sets a range of 12",
       {{0, 0, Fx(0xF, 3)}, {0, 1, Note(428, 1)}, {1, 1, Note(214, 1, 0x3, 0x6B)}},
       Range(12) + Lines({"0 on 0 60 64", "64 bend 0 +3400", "80 bend 0 +8191", "99 off 0 60 64"})},
      {"518 glides as 3 does, with its volume slide",
       {{0, 0, Fx(0xF, 2)},
        {0, 1, Note(428, 1)},
        {1, 1, Note(404, 1, 0x3, 0x18)},
        {2, 1, Fx(0x5, 0x00)}},
       Range(2) + Lines({"0 on 0 60 64", "72 bend 0 +4096", "99 off 0 60 64"})},
  });
}

TEST(Bends, BeyondTheRangeAndOtherNotes) {
  RunCases({
      // 856 (note 48) to 113 (note 83), 255 a tick: 601 (6.12 semitones),
      // 346 (15.68), then 113, 35 semitones up, beyond the widest range: a
      // new note there.
      {"a glide beyond 24 semitones strikes a new note where it goes beyond",
       {{0, 0, Fx(0xF, 4)}, {0, 1, Note(856, 1)}, {1, 1, Note(113, 1, 0x3, 0xFF)}},
       Range(24) + Lines({"0 on 0 48 64", "60 bend 0 +2090", "72 bend 0 +5353", "84 off 0 48 64",
                          "84 bend 0 +0", "84 on 0 83 64", "110 off 0 83 64"})},
      // While channel 2's note sounds, channel 1's slide strikes a new
      // note where its key changes (404 at the row's tick 24), not a bend.
      {"a slide while another note of the track sounds strikes notes",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1)}, {0, 2, Note(856, 1)}, {1, 1, Fx(0x1, 0x18)}},
       Range(2) + Lines({"0 on 0 60 64", "0 on 0 48 64", "72 off 0 60 64", "72 on 0 61 64",
                         "166 off 0 61 64", "199 off 0 48 64"})},
  });
}

TEST(Bends, VibratoArpeggioAndDrums) {
  RunCases({
      // Speed 6, x = 8: the wave's places 0, 32, 64, 96 and 128 a tick,
      // depth 15: offsets 0, +21, +29, +21 and 0 periods (449 is 0.83
      // semitones lower), then back to the note at the row's last tick.
      {"48F swings the pitch below the note and comes back",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x4, 0x8F)}},
       Range(2) + Lines({"0 on 0 60 64", "64 bend 0 -3397", "72 bend 0 -4649", "80 bend 0 -3397",
                         "88 bend 0 +0", "99 off 0 60 64"})},
      {"600 goes on with the vibrato's memories",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x4, 0x8F)}, {2, 0, Fx(0x6, 0x00)}},
       Range(2) + Lines({"0 on 0 60 64", "64 bend 0 -3397", "72 bend 0 -4649", "80 bend 0 -3397",
                         "88 bend 0 +0", "99 off 0 60 64"})},
      {"an arpeggio stays notes",
       {{0, 0, Note(428, 1, 0x0, 0x47)}},
       Range(2) + Lines({"0 on 0 60 64", "16 off 0 60 64", "16 on 0 64 64", "32 off 0 64 64",
                         "32 on 0 67 64", "47 off 0 67 64", "47 on 0 60 64", "146 off 0 60 64"})},
      {"a drum neither bends nor opens with a range",
       {{0, 0, Note(428, 1)}, {1, 0, Fx(0x1, 0x18)}, {2, 0, Fx(0x4, 0x8F)}},
       Lines({"0 on 9 38 64", "99 off 9 38 64"}),
       0,
       true},
      {"without Bends a slide strikes a new note",
       {{0, 0, Fx(0xF, 2)}, {0, 1, Note(428, 1)}, {1, 1, Fx(0x1, 0x18)}},
       Lines({"0 on 0 60 64", "48 off 0 60 64", "48 on 0 61 64", "142 off 0 61 64"}),
       0,
       false,
       false},
  });
}

// Finetune -8 to +7: 1/8 semitone a step added to the note before its key
// is rounded; with Bends the rest is the note's bend (512 an eighth), set
// before its note-on, and without Finetune the key stays the period's.
TEST(Bends, FinetuneInTheKeyAndTheBend) {
  const struct {
    int8_t finetune;
    int key, bend;
  } cases[] = {{-8, 59, 0},    {-7, 59, 512},   {-6, 59, 1024},  {-5, 59, 1536},
               {-4, 59, 2048}, {-3, 60, -1536}, {-2, 60, -1024}, {-1, 60, -512},
               {0, 60, 0},     {1, 60, 512},    {2, 60, 1024},   {3, 60, 1536},
               {4, 61, -2048}, {5, 61, -1536},  {6, 61, -1024},  {7, 61, -512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.finetune));
    fixture::ScratchDir dir;
    const std::string key = std::to_string(c.key);
    const std::string bend = c.bend == 0 ? ""
                                         : "0 bend 0 " + std::string(c.bend > 0 ? "+" : "") +
                                               std::to_string(c.bend) + "\n";
    Case bends{"", {{0, 0, Note(428, 1)}}, "", c.finetune};
    miditext::File midi = ConvertCase(bends);
    EXPECT_EQ(Played(midi.tracks[1]),
              Range(2) + bend + "0 on 0 " + key + " 64\n99 off 0 " + key + " 64\n");
    Case keysOnly = bends;
    keysOnly.bends = false;
    midi = ConvertCase(keysOnly);
    EXPECT_EQ(Played(midi.tracks[1]), "0 on 0 " + key + " 64\n99 off 0 " + key + " 64\n");
    Case plain = keysOnly;
    plain.finetuneOn = false;
    midi = ConvertCase(plain);
    EXPECT_EQ(Played(midi.tracks[1]), "0 on 0 60 64\n99 off 0 60 64\n");
  }
}

}  // namespace
