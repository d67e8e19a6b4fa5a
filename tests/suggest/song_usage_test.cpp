// What the song plays of each sample: the periods and loudest volumes, how
// loud its notes sound against the volume the conversion strikes them with,
// and how long the conversion's notes last (arpeggio steps, cuts, speed and
// tempo).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "suggest/suggest.h"
#include "tests/support/mod_builder.h"
#include "tests/support/synth_samples.h"

namespace {

struct Cell {
  int row, channel;
  uint16_t period;
  uint8_t sample, command, param;
};

// One pattern of `cells`, played once; samples 1 and 2 with default
// volumes 39 and 64.
SongUsage Scan(const std::vector<Cell>& cells, int positions = 1) {
  std::vector<uint8_t> pattern(PatternBytes, 0);
  for (const Cell& c : cells) {
    uint8_t* b = &pattern[size_t(c.row) * RowBytes + 4 * size_t(c.channel)];
    b[0] = static_cast<uint8_t>((c.sample & 0xF0) | (c.period >> 8));
    b[1] = static_cast<uint8_t>(c.period & 0xFF);
    b[2] = static_cast<uint8_t>((c.sample << 4) | c.command);
    b[3] = c.param;
  }
  SampleTable samples;
  samples.NumSamples = 31;
  samples.Info[0].Volume = 39;
  samples.Info[1].Volume = 64;
  const uint8_t orders[OrderEntries] = {};
  return ScanSongUsage(pattern.data(), pattern.size(), orders, positions, samples);
}

TEST(SongUsageTest, LoudnessAgainstTheStruckVolume) {
  // A note at volume 39 whose slide (A0F at speed 3) leaves it at 9 when
  // the conversion strikes it; a note at C20; a note at volume 64 as struck.
  SongUsage u = Scan({{0, 0, 0, 0, 0xF, 3},
                      {0, 1, 428, 1, 0xA, 0x0F},
                      {4, 1, 428, 1, 0xC, 0x20},
                      {8, 2, 428, 2, 0, 0}});
  const double a = 39 * 39 * std::log(std::pow(39.0, VelocityExponent) / 9) +
                   32 * 32 * std::log(std::pow(32.0, VelocityExponent) / 32);
  EXPECT_DOUBLE_EQ(u.Sample[0].Power, 39 * 39 + 32 * 32);
  EXPECT_NEAR(u.Sample[0].PowerLogRatio, a, 1e-9);
  EXPECT_EQ(u.Sample[0].LoudestVolume, 39);
  EXPECT_DOUBLE_EQ(u.Sample[1].Power, 64 * 64);
  EXPECT_NEAR(u.Sample[1].PowerLogRatio,
              64 * 64 * std::log(std::pow(64.0, VelocityExponent) / 64), 1e-9);
  EXPECT_EQ(u.LoudestVolume, 64);
  // A note struck silent counts for nothing; one set above 127 is struck
  // as loud as 127 (and heard at 64).
  u = Scan({{0, 0, 428, 1, 0xC, 0}, {4, 0, 428, 1, 0xC, 0xA0}});
  EXPECT_EQ(u.Sample[0].Notes, 2u);
  EXPECT_DOUBLE_EQ(u.Sample[0].Power, 64 * 64);
  EXPECT_NEAR(u.Sample[0].PowerLogRatio,
              64 * 64 * std::log(std::pow(64.0, VelocityExponent) / 127), 1e-9);
}

TEST(SongUsageTest, HowLongTheNotesLast) {
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    double seconds;  // the median of sample 1's notes
  };
  const double row = 6 * 2.5 / 125;  // speed 6 at 125 BPM
  const Case cases[] = {
      {"a note every four rows", {{0, 0, 428, 1, 0, 0}, {4, 0, 428, 1, 0, 0}, {8, 0, 428, 1, 0, 0},
                                  {12, 0, 0, 2, 0, 0}}, 4 * row},
      {"the middle length when the notes come in another order",
       {{0, 0, 428, 1, 0, 0}, {2, 0, 428, 1, 0, 0}, {10, 0, 428, 1, 0, 0}, {18, 0, 428, 1, 0, 0},
        {22, 0, 428, 1, 0, 0}, {26, 0, 0, 2, 0, 0}}, 4 * row},
      {"two lengths as often each: the longer",
       {{0, 0, 428, 1, 0, 0}, {4, 0, 428, 1, 0, 0}, {8, 0, 428, 1, 0, 0}, {10, 0, 428, 1, 0, 0},
        {12, 0, 0, 2, 0, 0}}, 4 * row},
      {"the middle length when the notes come in another order",
       {{0, 0, 428, 1, 0, 0}, {2, 0, 428, 1, 0, 0}, {10, 0, 428, 1, 0, 0}, {18, 0, 428, 1, 0, 0},
        {22, 0, 428, 1, 0, 0}, {26, 0, 0, 2, 0, 0}}, 4 * row},
      {"stopped by another sample's note in the channel",
       {{0, 0, 428, 1, 0, 0}, {2, 0, 428, 2, 0, 0}}, 2 * row},
      {"the last note until the song ends", {{60, 0, 428, 1, 0, 0}}, 4 * row},
      {"arpeggio steps", {{0, 0, 428, 1, 0, 0x37}, {1, 0, 0, 0, 0, 0x37}, {2, 0, 428, 2, 0, 0}},
       row / 3},
      {"cut after three ticks", {{0, 0, 428, 1, 0xE, 0xC3}, {8, 0, 428, 2, 0, 0}}, row / 2},
      {"speed 3 at 150 BPM", {{0, 1, 0, 0, 0xF, 3}, {0, 2, 0, 0, 0xF, 150}, {0, 0, 428, 1, 0, 0},
                              {2, 0, 428, 2, 0, 0}}, 2 * 3 * 2.5 / 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(Scan(c.cells).Sample[0].NoteSeconds, c.seconds, 1e-6);
  }
  EXPECT_EQ(Scan({{0, 0, 428, 2, 0, 0}}).Sample[0].NoteSeconds, 0);

  // Far more different lengths than a song's sample usually has: a note
  // on every row, each row at a BPM of its own (32 + 3 r, but 255 for the
  // note struck in the middle, the shortest). The middle one by length is
  // the note of row 31, at 125 BPM.
  std::vector<Cell> many;
  for (int r = 0; r < PatternRows; ++r) {
    many.push_back({r, 0, 428, 1, 0, 0});
    many.push_back({r, 1, 0, 0, 0xF, static_cast<uint8_t>(r == 32 ? 255 : 32 + 3 * r)});
  }
  EXPECT_NEAR(Scan(many).Sample[0].NoteSeconds, row, 1e-6);
}

TEST(SongUsageTest, ManyPeriods) {
  // Every cell a note: 200 different periods, then 56 of them again (the
  // last of those among the periods a song strikes only after 127 others),
  // the samples taking turns.
  std::vector<Cell> cells;
  std::map<uint16_t, uint32_t> expected[2];
  for (int i = 0; i < PatternRows * ModChannels; ++i) {
    const uint16_t period = static_cast<uint16_t>(i < 200 ? 100 + i : i);
    const uint8_t sample = static_cast<uint8_t>(1 + i % 2);
    cells.push_back({i / ModChannels, i % ModChannels, period, sample, 0, 0});
    ++expected[i % 2][period];
  }
  const SongUsage u = Scan(cells);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const std::vector<std::pair<uint16_t, uint32_t>> periods(expected[s].begin(), expected[s].end());
    EXPECT_EQ(u.Sample[s].Periods, periods);
    EXPECT_EQ(u.Sample[s].Notes, 128u);
  }
}

