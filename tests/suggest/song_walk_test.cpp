// The conversion and the suggestions walk a song by one walk (SongWalk):
// on a song of F00, a speed and a tempo, a pattern delay, a pattern loop,
// a break into the middle of the next pattern and a jump, the notes the
// conversion writes with player timing last as long as the suggestions'
// song usage counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "midiconv/midiconv.h"
#include "suggest/suggest.h"
#include "tests/midiconv/convert_fixture.h"

namespace {

using fixture::Fx;
using fixture::Note;
using fixture::Pattern;

// An 8-channel song whose one looped sample plays in channel 6 (so that a
// note lasts until the channel's next one) and whose other channels steer.
fixture::ModuleSpec WalkedSong() {
  fixture::ModuleSpec layout;
  layout.songName = "one walk";
  layout.tag = "8CHN";
  layout.channels = 8;
  fixture::SampleSpec s;
  s.name = "looped";
  s.lengthWords = 1000;
  s.repeatLength = 500;
  layout.samples = {s};
  Pattern a, b, c;
  a.At(0, 6, Note(428, 1)).At(0, 0, Fx(0xF, 0x00));  // F00: players ignore it
  a.At(2, 1, Fx(0xF, 0x03));                          // speed 3
  a.At(4, 6, Note(381, 1)).At(4, 2, Fx(0xE, 0xE5));   // the row lasts six
  a.At(5, 3, Fx(0xE, 0x60)).At(7, 3, Fx(0xE, 0x63));  // a loop, played once
  a.At(6, 6, Note(339, 1));
  a.At(9, 7, Fx(0xD, 0x12));  // the next position from its row 12
  a.At(10, 6, Note(320, 1));  // never played
  b.At(5, 6, Note(320, 1));   // left out by the break
  b.At(12, 6, Note(285, 1));
  b.At(20, 5, Fx(0xB, 0x00));  // the next position from its first row
  c.At(0, 6, Note(254, 1)).At(0, 4, Fx(0xF, 0x96));  // 150 BPM
  layout.patterns = {a, b, c};
  layout.songLength = 3;
  layout.orders = {0, 1, 2};
  return layout;
}

// The seconds each note of `track` lasts, from the tempo events of `tempo`
// (192 ticks a quarter note), in the order the notes start.
std::vector<double> NoteSeconds(const miditext::Track& tempo, const miditext::Track& track) {
  const auto seconds = [&tempo](uint32_t tick) {
    double at = 0;
    uint32_t from = 0, micros = 500000;
    for (const miditext::Event& e : tempo.events) {
      if (e.status != 0xFF || e.meta != 0x51 || e.tick > tick) continue;
      at += double(e.tick - from) * micros / 192e6;
      from = e.tick;
      micros = uint32_t(e.data[0]) << 16 | uint32_t(e.data[1]) << 8 | e.data[2];
    }
    return at + double(tick - from) * micros / 192e6;
  };
  std::vector<double> out;
  uint32_t on = 0;
  for (const miditext::Event& e : track.events) {
    const int kind = e.status & 0xF0;
    if (e.status == 0xFF) continue;
    if (kind == 0x90 && e.data[1] != 0) on = e.tick;
    if (kind == 0x80) out.push_back(seconds(e.tick) - seconds(on));
  }
  return out;
}

TEST(SongWalk, TheConversionAndTheSuggestionsWalkTheSameRows) {
  fixture::ScratchDir dir;
  const fixture::ModuleSpec layout = WalkedSong();
  // Player timing, and looped notes sounding until their channel's next.
  auto r = convfix::Convert(layout, nullptr, convfix::PlayerTiming, true);
  ASSERT_GE(r.midi.tracks.size(), 2u);
  const std::vector<double> lengths = NoteSeconds(r.midi.tracks[0], r.midi.tracks[1]);
  // Rows of 0.12 s (speed 6, 125 BPM), then 0.06 (speed 3), then 0.05
  // (150 BPM): two rows and two; a row of six and one; four rows up to
  // the break; nine from row 12 to the jump; the last pattern whole.
  const std::vector<double> expected = {0.36, 0.42, 0.24, 0.54, 3.2};
  ASSERT_EQ(lengths.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(lengths[i], expected[i], 1e-3) << i;

  BufFile mod;
  ASSERT_EQ(OpenIn(mod, "in.mod"), 1);
  char name[SongNameChars + 1];
  SampleTable samples;
  SongHead head;
  ASSERT_EQ(ReadModSpecs(mod, name, samples, head), 1);
  ::Song song;
  ReadSong(mod, head, song);
  const SongUsage usage = ScanSongUsage(song, samples);
  CloseIn(mod);
  const SampleUsage& looped = usage.Sample[0];
  EXPECT_EQ(looped.Notes, expected.size());
  const std::vector<std::pair<uint16_t, uint32_t>> periods = {
      {254, 1}, {285, 1}, {339, 1}, {381, 1}, {428, 1}};
  EXPECT_EQ(looped.Periods, periods);
  // The median: the note of the delayed row, which a walk without pattern
  // delays would count as the shortest.
  std::vector<double> sorted = lengths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 0.42, 1e-3);
  EXPECT_NEAR(looped.NoteSeconds, sorted[sorted.size() / 2], 1e-4);
}

}  // namespace
