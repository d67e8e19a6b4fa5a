// The conversion and the suggestions walk a song by one walk (SongWalk,
// the program's own order): on a song of F00, a pattern delay, a pattern
// loop, a break into the middle of the next pattern and a jump, the notes
// the conversion writes last as many rows as the suggestions' song usage
// counts them.
#include <gtest/gtest.h>

#include <algorithm>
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
  a.At(0, 6, Note(428, 1)).At(0, 0, Fx(0xF, 0x00));  // F00: no row lasts longer
  a.At(4, 6, Note(381, 1)).At(4, 2, Fx(0xE, 0xE5));   // the row lasts six
  a.At(5, 3, Fx(0xE, 0x60)).At(7, 3, Fx(0xE, 0x63));  // a loop, played once
  a.At(6, 6, Note(339, 1));
  a.At(9, 7, Fx(0xD, 0x12));  // the next position from its row 12
  a.At(10, 6, Note(320, 1));  // never played
  b.At(5, 6, Note(320, 1));   // left out by the break
  b.At(12, 6, Note(285, 1));
  b.At(20, 5, Fx(0xB, 0x00));  // the next position from its first row
  c.At(0, 6, Note(254, 1));
  layout.patterns = {a, b, c};
  layout.songLength = 3;
  layout.orders = {0, 1, 2};
  return layout;
}

// The ticks each note of `track` lasts, in the order the notes start.
std::vector<uint32_t> NoteTicks(const miditext::Track& track) {
  std::vector<uint32_t> out;
  uint32_t on = 0;
  for (const miditext::Event& e : track.events) {
    const int kind = e.status & 0xF0;
    if (e.status == 0xFF) continue;
    if (kind == 0x90 && e.data[1] != 0) on = e.tick;
    if (kind == 0x80) out.push_back(e.tick - on);
  }
  return out;
}

TEST(SongWalk, TheConversionAndTheSuggestionsWalkTheSameRows) {
  fixture::ScratchDir dir;
  const fixture::ModuleSpec layout = WalkedSong();
  // The normal tempo type (rows of 48 ticks, F00 a speed only), and looped
  // notes sounding until their channel's next.
  auto r = convfix::Convert(layout, nullptr, 0, true);
  ASSERT_GE(r.midi.tracks.size(), 2u);
  const std::vector<uint32_t> ticks = NoteTicks(r.midi.tracks[1]);
  // Four rows; a row of six and one; four rows up to the break; nine from
  // row 12 to the jump; the last pattern whole.
  const std::vector<uint32_t> rows = {4, 7, 4, 9, 64};
  ASSERT_EQ(ticks.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(ticks[i], 48 * rows[i]) << i;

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
  EXPECT_EQ(looped.Notes, rows.size());
  const std::vector<std::pair<uint16_t, uint32_t>> periods = {
      {254, 1}, {285, 1}, {339, 1}, {381, 1}, {428, 1}};
  EXPECT_EQ(looped.Periods, periods);
  // The median, in rows of 0.12 s (speed 6 at 125 BPM): the note of the
  // delayed row, which a walk without pattern delays would count as one of
  // the shortest.
  EXPECT_NEAR(looped.NoteSeconds, 7 * 0.12, 1e-4);
}

}  // namespace