TEST(SongUsageTest, PatternsCutShortReadAsEmpty) {
  std::vector<uint8_t> pattern(RowBytes + 6, 0);
  pattern[RowBytes + 0] = 0x01;  // row 1, channel 0: period 0x1AC, sample 1
  pattern[RowBytes + 1] = 0xAC;
  pattern[RowBytes + 2] = 0x10;
  SampleTable samples;
  samples.NumSamples = 31;
  samples.Info[0].Volume = 64;
  const uint8_t orders[OrderEntries] = {};
  SongUsage u = ScanSongUsage(pattern.data(), pattern.size(), orders, 1, samples);
  EXPECT_EQ(u.Sample[0].Notes, 1u);
  // From row 1 to the end of the pattern, whose missing rows take their time.
  EXPECT_NEAR(u.Sample[0].NoteSeconds, 63 * 6 * 2.5 / 125, 1e-6);
}

// The volume shift MeasureSong hands the suggestions as the analysis's
// proposal is the one ScanSamples gives a module without a settings file,
// so that such a sample counts as untouched: for long and short data, an
// offset, silence, and a sample the end of the file cuts short.
TEST(MeasureSongTest, ProposesTheVolumeShiftsOfScanSamples) {
  using synth::Wave;
  fixture::ScratchDir dir;
  fixture::ModuleSpec layout;
  auto sample = [](std::vector<int8_t> data) {
    fixture::SampleSpec s;
    s.name = "s";
    s.lengthWords = static_cast<uint16_t>(data.size() / 2);
    s.data = std::move(data);
    return s;
  };
  std::vector<int8_t> offset = synth::Tone(Wave::Sine, 40, 2000, 0.3);
  for (int8_t& b : offset) b = static_cast<int8_t>(b + 60);
  layout.samples = {sample(synth::Tone(Wave::Saw, 64, 8000)),
                    sample(synth::Tone(Wave::Sine, 32, 400, 0.1)), sample(offset),
                    sample(std::vector<int8_t>(1000, 0)), sample({}),
                    sample(synth::Tone(Wave::Square, 20, 6000, 0.5))};
  layout.samples.back().rawData = true;
  layout.samples.back().data.resize(1500);  // the file ends in its first 3000 bytes
  fixture::Pattern p;
  for (int i = 0; i < 6; ++i) p.At(4 * i, 0, fixture::Note(428, static_cast<uint8_t>(i + 1)));
  layout.patterns = {p};
  fixture::WriteFile("song.mod", fixture::BuildModule(layout));

  BufFile mod;
  char songName[SongNameChars + 1];
  SampleTable table;
  SongHead head;
  ASSERT_EQ(OpenIn(mod, "song.mod"), 1);
  ASSERT_EQ(ReadModSpecs(mod, songName, table, head), 1);
  SampleTable scanned = table;
  ScanSamples(mod, head, scanned);
  SoundMeter meter;
  SongSounds sounds;
  MeasureSong(mod, head, table, meter, sounds);
  for (int i = 0; i < 31; ++i) {
    SCOPED_TRACE(i + 1);
    const int16_t* proposed = sounds.Sounds[i].ProposedVolShift;
    EXPECT_EQ(std::vector<int16_t>(proposed, proposed + 3),
              std::vector<int16_t>(scanned.Info[i].VolShift, scanned.Info[i].VolShift + 3));
  }
  // Not all alike: the test says something.
  EXPECT_NE(scanned.Info[0].VolShift[1] * 100 / scanned.Info[0].VolShift[2],
            scanned.Info[1].VolShift[1] * 100 / scanned.Info[1].VolShift[2]);
}

}  // namespace
