// The conversion passes: file structure, the tempo track, the song walk
// with breaks, jumps and delays, pattern moves, empty sample slots and the
// result of a conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/midiconv/convert_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using convfix::Convert;
using convfix::OneSample;
using convfix::Pat;
using convfix::Placed;
using fixture::Fx;
using fixture::ModuleSpec;
using fixture::Note;
using fixture::Pattern;
using miditext::Lines;
using miditext::Notes;
using miditext::Only;

// What every converted file must be: a format 1 file of NumSamples + 1
// tracks at 192 ticks per quarter, every length field right, every track
// of the song ending on the same tick with its end of track (the track of
// an empty slot holds its name, its program change and an end at tick 0),
// notes only off track 0, and the module channel back at the song-length
// byte.
void ExpectWellFormed(const convfix::Result& r, int numSamples, uint8_t songLengthByte) {
  EXPECT_EQ(r.returned, 1);
  ASSERT_EQ(r.midi.error, "");
  EXPECT_EQ(r.midi.format, 1);
  EXPECT_EQ(r.midi.trackCount, numSamples + 1);
  EXPECT_EQ(r.midi.division, 192);
  ASSERT_EQ(r.midi.tracks.size(), size_t(numSamples + 1));
  for (size_t i = 0; i < r.midi.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const miditext::Track& t = r.midi.tracks[i];
    EXPECT_EQ(t.declaredLength, t.actualLength);
    EXPECT_TRUE(t.endsWithEot);
    if (i > 0 && r.samples.Info[i - 1].Length == 0) {
      EXPECT_EQ(t.events.size(), 3u);
      EXPECT_EQ(t.endTick, 0u);
    } else {
      EXPECT_EQ(t.endTick, r.midi.tracks[0].endTick);
    }
  }
  EXPECT_EQ(Notes(r.midi.tracks[0]), "");
  EXPECT_EQ(r.nextModuleByte, songLengthByte);
}

ModuleSpec Busy(int numSamples) {
  ModuleSpec layout;
  layout.songName = "busy";
  layout.numSamples = numSamples;
  for (int i = 0; i < 4; ++i) {
    fixture::SampleSpec s;
    s.name = "s" + std::to_string(i + 1);
    s.lengthWords = static_cast<uint16_t>(i == 2 ? 0 : 300 * (i + 1));
    s.repeatLength = i == 3 ? 50 : 1;
    layout.samples.push_back(s);
  }
  Pattern a = Pat({{0, 0, Note(428, 1)},
                   {0, 1, Note(214, 2, 0x0, 0x37)},
                   {1, 2, Note(320, 4)},
                   {4, 3, Fx(0xF, 0x05)},
                   {8, 0, Note(404, 1, 0xE, 0x93)},
                   {12, 1, Note(300, 2, 0x3, 0x08)},
                   {20, 2, Fx(0xE, 0xE3)},
                   {40, 3, Note(180, 4, 0xC, 0x20)},
                   {63, 0, Note(160, 1)}});
  Pattern b = Pat({{0, 0, Note(856, 1, 0xA, 0x02)},
                   {2, 1, Fx(0xF, 0x90)},
                   {6, 2, Note(113, 4, 0x1, 0x05)},
                   {30, 3, Fx(0xD, 0x10)}});
  layout.patterns = {a, b};
  layout.songLength = 4;
  layout.orders = {0, 1, 1, 0};
  return layout;
}

