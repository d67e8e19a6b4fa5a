// The module header reader: the tag table, the length and loop rules, the
// name checks, where the channel stands afterwards, truncated files.
#include <cstring>
#include <string>

#include "tests/modfile/module_file.h"

namespace {

using fixture::BuildModule;
using fixture::ModuleSpec;
using fixture::SampleSpec;

TEST_F(ModuleFileTest, TagDecidesTheSampleCount) {
  struct Case {
    const char* tag;
    int mkTest;
    int result;
    int channels;
  } cases[] = {
      {"M.K.", 31, 1, 4},  {"M!K!", 31, 1, 4},  {"FLT4", 31, 1, 4},  {"FLT8", 31, 1, 8},
      {"6CHN", 31, 1, 6},  {"8CHN", 31, 1, 8},  {"1CHN", 31, 1, 1},  {"5CHN", 31, 1, 5},
      {"9CHN", 31, 1, 9},  {"CD81", 31, 1, 8},  {"OKTA", 31, 1, 8},  {"OCTA", 31, 1, 8},
      {"10CH", 31, 1, 10}, {"01CH", 31, 1, 1},  {"32CH", 31, 1, 32}, {"16CN", 31, 1, 16},
      {"32CN", 31, 1, 32}, {"TDZ1", 31, 1, 1},  {"TDZ3", 31, 1, 3},  {"TDZ9", 31, 1, 9},
      // Tags that name no channel or more than 32 are refused, naming the count.
      {"0CHN", 0, 0, 0},   {"00CH", 0, 0, 0},   {"33CH", 0, 0, 33},  {"99CN", 0, 0, 99},
      {"TDZ0", 0, 0, 0},
      // Near misses are no tag: read as 15 samples, as before.
      {"m.k.", 15, 1, 4}, {"flt4", 15, 1, 4}, {"M.K!", 15, 1, 4}, {"XXXX", 15, 1, 4},
      {"6chn", 15, 1, 4}, {"1xCH", 15, 1, 4}, {"12ch", 15, 1, 4}, {"TDZx", 15, 1, 4},
      {"FLT5", 15, 1, 4}, {"CD82", 15, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ModuleSpec layout;
    layout.songName = "tags";
    layout.tag = c.tag;
    Open(BuildModule(layout));
    EXPECT_EQ(MKTest(mod), c.mkTest);
    EXPECT_EQ(TagChannels(mod), c.channels);
    EXPECT_EQ(ReadModSpecs(mod, songName, table, head), c.result);
    EXPECT_EQ(table.NumSamples, c.mkTest);
    EXPECT_STREQ(songName, "tags");
    if (c.result == 1) {
      EXPECT_EQ(head.Channels, c.channels);
    }
    EXPECT_EQ(head.PairedPatterns, std::string(c.tag) == "FLT8");
  }
}

TEST_F(ModuleFileTest, MKTestLeavesTheChannelAlone) {
  ModuleSpec layout;
  layout.songName = "ABCDEFGHIJKLMNOPQRST";
  Open(BuildModule(layout));
  EXPECT_EQ(InByte(mod), 'A');
  // After one InByte the file position is ahead of the channel, because a whole block was
  // buffered. Both must survive the call: ftell checks the file position, and the 'B' below checks
  // the buffer.
  long before = std::ftell(mod.Handle.get());
  EXPECT_EQ(MKTest(mod), 31);
  EXPECT_EQ(std::ftell(mod.Handle.get()), before);
  EXPECT_EQ(InByte(mod), 'B');
}

TEST_F(ModuleFileTest, MKTestOnAFileWithoutFourBytesAtTheTag) {
  // The tag takes bytes 1080 to 1083, so these files hold none, none and three of its four bytes.
  // The fill of 'M' makes the partial tag begin like a real one, and it still counts as 15
  // samples.
  for (size_t size : {0u, 1080u, 1083u}) {
    SCOPED_TRACE(size);
    Open(std::vector<uint8_t>(size, 'M'));
    EXPECT_EQ(MKTest(mod), 15);
  }
}

// Lengths are in words. Fewer than 4 give 0, whatever the repeat says. Otherwise a repeat length
// above 1, taken as a signed number, gives the loop mark 0xFFFF, and any other repeat keeps the
// length. 0x8000 is -32768 when signed, so 1000 words stay 1000.
TEST_F(ModuleFileTest, LengthAndLoopRules) {
  struct Case {
    const char* name;
    uint16_t lengthWords;
    uint16_t repeatWords;
    uint16_t expected;
  } cases[] = {
      {"3 words is too short", 3, 1, 0},
      {"4 words plays once", 4, 1, 4},
      {"repeat 2 loops", 100, 2, 0xFFFF},
      {"repeat 1 plays once", 100, 1, 100},
      {"repeat 0 plays once", 100, 0, 100},
      {"too short is never looped", 2, 50, 0},
      {"negative repeat is no loop", 1000, 0x8000, 1000},
      {"largest positive repeat loops", 1000, 0x7FFF, 0xFFFF},
      {"empty", 0, 0, 0},
  };
  ModuleSpec layout;
  for (const Case& c : cases) {
    SampleSpec s;
    s.name = c.name;
    s.lengthWords = c.lengthWords;
    s.repeatLength = c.repeatWords;
    layout.samples.push_back(s);
  }
  ASSERT_EQ(OpenAndRead(BuildModule(layout)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(table.Info[i].Length, cases[i].expected);
    // The name field holds 22 characters, so longer case names come back cut: "negative repeat is
    // no loop" ends after "no " with its space kept.
    EXPECT_EQ(std::string(table.Info[i].Name), std::string(cases[i].name).substr(0, 22));
  }
}

TEST_F(ModuleFileTest, KeepsVolumeAsReadAndResetsOnlyTheInstrument) {
  ModuleSpec layout;
  layout.numSamples = 15;
  SampleSpec s;
  s.name = "  padded name";
  s.lengthWords = 10;
  s.finetune = 0x0F;
  s.volume = 200;  // outside 0..64: stored without a check
  s.repeatStart = 0x1234;
  layout.samples = {s};
  // The records are filled before reading, so the checks can tell a field the reader sets from one
  // it leaves alone. Of these four, only MidiInstr goes back to 0.
  for (SampleInfo& info : table.Info) {
    info.MidiInstr = 77;
    info.MidiChan = 3;
    info.Transpose[0] = 5;
    info.VolShift[2] = 9;
  }
  ASSERT_EQ(OpenAndRead(BuildModule(layout)), 1);
  const SampleInfo& first = table.Info[0];
  EXPECT_STREQ(first.Name, "  padded name");
  EXPECT_EQ(first.Length, 10);
  EXPECT_EQ(first.Volume, 200);
  EXPECT_EQ(first.MidiInstr, 0);
  EXPECT_EQ(first.MidiChan, 3);
  EXPECT_EQ(first.Transpose[0], 5);
  EXPECT_EQ(first.VolShift[2], 9);
  // Records behind the module's 15 keep what they held.
  EXPECT_EQ(table.Info[15].MidiInstr, 77);
}

// The cases mark the bounds of the check: an empty name passes, and so do first bytes 32 (space)
// and 126 (tilde), while 10, 31, 127 and 200 fail. A failure in either kind of name makes the
// result 0.
TEST_F(ModuleFileTest, NameChecksLookAtTheFirstCharacterOnly) {
  struct Case {
    const char* name;
    std::string songName;
    std::string sampleName;  // of sample 5
    int result;
  } cases[] = {
      {"empty song name", std::string(), "", 1},
      {"printable", "song", "sample", 1},
      {"space and tilde", " x", "~y", 1},
      {"later characters unprintable", "a\x01\x1f\xc8", "b\x7f", 1},
      {"song name byte 31", "\x1fsong", "", 0},
      {"song name byte 127", "\x7fsong", "", 0},
      {"song name byte 200", "\xc8song", "", 0},
      {"sample name byte 200", "song", "\xc8sample", 0},
      {"sample name byte 10", "song", "\nsample", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleSpec layout;
    layout.songName = c.songName;
    // The song length is the byte right behind the last header. Reading 42 back at the end shows
    // that the channel passed all 31 headers, also when a name was refused.
    layout.songLength = 42;
    layout.samples.resize(31);
    layout.samples[4].name = c.sampleName;
    layout.samples[30].name = "last";
    EXPECT_EQ(OpenAndRead(BuildModule(layout)), c.result);
    // Every header is read even after a failed check.
    EXPECT_STREQ(table.Info[30].Name, "last");
    EXPECT_EQ(InByte(mod), 42);
  }
}

TEST_F(ModuleFileTest, ChannelStandsAtTheSongLengthAfterReading) {
  struct Case {
    int numSamples;
    const char* tag;
    long offset;
    uint8_t next;
  } cases[] = {
      {15, "", 470, 7},
      {31, "M.K.", 950, 7},
      {31, "FLT8", 950, 7},
      {31, "33CH", 20, 'f'},  // no header read: the first sample name is next
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ModuleSpec layout;
    layout.numSamples = c.numSamples;
    layout.tag = c.tag;
    layout.songLength = 7;
    layout.samples.resize(c.numSamples);
    layout.samples[0].name = "first";
    layout.samples[c.numSamples - 1].name = "final";
    OpenAndRead(BuildModule(layout));
    EXPECT_EQ(ChannelOffset(), c.offset);
    EXPECT_EQ(InByte(mod), c.next);
  }
}

// The song of each tag: rows of its channels, FLT8's pairs of 4-channel
// patterns behind order entries that count halves, and the sample data
// behind the patterns the song plays. Pattern 1 (FLT8: the halves 2 and 3)
// holds a note in its first and its last channel at row 63; the song
// plays pattern 1 then 0.
TEST_F(ModuleFileTest, SongOfEveryTag) {
  struct Case {
    const char* tag;
    int channels;
    std::vector<uint8_t> orders;  // as stored
  } cases[] = {
      {"M.K.", 4, {1, 0}},  {"M!K!", 4, {1, 0}},  {"FLT4", 4, {1, 0}},  {"FLT8", 8, {2, 1}},
      {"FLT8", 8, {3, 0}},  {"1CHN", 1, {1, 0}},  {"6CHN", 6, {1, 0}},  {"8CHN", 8, {1, 0}},
      {"CD81", 8, {1, 0}},  {"OKTA", 8, {1, 0}},  {"OCTA", 8, {1, 0}},  {"10CH", 10, {1, 0}},
      {"32CH", 32, {1, 0}}, {"12CN", 12, {1, 0}}, {"TDZ3", 3, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.orders[0]));
    ModuleSpec layout;
    layout.tag = c.tag;
    layout.channels = c.channels;
    layout.songLength = 2;
    layout.orders = c.orders;
    SampleSpec one;
    one.lengthWords = 2;
    one.data = {11, 22, 33, 44};
    layout.samples = {one};
    fixture::Pattern first, second;
    second.At(63, 0, fixture::Note(428, 1, 0xC, 0x20));
    second.At(63, c.channels - 1, fixture::Note(0x123, 0xF5, 0xE, 0xD7));
    layout.patterns = {first, second};
    ASSERT_EQ(OpenAndRead(BuildModule(layout)), 1);
    EXPECT_EQ(head.Channels, c.channels);
    const uint32_t patternBytes = 256u * c.channels;
    EXPECT_EQ(head.SampleDataOffset, head.PatternsOffset + 2 * patternBytes);
    uint8_t data[4];
    ReadAt(mod, head.Stored[0].DataOffset, data, 4);
    EXPECT_EQ(data[0], 11);
    EXPECT_EQ(data[3], 44);
    Song song;
    ReadSong(mod, head, song);
    ASSERT_EQ(song.Channels, c.channels);
    ASSERT_EQ(song.Length, 2);
    EXPECT_EQ(song.Orders[0], 1);
    EXPECT_EQ(song.Orders[1], 0);
    ASSERT_EQ(song.Patterns, 2);
    const SongCell* row = song.Row(1, 63);
    if (c.channels > 1) {  // one channel holds the last cell written
      EXPECT_EQ(row[0].Period, 428);
      EXPECT_EQ(row[0].Sample, 1);
      EXPECT_EQ(row[0].Effect, 0xC);
      EXPECT_EQ(row[0].Param, 0x20);
    }
    const SongCell& last = row[c.channels - 1];
    EXPECT_EQ(last.Period, 0x123);
    EXPECT_EQ(last.Sample, 0xF5);
    EXPECT_EQ(last.Effect, 0xE);
    EXPECT_EQ(last.Param, 0xD7);
    int notes = 0;
    for (const SongCell& cell : song.Cells) notes += cell.Period != 0;
    EXPECT_EQ(notes, c.channels == 1 ? 1 : 2);
    CloseIn(mod);
  }
}

TEST_F(ModuleFileTest, SongHeadRecord) {
  ModuleSpec layout;
  layout.songLength = 3;
  // Position 3 names pattern 9, but only three positions are played.
  layout.orders = {2, 0, 5, 9};
  SampleSpec looped;
  looped.lengthWords = 100;
  looped.repeatStart = 10;
  looped.repeatLength = 50;
  SampleSpec tiny;  // too short to count as a sound, its data are still there
  tiny.lengthWords = 3;
  SampleSpec plain;
  plain.lengthWords = 2000;
  layout.samples = {looped, tiny, plain};
  struct Case {
    int numSamples;
    uint32_t patterns;
  } cases[] = {{31, 1084}, {15, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numSamples);
    layout.numSamples = c.numSamples;
    OpenAndRead(BuildModule(layout));
    EXPECT_EQ(head.SongLength, 3);
    EXPECT_EQ(head.Orders[0], 2);
    EXPECT_EQ(head.Orders[3], 9);
    // The patterns follow the orders and the tag: 950 + 2 + 128 + 4 = 1084, or 470 + 2 + 128 = 600
    // without a tag.
    EXPECT_EQ(head.PatternsOffset, c.patterns);
    // The three played orders are 2, 0 and 5. The highest is 5, so six patterns of 1024 bytes lie
    // before the sample data; order 9 would have made it ten.
    EXPECT_EQ(head.SampleDataOffset, c.patterns + 6 * 1024);
    EXPECT_EQ(table.Info[0].Length, 0xFFFF);
    EXPECT_EQ(head.Stored[0].LengthWords, 100);
    EXPECT_EQ(head.Stored[0].RepeatStartWords, 10);
    EXPECT_EQ(head.Stored[0].RepeatLengthWords, 50);
    EXPECT_EQ(head.Stored[1].LengthWords, 3);
    EXPECT_EQ(table.Info[1].Length, 0);
    // Each offset adds the stored lengths before it, in bytes: 100 words are 200, 3 more words
    // make 206, and 2000 more make 4206. The stored length counts here, not Info's Length, which
    // is 0xFFFF for the looped sample and 0 for the tiny one.
    EXPECT_EQ(head.Stored[1].DataOffset, head.SampleDataOffset + 200);
    EXPECT_EQ(head.Stored[2].DataOffset, head.SampleDataOffset + 206);
    EXPECT_EQ(head.Stored[3].DataOffset, head.SampleDataOffset + 4206);
    // Read beside the channel, which still stands at the song length.
    EXPECT_EQ(InByte(mod), 3);
    CloseIn(mod);
  }

  // A stored length above 128 plays the whole order table; a song of no
  // positions still has one pattern before its sample data.
  for (uint8_t stored : {200, 0}) {
    SCOPED_TRACE(int(stored));
    layout.songLength = stored;
    OpenAndRead(BuildModule(layout));
    EXPECT_EQ(head.SongLength, stored == 0 ? 0 : 128);
    // With all 128 orders played, order 9 counts and makes ten patterns. With none played, the
    // orders are not looked at and one pattern is assumed.
    EXPECT_EQ(head.SampleDataOffset, head.PatternsOffset + (stored == 0 ? 1 : 10) * 1024);
    CloseIn(mod);
  }

  // A file that ends inside the order table reads the rest as 0.
  layout.songLength = 4;
  // numSamples is still 15 from the last case above. The cut leaves 474 bytes, so orders 2 and 0
  // are in the file, while the third, which was 5, is gone and must read as 0.
  std::vector<uint8_t> bytes = BuildModule(layout);
  bytes.resize(600 - 128 + 2);  // 15 samples: song length, restart, two orders
  OpenAndRead(bytes);
  EXPECT_EQ(head.SongLength, 4);
  EXPECT_EQ(head.Orders[1], 0);
  EXPECT_EQ(head.Orders[2], 0);
  // The highest order left is 2, which gives three patterns. The offset is worked out from the
  // layout alone and here lies behind the end of the file.
  EXPECT_EQ(head.SampleDataOffset, 600 + 3 * 1024);
}

TEST_F(ModuleFileTest, TruncatedModules) {
  ModuleSpec layout;
  layout.numSamples = 15;
  layout.songName = "cut short";
  layout.samples.resize(15);
  for (SampleSpec& s : layout.samples) s.name = "x";
  std::vector<uint8_t> whole = BuildModule(layout);
  // 20 + 15 x 30 + 2 + 128 = 600, with no tag and no pattern. The headers end at 470, and the
  // result changes exactly there.
  ASSERT_EQ(whole.size(), 600u);
  struct Case {
    const char* name;
    size_t size;
    int result;
  } cases[] = {
      {"zero-length file", 0, 0},         {"inside the song name", 10, 0},
      {"inside the first header", 40, 0}, {"one byte short of the headers", 469, 0},
      {"headers complete", 470, 1},       {"order table complete", 600, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenAndRead(std::vector<uint8_t>(whole.begin(), whole.begin() + c.size)), c.result);
  }
}

TEST_F(ModuleFileTest, ThirtyOneSampleModuleWithoutPatternsIsRead) {
  // The tag is there, so all 31 headers are; what is missing behind them is
  // the conversion's concern.
  ModuleSpec layout;
  layout.songName = "headers only";
  std::vector<uint8_t> bytes = BuildModule(layout);
  // 20 + 31 x 30 + 2 + 128 + 4 = 1084: the file ends right behind the tag.
  ASSERT_EQ(bytes.size(), 1084u);
  EXPECT_EQ(OpenAndRead(bytes), 1);
  EXPECT_EQ(table.NumSamples, 31);
}

}  // namespace
