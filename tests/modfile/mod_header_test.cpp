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
      {"M.K.", 31, 1, 4}, {"M!K!", 31, 1, 4}, {"FLT4", 31, 1, 4}, {"FLT8", 0, 0, 8},
      {"6CHN", 0, 0, 6},  {"8CHN", 0, 0, 8},  {"CD81", 0, 0, 8},  {"OKTA", 0, 0, 8},
      {"OCTA", 0, 0, 8},  {"10CH", 0, 0, 10}, {"32CH", 0, 0, 32}, {"16CN", 0, 0, 16},
      {"TDZ1", 0, 0, 1},  {"TDZ3", 0, 0, 3},
      // Near misses are no tag: read as 15 samples, as before.
      {"m.k.", 15, 1, 4}, {"flt4", 15, 1, 4}, {"M.K!", 15, 1, 4}, {"XXXX", 15, 1, 4},
      {"6chn", 15, 1, 4}, {"1xCH", 15, 1, 4}, {"12ch", 15, 1, 4}, {"TDZx", 15, 1, 4},
      {"5CHN", 15, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ModuleSpec layout;
    layout.songName = "tags";
    layout.tag = c.tag;
    Open(BuildModule(layout));
    EXPECT_EQ(MKTest(ModFile), c.mkTest);
    EXPECT_EQ(TagChannels(ModFile), c.channels);
    EXPECT_EQ(ReadModSpecs(ModFile, songName, table), c.result);
    EXPECT_EQ(table.NumSamples, c.mkTest);
    EXPECT_STREQ(songName, "tags");
  }
}

TEST_F(ModuleFileTest, MKTestLeavesTheChannelAlone) {
  ModuleSpec layout;
  layout.songName = "ABCDEFGHIJKLMNOPQRST";
  Open(BuildModule(layout));
  EXPECT_EQ(InByte(ModFile), 'A');
  long before = std::ftell(ModFile.Handle.get());
  EXPECT_EQ(MKTest(ModFile), 31);
  EXPECT_EQ(std::ftell(ModFile.Handle.get()), before);
  EXPECT_EQ(InByte(ModFile), 'B');
}

TEST_F(ModuleFileTest, MKTestOnAFileWithoutFourBytesAtTheTag) {
  for (size_t size : {0u, 1080u, 1083u}) {
    SCOPED_TRACE(size);
    Open(std::vector<uint8_t>(size, 'M'));
    EXPECT_EQ(MKTest(ModFile), 15);
  }
}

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
    layout.songLength = 42;
    layout.samples.resize(31);
    layout.samples[4].name = c.sampleName;
    layout.samples[30].name = "last";
    EXPECT_EQ(OpenAndRead(BuildModule(layout)), c.result);
    // Every header is read even after a failed check.
    EXPECT_STREQ(table.Info[30].Name, "last");
    EXPECT_EQ(InByte(ModFile), 42);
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
      {31, "FLT8", 20, 'f'},  // no header read: the first sample name is next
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
    EXPECT_EQ(InByte(ModFile), c.next);
  }
}

TEST_F(ModuleFileTest, TruncatedModules) {
  ModuleSpec layout;
  layout.numSamples = 15;
  layout.songName = "cut short";
  layout.samples.resize(15);
  for (SampleSpec& s : layout.samples) s.name = "x";
  std::vector<uint8_t> whole = BuildModule(layout);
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
  ASSERT_EQ(bytes.size(), 1084u);
  EXPECT_EQ(OpenAndRead(bytes), 1);
  EXPECT_EQ(table.NumSamples, 31);
}

}  // namespace