TEST(Convert, EveryFileIsWellFormed) {
  struct Case {
    const char* name;
    ModuleSpec layout;
    int tempoType;
  } cases[] = {
      {"15 samples", Busy(15), 1},
      {"31 samples", Busy(31), 1},
      {"31 samples, tempo type 0", Busy(31), 0},
      {"single cell", OneSample({Pat({{0, 0, Note(428, 1)}})}), 1},
      {"song length 0",
       [] {
         ModuleSpec s = OneSample({Pat({{0, 0, Note(428, 1)}})});
         s.songLength = 0;
         return s;
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    auto r = Convert(c.layout, nullptr, c.tempoType);
    ExpectWellFormed(r, c.layout.numSamples, c.layout.songLength);
    // The header's track count: 00 10 for 15 samples, 00 20 for 31.
    EXPECT_EQ(r.bytes[11], c.layout.numSamples == 15 ? 0x10 : 0x20);
  }
}

TEST(Convert, SongLengthZeroWritesOpeningsAndEnds) {
  fixture::ScratchDir dir;
  ModuleSpec layout = OneSample({Pat({{0, 0, Note(428, 1)}})});
  layout.songLength = 0;
  auto r = Convert(layout);
  ASSERT_EQ(r.midi.tracks.size(), 32u);
  EXPECT_EQ(miditext::Dump(r.midi.tracks[0]),
            Lines({"0 copyright Copyright (C) 2026 by the CORVANE project.", "0 timesig 3 2 24 8",
                   "0 keysig 0 0", "0 name test", "0 tempo 468750", "0 end"}));
  EXPECT_EQ(miditext::Dump(r.midi.tracks[1]), Lines({"0 name lead", "0 prog 0 0", "0 end"}));
}

TEST(Convert, TempoTrack) {
  struct Case {
    const char* name;
    std::vector<Placed> cells;
    int tempoType;
    std::string tempos;
    std::string notes;  // sample 1's, struck in a higher channel of the same row
  } cases[] = {
      {"no F: the default 07 27 0E", {}, 1, "0 tempo 468750\n", "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F06, type 1",
       {{0, 0, Fx(0xF, 0x06)}},
       1,
       "0 tempo 480000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F06, type 0: no event",
       {{0, 0, Fx(0xF, 0x06)}},
       0,
       "0 tempo 468750\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F7D, type 1",
       {{0, 0, Fx(0xF, 0x7D)}},
       1,
       "0 tempo 480000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F7D, type 0",
       {{0, 0, Fx(0xF, 0x7D)}},
       0,
       "0 tempo 480000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F1F, type 1: 2,480,000 us, 24 bpm",
       {{0, 0, Fx(0xF, 0x1F)}},
       1,
       "0 tempo 2480000\n",
       "0 on 0 60 64\n19 off 0 60 64\n"},
      {"F1F, type 0: speed only",
       {{0, 0, Fx(0xF, 0x1F)}},
       0,
       "0 tempo 468750\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F00 acts like F01, type 1: 750 bpm",
       {{0, 0, Fx(0xF, 0x00)}},
       1,
       "0 tempo 80000\n",
       "0 on 0 60 64\n599 off 0 60 64\n"},
      {"F00, type 0",
       {{0, 0, Fx(0xF, 0x00)}},
       0,
       "0 tempo 468750\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"F later in the song, at its row's start",
       {{2, 3, Fx(0xF, 0xFF)}},
       1,
       "96 tempo 235294\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"type 0: only the tempo values",
       {{0, 0, Fx(0xF, 0x7D)}, {4, 0, Fx(0xF, 0x03)}},
       0,
       "0 tempo 480000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      // Player timing: a row of speed x 2.5 / BPM seconds, four rows a
      // quarter note; natural lengths at 6 x BPM / speed quarters a minute.
      {"player, no F: speed 6 at 125 BPM from the start",
       {},
       convfix::PlayerTiming,
       "0 tempo 480000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"player, speed and BPM in one row: one event",
       {{0, 0, Fx(0xF, 0x03)}, {0, 2, Fx(0xF, 0x96)}},
       convfix::PlayerTiming,
       "0 tempo 200000\n",
       "0 on 0 60 64\n239 off 0 60 64\n"},
      {"player, speed then BPM",
       {{0, 0, Fx(0xF, 0x03)}, {2, 3, Fx(0xF, 0x96)}},
       convfix::PlayerTiming,
       "0 tempo 240000\n96 tempo 200000\n",
       "0 on 0 60 64\n199 off 0 60 64\n"},
      {"player, F00 is ignored, as players ignore it",
       {{0, 0, Fx(0xF, 0x00)}, {2, 2, Fx(0xF, 0x03)}, {4, 3, Fx(0xF, 0x00)}},
       convfix::PlayerTiming,
       "0 tempo 480000\n96 tempo 240000\n",
       "0 on 0 60 64\n99 off 0 60 64\n"},
      {"player, F01 and FFF: 1530 quarters a minute",
       {{0, 0, Fx(0xF, 0x01)}, {0, 3, Fx(0xF, 0xFF)}},
       convfix::PlayerTiming,
       "0 tempo 39216\n",
       "0 on 0 60 64\n1223 off 0 60 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    ModuleSpec layout = OneSample({Pat({{0, 1, Note(428, 1)}})});
    for (const Placed& p : c.cells) layout.patterns[0].At(p.row, p.chan, p.cell);
    auto r = Convert(layout, nullptr, c.tempoType);
    ExpectWellFormed(r, 31, 1);
    EXPECT_EQ(Only(r.midi.tracks[0], "tempo"), c.tempos);
    EXPECT_EQ(Notes(r.midi.tracks[1]), c.notes);
  }
}

TEST(Convert, SongWalkTiming) {
  struct Case {
    const char* name;
    std::vector<Pattern> patterns;
    std::vector<uint8_t> orders;
    uint32_t ticks;
  } cases[] = {
      {"one pattern", {Pattern()}, {0}, 64 * 48},
      {"B in row 10: rows 11 to 63 take no time",
       {Pat({{10, 1, Fx(0xB, 0x05)}}), Pattern()},
       {0, 1},
       (11 + 64) * 48},
      {"D05: the next position starts at row 5",
       {Pat({{0, 0, Fx(0xD, 0x05)}}), Pattern()},
       {0, 1},
       (1 + 59) * 48},
      {"D12: row 12", {Pat({{0, 0, Fx(0xD, 0x12)}}), Pattern()}, {0, 1}, (1 + 52) * 48},
      {"B then D05 in one row: row 5",
       {Pat({{0, 0, Fx(0xB, 0x00)}, {0, 2, Fx(0xD, 0x05)}}), Pattern()},
       {0, 1},
       (1 + 59) * 48},
      {"D05 then B in one row: B, the higher channel, wins",
       {Pat({{0, 0, Fx(0xD, 0x05)}, {0, 2, Fx(0xB, 0x00)}}), Pattern()},
       {0, 1},
       (1 + 64) * 48},
      {"EE2: the row lasts 144 ticks", {Pat({{7, 3, Fx(0xE, 0xE2)}})}, {0}, 64 * 48 + 96},
      {"a break in the last position ends the song", {Pat({{0, 0, Fx(0xD, 0x05)}})}, {0}, 48},
      {"a target beyond 64 rows skips into the following position",
       {Pat({{0, 0, Fx(0xD, 0x70)}}), Pattern(), Pattern()},
       {0, 1, 2},
       (1 + 58) * 48},
      {"a target beyond 126 rows skips 126",
       {Pat({{0, 0, Fx(0xD, 0xFF)}}), Pattern(), Pattern()},
       {0, 1, 2},
       (1 + 2) * 48},
      {"cells of skipped rows are not read",
       {Pat({{0, 0, Fx(0xD, 0x05)}}), Pat({{2, 0, Fx(0xE, 0xE4)}, {3, 1, Fx(0xD, 0x00)}})},
       {0, 1},
       (1 + 59) * 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    ModuleSpec layout = OneSample(c.patterns);
    layout.songLength = static_cast<uint8_t>(c.orders.size());
    layout.orders = c.orders;
    auto r = Convert(layout);
    ExpectWellFormed(r, 31, layout.songLength);
    EXPECT_EQ(r.midi.tracks[0].endTick, c.ticks);
  }
}

// With player timing the notes follow the rows as players play them: a
// pattern loop's notes come again each time, a jump back ends the song and
// the positions after it are never played. The timing of each walk is the
// player timing test's (tests/tools/player_timing.py).
TEST(Convert, PlayerTimingPlaysTheNotesOfLoopsAndStopsAtAJumpBack) {
  fixture::ScratchDir dir;
  // Rows 1 to 3 three times: the note at row 2 in ticks 96, 240 and 384;
  // then position 1 jumps back to position 0 at its row 1.
  ModuleSpec layout = OneSample({Pat({{1, 1, Fx(0xE, 0x60)}, {2, 0, Note(428, 1)},
                                      {3, 1, Fx(0xE, 0x62)}}),
                                 Pat({{1, 0, Fx(0xB, 0x00)}}), Pat({{0, 0, Note(214, 1)}})});
  auto r = convfix::Convert(layout, nullptr, convfix::PlayerTiming);
  EXPECT_EQ(Notes(r.midi.tracks[1]),
            Lines({"96 on 0 60 64", "195 off 0 60 64", "240 on 0 60 64", "339 off 0 60 64",
                   "384 on 0 60 64", "483 off 0 60 64"}));
  EXPECT_EQ(r.midi.tracks[0].endTick, (64 + 6 + 2) * 48u);
  // The program's own timing plays every position once, a loop once.
  r = convfix::Convert(layout);
  EXPECT_EQ(Notes(r.midi.tracks[1]),
            Lines({"96 on 0 60 64", "195 off 0 60 64", "3168 on 0 72 64", "3217 off 0 72 64"}));
}

TEST(Convert, NotesGoOnThroughSkippedRows) {
  fixture::ScratchDir dir;
  // The note struck with the break lasts 99 ticks, counted over played rows.
  auto r = Convert(OneSample({Pat({{0, 0, Note(428, 1)}, {0, 1, Fx(0xD, 0x62)}}), Pattern()}));
  EXPECT_EQ(Notes(r.midi.tracks[1]), Lines({"0 on 0 60 64", "99 off 0 60 64"}));
  EXPECT_EQ(r.midi.tracks[1].endTick, 48u + 2 * 48);
}

TEST(Convert, PatternsReachedForwardAndFromTheFirst) {
  // Pattern k (0 to 6) strikes note 41 + k at its row 0, pattern 70 note 72:
  // 16-bit distances would land on pattern 6 instead.
  std::vector<Pattern> patterns;
  const uint16_t periods[] = {1281, 1209, 1141, 1077, 1017, 961, 907};  // notes 41 to 47
  for (int k = 0; k < 71; ++k) {
    uint16_t period = k < 7 ? periods[k] : (k == 70 ? 214 : 0);
    patterns.push_back(Pat({{0, 0, Note(period, 1)}}));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> orders;
    std::vector<int> keys;
  } cases[] = {
      {"3, 5, 5: forward one pattern, then from the first again", {3, 5, 5}, {44, 46, 46}},
      {"5, 3, 4: back, then forward to the next", {5, 3, 4}, {46, 44, 45}},
      {"pattern 70, from the first and forward", {70, 2, 70, 1}, {72, 43, 72, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    ModuleSpec layout = OneSample(patterns, 100);
    layout.songLength = static_cast<uint8_t>(c.orders.size());
    layout.orders = c.orders;
    auto r = Convert(layout);
    std::string expected;
    for (size_t i = 0; i < c.keys.size(); ++i)
      expected += std::to_string(i * 3072) + " on 0 " + std::to_string(c.keys[i]) + " 64\n";
    EXPECT_EQ(Only(r.midi.tracks[1], "on"), expected);
  }
}

TEST(Convert, SongLengthAbove128PlaysTheWholeOrderTable) {
  fixture::ScratchDir dir;
  ModuleSpec layout = OneSample({Pattern()});
  layout.songLength = 200;
  auto r = Convert(layout);
  ExpectWellFormed(r, 31, 200);
  EXPECT_EQ(r.midi.tracks[0].endTick, 128u * 3072);
}

TEST(Convert, EmptySlots) {
  // Slots 1 and 3 are empty, 2 is program 33, 4 percussion, 5 program 48;
  // channels as the allocation gives them: slot 1 none, slot 3 joins 2's.
  fixture::ScratchDir dir;
  ModuleSpec layout = OneSample({Pat({{0, 0, Note(428, 2)}, {0, 1, Note(428, 4)}})});
  layout.samples.clear();
  for (int i = 0; i < 5; ++i) {
    fixture::SampleSpec s;
    s.name = "slot" + std::to_string(i + 1);
    s.lengthWords = (i == 0 || i == 2) ? 0 : 1000;
    layout.samples.push_back(s);
  }
  auto r = Convert(layout, [](SampleTable& t) {
    t.Info[0].MidiChan = 255;
    t.Info[1].MidiInstr = 33;
    t.Info[1].MidiChan = 0;
    t.Info[2].MidiChan = 0;
    t.Info[3].MidiInstr = 0x80 + 36;
    t.Info[3].MidiChan = 9;
    t.Info[4].MidiInstr = 48;
    t.Info[4].MidiChan = 1;
    for (int i = 5; i < 31; ++i) t.Info[i].MidiChan = 0;  // joined as well
  });
  ExpectWellFormed(r, 31, 1);
  // An empty slot holds its name, a program change and the end, and its
  // program change repeats that of its channel's instrument, so that it does
  // not replace it; one without a channel takes the first sample in use.
  EXPECT_EQ(miditext::Dump(r.midi.tracks[1]), Lines({"0 name slot1", "0 prog 0 33", "0 end"}));
  EXPECT_EQ(miditext::Dump(r.midi.tracks[3]), Lines({"0 name slot3", "0 prog 0 33", "0 end"}));
  EXPECT_EQ(miditext::Dump(r.midi.tracks[31]), Lines({"0 name ", "0 prog 0 33", "0 end"}));
  EXPECT_EQ(Only(r.midi.tracks[2], "prog"), "0 prog 0 33\n");
  EXPECT_EQ(Only(r.midi.tracks[4], "prog"), "0 prog 9 126\n");
  EXPECT_EQ(Only(r.midi.tracks[5], "prog"), "0 prog 1 48\n");
  EXPECT_EQ(Notes(r.midi.tracks[4]), Lines({"0 on 9 36 64", "99 off 9 36 64"}));
}

TEST(Convert, RepeatedConversionGivesTheSameFile) {
  fixture::ScratchDir dir;
  ModuleSpec layout = Busy(31);
  fixture::WriteFile("in.mod", fixture::BuildModule(layout));
  BufFile mod;
  convfix::Converted c;
  ASSERT_EQ(convfix::OpenModule(mod, "in.mod", c.songName, c.samples, c.head), 1);
  convfix::DefaultChannels(c.samples);
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    convfix::ConvertOpened(mod, "out.mid", c);
    ASSERT_EQ(c.midiOpened, 1);
    EXPECT_EQ(c.returned, 1);
    std::vector<uint8_t> bytes = fixture::ReadFile("out.mid");
    if (run == 0)
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
  EXPECT_EQ(InByte(mod), layout.songLength);
}

// The threads of this process, as /proc/self/task lists them.
size_t Threads() {
  std::error_code ec;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return count;
}

// What the conversion's callback saw: each pass as it began, and the threads
// the process had then.
struct PassesSeen {
  std::vector<std::string> passes;
  std::vector<size_t> threads;
  static void Record(void* context, int pass, int passes) {
    PassesSeen& seen = *static_cast<PassesSeen*>(context);
    seen.passes.push_back(std::to_string(pass) + "/" + std::to_string(passes));
    seen.threads.push_back(Threads());
  }
};

// A conversion runs in the calling thread, also for a long song with every
// sample in use, and tells its caller of every pass, empty slots included.
TEST(Convert, StartsNoThreadAndReportsEveryPass) {
  std::error_code ec;
  if (!std::filesystem::is_directory("/proc/self/task", ec)) GTEST_SKIP() << "no /proc/self/task";
  fixture::ScratchDir dir;
  ModuleSpec layout = Busy(31);
  layout.songLength = 128;
  layout.orders.clear();
  for (int i = 0; i < 128; ++i) layout.orders.push_back(static_cast<uint8_t>(i % 2));
  fixture::WriteFile("in.mod", fixture::BuildModule(layout));
  const size_t before = Threads();
  ASSERT_GE(before, 1u);
  PassesSeen seen;
  convfix::Converted c = convfix::ConvertModule(
      "in.mod", "out.mid", nullptr, {},
      [&seen](BufFile& mod, BufFile& mid, const char* songName, const SampleTable& samples,
              const SongHead& head, const ConvertOptions& options) {
        return ConvertMOD(mod, mid, songName, samples, head, options, &PassesSeen::Record, &seen);
      });
  EXPECT_EQ(c.returned, 1);
  std::vector<std::string> expected;
  for (int pass = 0; pass <= 31; ++pass) expected.push_back(std::to_string(pass) + "/32");
  EXPECT_EQ(seen.passes, expected);
  EXPECT_EQ(seen.threads, std::vector<size_t>(32, before));
  EXPECT_EQ(Threads(), before);
}

// A disk that fills while the file is written, from its first byte to its
// last: the conversion says so, and the file holds what fitted, as written.
TEST(Convert, ReportsADiskThatFillsOnTheWay) {
  fixture::ScratchDir dir;
  fixture::WriteFile("in.mod", fixture::BuildModule(Busy(31)));
  BufFile mod;
  convfix::Converted c;
  ASSERT_EQ(convfix::OpenModule(mod, "in.mod", c.songName, c.samples, c.head), 1);
  convfix::DefaultChannels(c.samples);
  convfix::ConvertOpened(mod, "whole.mid", c);
  ASSERT_EQ(c.returned, 1);
  const std::vector<uint8_t> whole = fixture::ReadFile("whole.mid");
  for (size_t room : {size_t(0), size_t(20), whole.size() / 2, whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(room);
    {
      fixture::FileSizeLimit full(room);
      convfix::ConvertOpened(mod, "out.mid", c);
    }
    const bool fits = room >= whole.size();
    EXPECT_EQ(c.returned, fits ? 1 : 0);
    EXPECT_EQ(c.writeFailed, !fits);
    EXPECT_EQ(c.closed, fits ? 1 : 0);
    EXPECT_EQ(fixture::ReadFile("out.mid"),
              std::vector<uint8_t>(whole.begin(), whole.begin() + std::min(room, whole.size())));
  }
}

TEST(Convert, ReportsAFailedWrite) {
  fixture::ScratchDir dir;
  ModuleSpec layout = Busy(31);
  fixture::WriteFile("in.mod", fixture::BuildModule(layout));
  BufFile mod;
  convfix::Converted c;
  ASSERT_EQ(convfix::OpenModule(mod, "in.mod", c.songName, c.samples, c.head), 1);
  convfix::DefaultChannels(c.samples);
  convfix::ConvertOpened(mod, "/dev/full", c);
  if (c.midiOpened != 1) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(c.returned, 0);
  EXPECT_TRUE(c.writeFailed);
  // The module channel is back at the song-length byte all the same.
  EXPECT_EQ(InByte(mod), layout.songLength);
}

}  // namespace
