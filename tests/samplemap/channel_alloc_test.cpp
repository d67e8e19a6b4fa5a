// Channel allocation.
#include <gtest/gtest.h>

#include <vector>

#include "samplemap/samplemap.h"
#include "tests/support/sample_table.h"

using fixture::MakeSample;
using fixture::MakeTable;

namespace {

// Runs ChooseChannels on small sample tables and checks both its result, the number of MIDI
// channels the table needs, and the MidiChan it leaves in the entries. Melodic samples share a
// channel when they share an instrument; instruments from 128 up are percussion and go to the drum
// channel passed in. An entry that gets no channel holds the 255 named here.
constexpr uint8_t None = 255;

std::vector<int> Channels(const SampleTable& table) {
  std::vector<int> out;
  for (int i = 0; i < table.NumSamples; ++i) out.push_back(table.Info[i].MidiChan);
  return out;
}

// A table of `programs` distinct melodic programs, then the percussion
// samples, all with data.
SampleTable Distinct(int programs, int percussion) {
  SampleTable table;
  for (int i = 0; i < programs; ++i)
    table.Info[i] = MakeSample("p", 4, static_cast<uint8_t>(i * 5));
  for (int i = 0; i < percussion; ++i) table.Info[programs + i] = MakeSample("d", 4, 128 + 36);
  // The programs stay below 128, since 15 * 5 is 75. The table is always 31 long, so the entries
  // after the percussion keep the state SampleTable gives them.
  table.NumSamples = 31;
  return table;
}

TEST(ChooseChannels, WorkedExample) {
  SampleTable table =
      MakeTable({MakeSample("1", 4, 33), MakeSample("2", 4, 164), MakeSample("3", 4, 0),
                 MakeSample("4", 4, 33), MakeSample("5", 0, 77), MakeSample("6", 4, 48)});
  // Instrument 33 opens channel 0 and is shared by samples 1 and 4, 164 is percussion on 9, 0
  // opens 1 and 48 opens 2: four channels. Sample 5 has no data, so it joins channel 0 and its 77
  // is cleared.
  EXPECT_EQ(ChooseChannels(table, StartDrumChannel), 4);
  EXPECT_EQ(Channels(table), (std::vector<int>{0, 9, 1, 0, 0, 2}));
  EXPECT_EQ(table.Info[4].MidiInstr, 0);
}

TEST(ChooseChannels, ChannelCounts) {
  struct Case {
    const char* name;
    int programs, percussion, drum;
    int expectedCount;
    std::vector<int> expectedFirst;  // channels of the first entries
  } cases[] = {
      {"16 programs use all channels",
       16,
       0,
       9,
       16,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"15 programs around percussion on 9",
       15,
       2,
       9,
       16,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 9, 9}},
      {"percussion on 15", 15, 1, 15, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"drum channel 0", 3, 1, 0, 4, {1, 2, 3, 0}},
      {"16 programs and percussion are refused",
       16,
       1,
       9,
       17,
       {None, None, None, None, None, None, None, None, None, None, None, None, None, None, None,
        None, 9}},
      {"percussion alone", 0, 3, 9, 1, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTable table = Distinct(c.programs, c.percussion);
    // In the refused case the count is 17, one more than MIDI has; the melodic entries are left at
    // 255 while the percussion entry still gets 9.
    EXPECT_EQ(ChooseChannels(table, c.drum), c.expectedCount);
    std::vector<int> got = Channels(table);
    // Cuts the 31 channels down to the entries the case lists.
    got.resize(c.expectedFirst.size());
    EXPECT_EQ(got, c.expectedFirst);
  }
}

TEST(ChooseChannels, SamplesWithoutData) {
  // Not counted whatever their instrument; an empty first entry does not open
  // channel 0; every empty entry after the first melodic sample joins that
  // sample's channel.
  SampleTable table =
      MakeTable({MakeSample("e", 0, 200), MakeSample("a", 4, 40), MakeSample("e", 0, 40),
                 MakeSample("b", 4, 41), MakeSample("e", 0, 150)});
  EXPECT_EQ(ChooseChannels(table, StartDrumChannel), 2);
  EXPECT_EQ(Channels(table), (std::vector<int>{None, 0, 0, 1, 0}));
  for (int i : {0, 2, 4}) EXPECT_EQ(table.Info[i].MidiInstr, 0);

  SampleTable empty;
  EXPECT_EQ(ChooseChannels(empty, StartDrumChannel), 0);
  SampleTable allEmpty = MakeTable({MakeSample("e", 0, 5), MakeSample("e", 0, 130)});
  EXPECT_EQ(ChooseChannels(allEmpty, StartDrumChannel), 0);
  // With no melodic sample to join, both entries stay at 255, and the empty percussion entry does
  // not claim the drum channel.
  EXPECT_EQ(Channels(allEmpty), (std::vector<int>{None, None}));
}

}  // namespace
