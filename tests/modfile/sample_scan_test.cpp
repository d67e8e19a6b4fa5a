// The sample analysis: the worked loudness cases, where the sample data are
// found, and that the module's stream is left where it was.
#include <cstring>

#include "tests/modfile/module_file.h"

namespace {

using fixture::BuildModule;
using fixture::ModuleSpec;
using fixture::Pattern;
using fixture::SampleSpec;

// bytes alternating a, b, a, b, ...
std::vector<int8_t> Alternating(int8_t a, int8_t b, size_t bytes) {
  std::vector<int8_t> d(bytes);
  // Even indexes get a, so the data begin with a.
  for (size_t i = 0; i < bytes; ++i) d[i] = i % 2 ? b : a;
  return d;
}

SampleSpec WithData(std::vector<int8_t> data, const char* name = "s") {
  SampleSpec s;
  s.name = name;
  // The length must be taken before the move below, which leaves `data` without its contents.
  // Tests that need a false length overwrite lengthWords afterwards.
  s.lengthWords = static_cast<uint16_t>(data.size() / 2);
  s.data = std::move(data);
  return s;
}

// The expected VolShift[1] and VolShift[2]. The 0 that is printed in front of them stands for
// VolShift[0], which Of checks by itself.
struct Formula {
  int16_t multiply, divide;
  bool operator==(const Formula&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Formula& f) {
  return os << "(0, " << f.multiply << ", " << f.divide << ")";
}

class ScanTest : public ModuleFileTest {
 protected:
  // Reads the headers, sets every settings field to a marker, then scans.
  void Scan(const std::vector<uint8_t>& bytes) {
    // A failed ASSERT leaves only this function, not the calling test. The headers must be read
    // first because the scan takes its offsets from `head`.
    ASSERT_EQ(OpenAndRead(bytes), 1);
    for (SampleInfo& s : table.Info) {
      for (int16_t& t : s.Transpose) t = 99;
      for (int16_t& v : s.VolShift) v = 99;
    }
    ScanSamples(mod, head, table);
  }
  // Besides returning the fraction, this checks that the scan replaced the marker 99 with 0 in
  // VolShift[0] and in every Transpose entry.
  Formula Of(int i) const {
    EXPECT_EQ(table.Info[i].VolShift[0], 0);
    for (int16_t t : table.Info[i].Transpose) EXPECT_EQ(t, 0);
    return {table.Info[i].VolShift[1], table.Info[i].VolShift[2]};
  }
};

ModuleSpec OnePattern() {
  ModuleSpec layout;
  layout.patterns.resize(1);
  return layout;
}

// The expected fractions fit the swing from lowest to highest byte, divided by 128: -48 to 48 is
// 96, or 3/4, and -128 to 127 is 255, or nearly 2/1. No swing gives 1/16 instead of 0, and a
// constant offset counts as no swing.
TEST_F(ScanTest, WorkedLoudnessCases) {
  struct Case {
    const char* name;
    std::vector<int8_t> data;
    Formula expected;
  } cases[] = {
      {"silence", std::vector<int8_t>(100, 0), {1, 16}},
      {"constant offset", std::vector<int8_t>(100, 90), {1, 16}},
      {"+-32", Alternating(-32, 32, 100), {1, 2}},
      {"+-48", Alternating(-48, 48, 100), {3, 4}},
      {"+-64 keeps the volume", Alternating(-64, 64, 100), {1, 1}},
      {"-128/+127", Alternating(-128, 127, 100), {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleSpec layout = OnePattern();
    layout.samples = {WithData(c.data)};
    Scan(BuildModule(layout));
    EXPECT_EQ(Of(0), c.expected);
    EXPECT_EQ(Of(30), (Formula{1, 1})) << "a sample without data";
  }
}

TEST_F(ScanTest, EachSampleIsAnalysedFromItsOwnFirstByte) {
  ModuleSpec layout = OnePattern();
  SampleSpec tooShort = WithData({100, 100, 100, 100, 100, 100});  // 3 words: Length 0
  SampleSpec late = WithData(std::vector<int8_t>(4000, 0));
  // The loud part starts right behind the 3000 bytes that count. Looking further would turn 1/16
  // into 2/1.
  for (size_t i = 3000; i < 4000; ++i) late.data[i] = i % 2 ? 127 : -128;
  SampleSpec looped = WithData(Alternating(-48, 48, 64));
  // A repeat of 32 words turns Length into 0xFFFF, so the scan needs the stored length of 32
  // words. Going by Length, it would run on into the next sample and find its -128 and 127.
  looped.repeatLength = 32;
  layout.samples = {tooShort, WithData(Alternating(-32, 32, 10)), late, looped,
                  WithData(Alternating(-128, 127, 20))};
  Scan(BuildModule(layout));
  EXPECT_EQ(table.Info[0].Length, 0);
  EXPECT_EQ(Of(0), (Formula{1, 1}));
  // Starting 12 bytes too early, at the short sample, would find nothing but 100s and give 1/16.
  EXPECT_EQ(Of(1), (Formula{1, 2})) << "the short sample's bytes are passed over";
  EXPECT_EQ(Of(2), (Formula{1, 16})) << "only the first 3000 bytes count";
  ASSERT_EQ(table.Info[3].Length, 0xFFFF);
  EXPECT_EQ(Of(3), (Formula{3, 4})) << "the rest of a long sample is passed over";
  EXPECT_EQ(Of(4), (Formula{2, 1}));
}

TEST_F(ScanTest, DataPastTheEndOfTheFile) {
  ModuleSpec layout = OnePattern();
  SampleSpec partly = WithData(Alternating(-32, 32, 10));
  partly.lengthWords = 500;  // 1000 bytes announced, 10 present
  partly.rawData = true;
  // This sample starts 1000 bytes into the sample data, of which the file holds only 10, so its
  // low and high keep their starting values.
  SampleSpec beyond = WithData({});
  beyond.lengthWords = 100;
  beyond.rawData = true;
  layout.samples = {partly, beyond};
  Scan(BuildModule(layout));
  EXPECT_EQ(Of(0), (Formula{1, 2})) << "judged by the bytes that are there";
  EXPECT_EQ(Of(1), (Formula{2, 1})) << "no byte read: low 127, high -128";
}

TEST_F(ScanTest, SampleDataLieBehindThePatternsTheSongPlays) {
  const std::vector<int8_t> loud = Alternating(-48, 48, 200);
  struct Case {
    const char* name;
    uint8_t songLength;
    std::vector<uint8_t> orders;
    size_t patterns;  // patterns in the file
  } cases[] = {
      {"song length 0 counts one pattern", 0, {3}, 1},
      {"entries behind the song length are not looked at", 2, {0, 2, 9}, 3},
      {"highest entry wins", 3, {4, 1, 2}, 5},
      // Reading past the 128 entries would take the tag's 'M' for a pattern.
      {"a song length above 128 counts as 128", 255, {0, 0, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleSpec layout;
    layout.songLength = c.songLength;
    layout.orders = c.orders;
    layout.patterns.resize(c.patterns);
    layout.samples = {WithData(loud)};
    Scan(BuildModule(layout));
    // The pattern count decides where the scan starts. One pattern too many would begin behind the
    // end of the file and give 2/1; one too few would judge pattern bytes.
    EXPECT_EQ(Of(0), (Formula{3, 4}));
  }
}

TEST_F(ScanTest, OrderEntriesFrom128OnAreTakenAsPatternNumbers) {
  ModuleSpec layout;
  layout.songLength = 2;
  layout.orders = {0, 200};
  // Order 200 needs 201 patterns, so the sample data start at 1084 + 201 x 1024 = 206908, more
  // than 16 bits can hold. Read as a signed byte, 200 would be negative and order 0 would win.
  layout.patterns.resize(201);
  layout.samples = {WithData(Alternating(-32, 32, 100))};
  Scan(BuildModule(layout));
  EXPECT_EQ(Of(0), (Formula{1, 2}));
}

TEST_F(ScanTest, FifteenSampleModulesHaveNoTag) {
  ModuleSpec layout = OnePattern();
  layout.numSamples = 15;
  layout.samples = {WithData(Alternating(-48, 48, 100)), WithData(Alternating(-32, 32, 100))};
  Scan(BuildModule(layout));
  ASSERT_EQ(table.NumSamples, 15);
  EXPECT_EQ(Of(0), (Formula{3, 4}));
  EXPECT_EQ(Of(1), (Formula{1, 2}));
  EXPECT_EQ(table.Info[15].VolShift[1], 99) << "records behind the module's samples";
}

TEST_F(ScanTest, TableWithoutSamplesIsLeftUnchanged) {
  ModuleSpec layout = OnePattern();
  layout.samples = {WithData(Alternating(-48, 48, 100))};
  Open(BuildModule(layout));
  // The headers are not read here, since that would set NumSamples to 31. With 0 samples the scan
  // must leave even record 0 as it is.
  table.NumSamples = 0;
  table.Info[0].Transpose[1] = 7;
  table.Info[0].VolShift[1] = 5;
  ScanSamples(mod, head, table);
  EXPECT_EQ(table.Info[0].Transpose[1], 7);
  EXPECT_EQ(table.Info[0].VolShift[1], 5);
}

TEST_F(ScanTest, StreamOffsetIsRestoredAndBufferedReadingGoesOn) {
  ModuleSpec layout = OnePattern();
  layout.songLength = 1;
  layout.orders = {0};
  layout.patterns[0].At(0, 0, fixture::Note(428, 1, 0xC, 0x20));
  layout.samples = {WithData(Alternating(-48, 48, 4000))};
  ASSERT_EQ(OpenAndRead(BuildModule(layout)), 1);
  // 1 song length, 1 restart byte, 128 orders and 4 tag bytes make 134, so the channel now stands
  // at the first cell of the pattern.
  for (int i = 0; i < 134; ++i) InByte(mod);  // song length to the tag
  long before = std::ftell(mod.Handle.get());
  ScanSamples(mod, head, table);
  EXPECT_EQ(std::ftell(mod.Handle.get()), before);
  // The cell still waiting in the buffer, then a skip whose block read
  // must start at the restored offset.
  uint8_t cell[4];
  fixture::EncodeCell(fixture::Note(428, 1, 0xC, 0x20), cell);
  for (uint8_t b : cell) EXPECT_EQ(InByte(mod), b);
  // 1020 is the pattern's 1024 bytes less the 4 of the cell just read.
  Inskipp(mod, 1020);
  EXPECT_EQ(InByte(mod), uint8_t(-48)) << "the first byte of sample data";
}

}  // namespace
