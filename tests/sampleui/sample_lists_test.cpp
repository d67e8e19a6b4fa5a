// The column formatters, the sample list, the instrument list from
// "corvane.ins" and the Map samples command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "sampleui/sampleui.h"
#include "tests/support/child_process.h"
#include "tests/support/mod_builder.h"
#include "tests/support/sample_table.h"
#include "tests/support/scripted_console.h"

using namespace scripttest;
using fixture::MakeSample;
using fixture::MakeTable;

namespace {

// Checks how samples and instruments are listed and how a chosen instrument row becomes a sample's
// stored value. The formatters are called directly; the other tests script keys through the sample
// list and, from there, the instrument list, then look at the table, the boxes and the drawn rows.
// The instrument list is loaded from a file when first needed and then kept in memory, so tests
// that change the file between cases must reset the list first.
TEST(ColumnFormatters, TextsKeepTheirWidth) {
  struct Case {
    const char* name;
    SampleInfo info;
    ColumnFormatter formatter;
    std::string expected;
  } cases[] = {
      {"program 0", MakeSample("s", 1, 0), MIDIVal, "   0"},
      {"program 33", MakeSample("s", 1, 33), MIDIVal, "  33"},
      {"percussion key 35", MakeSample("s", 1, 163), MIDIVal, "D 35"},
      {"percussion key 127", MakeSample("s", 1, 255), MIDIVal, "D127"},
      {"one transposition", MakeSample("s", 1, 0, {-12, 0, 0}), TransVal, "           -12"},
      {"a zero second value hides the third", MakeSample("s", 1, 0, {12, 0, 7}), TransVal,
       "            12"},
      {"two values", MakeSample("s", 1, 0, {12, 4, 0}), TransVal, "       12,   4"},
      {"a major chord", MakeSample("s", 1, 0, {0, 4, 7}), TransVal, "   0,   4,   7"},
      {"a four-digit value still fits", MakeSample("s", 1, 0, {-999, 9999, 300}), TransVal,
       "-999,9999, 300"},
      {"wider values show as stars", MakeSample("s", 1, 0, {-1000, 10000, -32768}), TransVal,
       "****,****,****"},
      {"neutral volume shift", MakeSample("s", 1, 0, {0, 0, 0}, {0, 1, 1}), VolumeVal,
       "(? +  0)*  1/  1"},
      {"negative add", MakeSample("s", 1, 0, {0, 0, 0}, {-12, 34, 56}), VolumeVal,
       "(? - 12)* 34/ 56"},
      {"three-digit values", MakeSample("s", 1, 0, {0, 0, 0}, {-999, 999, -99}), VolumeVal,
       "(? -999)*999/-99"},
      {"add 1000", MakeSample("s", 1, 0, {0, 0, 0}, {1000, 1, 1}), VolumeVal, "(? +***)*  1/  1"},
      {"add -32768", MakeSample("s", 1, 0, {0, 0, 0}, {-32768, 1, 1}), VolumeVal,
       "(? -***)*  1/  1"},
      {"multiply -5 still fits", MakeSample("s", 1, 0, {0, 0, 0}, {0, -5, 1}), VolumeVal,
       "(? +  0)* -5/  1"},
      {"multiply -100 and divide 1000", MakeSample("s", 1, 0, {0, 0, 0}, {0, -100, 1000}),
       VolumeVal, "(? +  0)****/***"},
      {"the empty column", MakeSample("s", 1, 99, {1, 2, 3}, {4, 5, 6}), NullVal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.formatter(c.info), c.expected);
  }
}

// A row of the sample list: marker, name in 22 columns, a blank, the column.
std::string Row(char marker, const std::string& name, const std::string& column) {
  // The name may have at most 22 characters: the subtraction is unsigned and would wrap to a huge
  // count. With a four-character column the row is 1 + 22 + 1 + 4 = 28 wide, the width the tests
  // pass to ListRow.
  return std::string(1, marker) + name + std::string(22 - name.size(), ' ') + " " + column;
}

// The text of visible row k of the list on `screen` (the box's text column
// starts at screen column 7).
std::string ListRow(const Screen& screen, int k, size_t width) {
  return screen[3 + k].substr(6, width);
}

// Program lines come first, so with 128 of them the first entry of `drums` is row 128, where
// percussion starts. Row 30 begins with a D but has no number, to show that such a line is not
// taken for a key.
std::string InsFile(int programs, const std::vector<std::string>& drums) {
  std::string text;
  for (int i = 0; i < programs; ++i)
    text += (i == 30 ? std::string("Distortion Guitar") : "Program " + std::to_string(i)) + "\n";
  for (const std::string& d : drums) text += d + "\n";
  return text;
}

// The loaded instrument list outlives a single command, so it is dropped before and after each
// test; otherwise a test could work with the list of the one before it.
class MapSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetInstrumentList(); }
  void TearDown() override { ResetInstrumentList(); }
  fixture::ScratchDir dir;
};

TEST_F(MapSamplesTest, SampleListMarksSamplesWithDataAndShowsAllRows) {
  SampleTable table;
  table.NumSamples = 15;
  // Even samples get data and odd ones none, so the marker should alternate. Sample 3 is replaced
  // below by one with data and is therefore marked although its number is odd.
  for (int i = 0; i < 15; ++i)
    table.Info[i] = MakeSample("sample " + std::to_string(i), i % 2 ? 0 : 5, uint8_t(i));
  table.Info[3] = MakeSample("ST-01:Bass Guitar", 4, 128 + 36);
  // Escape gives -1, which cannot be mistaken for a row, as rows count from 0.
  ScriptRun run = RunWithKeys(Keys().Esc(), [&] { EXPECT_EQ(Sample(table, MIDIVal, 4), -1); });
  ASSERT_EQ(run.screens.size(), 1u);
  const Screen& s = run.screens[0];
  EXPECT_TRUE(Shows(s, " Select Sample ")) << Dump(s);
  EXPECT_EQ(ListRow(s, 0, 28), Row('*', "sample 0", "   0"));
  EXPECT_EQ(ListRow(s, 1, 28), Row(' ', "sample 1", "   1"));
  EXPECT_EQ(ListRow(s, 3, 28), Row('*', "ST-01:Bass Guitar", "D 36"));
  EXPECT_EQ(ListRow(s, 14, 28), Row('*', "sample 14", "  14"));
  EXPECT_EQ(s[3 + 15].substr(4, 1), "\xC0");  // the bottom frame right under the 15th row
}

TEST_F(MapSamplesTest, AnEmptyTableEndsTheCommandAtOnce) {
  SampleTable table;
  // No keys are queued, so the command has to return without waiting for one.
  RunWithKeys(Keys{}, [&] { MapSamples(table); });
}

TEST_F(MapSamplesTest, ChoosesProgramsAndPercussionKeys) {
  fixture::WriteText("corvane.ins",
                     InsFile(128, {"D35 Acoustic Bass Drum", "Bass Drum 1", "Side Stick"}));
  SampleTable table =
      MakeTable({MakeSample("kick"), MakeSample("bass", 9, 12), MakeSample("empty", 0, 5)});
  Keys keys;
  keys.Pick(0).Pick(128);  // the first percussion row: D35 (a "Distortion" row sets no key)
  // Row 130 is two rows after the first percussion row, which is key 35. That makes key 37, stored
  // as 128 + 37 = 165.
  keys.Pick(1).Pick(130);
  keys.Pick(2).Pick(0);  // a sample without data is mapped like any other
  keys.Pick(1).Esc();    // Escape in the instruments keeps the sample's value
  keys.Esc();
  ScriptRun run = RunWithKeys(keys, [&] { MapSamples(table); });
  EXPECT_EQ(table.Info[0].MidiInstr, 163);
  EXPECT_EQ(table.Info[1].MidiInstr, 165);
  EXPECT_EQ(table.Info[2].MidiInstr, 0);

  const Screen& instruments = run.screens[1];
  EXPECT_TRUE(Shows(instruments, "MIDI Instruments")) << Dump(instruments);
  // The list is as wide as the longest line, "D35 Acoustic Bass Drum".
  EXPECT_EQ(ListRow(instruments, 0, 22), "Program 0             ");
  // The text starts at index 6 and takes 22 columns, up to index 27. One column further on, at 29,
  // stands the right frame; a list of another width would move it.
  EXPECT_EQ(instruments[3].substr(22 + 7, 2), "\xB3 ");
  const Screen& last = run.screens.back();
  EXPECT_EQ(ListRow(last, 0, 28), Row('*', "kick", "D 35"));
  EXPECT_EQ(ListRow(last, 1, 28), Row('*', "bass", "D 37"));
  EXPECT_EQ(ListRow(last, 2, 28), Row(' ', "empty", "   0"));
}

// The first line with a D and a number sets the key of row 128, and later rows count up from
// there. With D120, row 135 is 120 + 7 = 127, the highest key, and row 136 would be 128 and is
// refused. In the last case the D36 line is row 129, yet row 128 gets key 36: the key is the
// number plus the row minus 128, wherever the line stands.
TEST_F(MapSamplesTest, PercussionRowsWithoutAValidKeyAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> drums;
    int row;
    int expected;  // -1: refused with the box
  } cases[] = {
      {"no D line", {"Bass Drum", "Snare"}, 129, -1},
      {"the last key 127", {"D120 High", "x", "x", "x", "x", "x", "x", "x", "x"}, 135, 255},
      {"past key 127", {"D120 High", "x", "x", "x", "x", "x", "x", "x", "x"}, 136, -1},
      {"a key above 127", {"D999 Far", "x"}, 128, -1},
      {"a negative key", {"D-5 Low", "x"}, 129, -1},
      {"blanks between D and the number", {"D 40 Spaced", "x"}, 129, 128 + 41},
      {"a D without a number is passed over", {"Drums follow", "D36 Bass Drum"}, 128, 128 + 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the list of the previous case would still be in memory and the new file would
    // not be read.
    ResetInstrumentList();
    fixture::WriteText("corvane.ins", InsFile(128, c.drums));
    SampleTable table = MakeTable({MakeSample("kick", 9, 7)});
    Keys keys;
    keys.Pick(0).Pick(c.row);
    // A refusal shows a box that needs a key, and the sample keeps its 7. The command then returns
    // to the sample list, which the Escape below closes.
    if (c.expected < 0) keys.Key('x');
    keys.Esc();
    ScriptRun run = RunWithKeys(keys, [&] { MapSamples(table); });
    EXPECT_EQ(table.Info[0].MidiInstr, c.expected < 0 ? 7 : c.expected);
    EXPECT_EQ(run.BoxesWith("Percussion Error:"), c.expected < 0 ? 1 : 0);
  }
}

TEST_F(MapSamplesTest, ListLengthLimits) {
  // With the 128 programs this makes 300 lines, 44 more than the list takes.
  std::vector<std::string> manyDrums(172, "x");
  manyDrums[0] = "D0 Lowest";
  struct Case {
    const char* name;
    std::string file;
    int downs;
    int expectedInstr;
    // One bell for each Down pressed on the last row. In the first case 255 presses reach row 255
    // and the other 45 ring; in the second the list ends at row 40, so 10 of the 50 ring.
    int expectedBells;
  } cases[] = {
      // Lines past the 256th are not read; row 255 is key 127 from "D0".
      {"more than 256 lines", InsFile(128, manyDrums), 300, 255, 300 - 255},
      {"reading stops at the first empty line", InsFile(41, {}) + "\nProgram 42\n", 50, 40,
       50 - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstrumentList();
    fixture::WriteText("corvane.ins", c.file);
    SampleTable table = MakeTable({MakeSample("a")});
    ScriptRun run = RunWithKeys(Keys().Pick(0).Pick(c.downs).Esc(), [&] { MapSamples(table); });
    EXPECT_EQ(table.Info[0].MidiInstr, c.expectedInstr);
    EXPECT_EQ(run.bells, c.expectedBells);
  }
}

// A failed load is not remembered: both picks look for the file again and show the box. Once the
// file exists, the next command finds it without a reset.
TEST_F(MapSamplesTest, MissingInstrumentFileIsTriedAgainEachTime) {
  SampleTable table = MakeTable({MakeSample("a", 9, 3)});
  ScriptRun run =
      RunWithKeys(Keys().Pick(0).Key('x').Pick(0).Key('x').Esc(), [&] { MapSamples(table); });
  EXPECT_EQ(run.BoxesWith("Cannot locate the file"), 2);
  EXPECT_EQ(run.BoxesWith("corvane.ins"), 2);
  EXPECT_EQ(table.Info[0].MidiInstr, 3);

  fixture::WriteText("corvane.ins", InsFile(128, {}));
  RunWithKeys(Keys().Pick(0).Pick(5).Esc(), [&] { MapSamples(table); });
  EXPECT_EQ(table.Info[0].MidiInstr, 5);
}

// The list in the current folder comes first and the installed one is used only when that is
// missing. The row reached tells which was loaded: 100 presses stop at row 9 in the folder's list
// of 10 rows, but reach row 100 in the installed one.
TEST_F(MapSamplesTest, TheInstalledListServesWhenTheFolderHasNone) {
  fixture::WriteText("installed.ins", InsFile(128, {}));
  SampleTable table = MakeTable({MakeSample("a", 9, 3)});
  struct Case {
    const char* name;
    std::string installed;  // as the program names it
    bool listHere;          // a corvane.ins of 10 rows in the current folder
    int downs;
    int expectedInstr;  // 3: unchanged
    int expectedNofil;
  } cases[] = {
      {"the installed list", "installed.ins", false, 100, 100, 0},
      {"the folder's own list wins", "installed.ins", true, 100, 9, 0},
      {"none installed", "", false, 100, 3, 1},
      {"the installed one missing too: the box names the folder's", "gone.ins", false, 100, 3,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstrumentList();
    SetInstalledInstrumentList(c.installed);
    // A list written by an earlier case would otherwise win over the installed one.
    std::remove("corvane.ins");
    if (c.listHere) fixture::WriteText("corvane.ins", InsFile(10, {}));
    // The table is shared by all cases, so the value is put back to let a 3 mean "unchanged".
    table.Info[0].MidiInstr = 3;
    Keys keys;
    keys.Pick(0);
    // Without a list there is only the box to close; the instrument list never opens and takes no
    // Down keys.
    if (c.expectedNofil)
      keys.Key('x');
    else
      keys.Pick(c.downs);
    ScriptRun run = RunWithKeys(keys.Esc(), [&] { MapSamples(table); });
    EXPECT_EQ(table.Info[0].MidiInstr, c.expectedInstr);
    EXPECT_EQ(run.BoxesWith("Cannot locate the file"), c.expectedNofil);
    EXPECT_EQ(run.BoxesWith("corvane.ins"), c.expectedNofil);
  }
  SetInstalledInstrumentList("");
}

// The box for a list found nowhere says where it was looked for.
TEST_F(MapSamplesTest, TheMissingListBoxNamesThePlacesLookedIn) {
  SampleTable table = MakeTable({MakeSample("a", 9, 3)});
  struct Case {
    const char* name;
    // The box shows the folder of this path without the file name. The file must not exist where
    // the test runs, or the list would load and no box would come.
    std::string installed;
    std::vector<std::string> lines;  // the box's lines after "corvane.ins" and an empty line
  } cases[] = {
      {"an installed folder", "/opt/corvane/share/corvane/corvane.ins",
       {"It is neither in the current folder nor in",
        "/opt/corvane/share/corvane (the installed one)."}},
      {"no installed folder known", "",
       {"It is not in the current folder, and the folder", "of the installed one is not known."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstrumentList();
    SetInstalledInstrumentList(c.installed);
    ScriptRun run = RunWithKeys(Keys().Pick(0).Key('x').Esc(), [&] { MapSamples(table); });
    // Stops the test here if the box did not come, since the next line takes the first box without
    // checking that there is one.
    ASSERT_EQ(run.BoxesWith("Cannot locate the file"), 1);
    const Screen box = run.InfoBoxes()[0];
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(Shows(box, line)) << line << Dump(box);
    }
  }
  SetInstalledInstrumentList("");
}

// A list that is there and is no file of text is refused at once with the
// reason, never waited for (a FIFO without a writer would hold the program;
// the child's alarm ends a run that waits), and never replaced by the
// installed one.
TEST_F(MapSamplesTest, AListThatIsNoRegularFileGetsTheReason) {
  namespace fs = std::filesystem;
  fixture::WriteText("installed.ins", InsFile(128, {}));
  ASSERT_EQ(mkfifo("fifo.ins", 0644), 0);
  struct Case {
    const char* name;
    const char* installed;
    std::string here;  // what corvane.ins is: "fifo", "folder" or nothing
    // For an installed list that cannot be read the box names that file, unlike the box for a
    // missing list, which names corvane.ins.
    const char* file;  // named in the box
    const char* reason;
  } cases[] = {
      {"a FIFO here", "installed.ins", "fifo", "corvane.ins:", "Is a named pipe (FIFO), not a file."},
      {"a folder here", "installed.ins", "folder", "corvane.ins:", "Is a directory."},
      {"the installed one a FIFO", "fifo.ins", "", "fifo.ins:",
       "Is a named pipe (FIFO), not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, be it a FIFO or a folder; mkfifo fails if the name is
    // already taken.
    fs::remove_all("corvane.ins");
    if (c.here == "fifo") {
      ASSERT_EQ(mkfifo("corvane.ins", 0644), 0);
    }
    if (c.here == "folder") fs::create_directory("corvane.ins");
    // An empty text is the child's answer when its checks pass. The child also keeps a run that
    // hangs on the FIFO from stopping the whole test program.
    EXPECT_EQ(fixture::RunInChild(
                  [&] {
                    ResetInstrumentList();
                    SetInstalledInstrumentList(c.installed);
                    SampleTable table = MakeTable({MakeSample("a", 9, 3)});
                    ScriptRun run =
                        RunWithKeys(Keys().Pick(0).Key('x').Esc(), [&] { MapSamples(table); });
                    EXPECT_EQ(run.BoxesWith("Cannot read the file"), 1);
                    EXPECT_EQ(run.BoxesWith(c.file), 1);
                    EXPECT_EQ(run.BoxesWith(c.reason), 1);
                    EXPECT_EQ(table.Info[0].MidiInstr, 3);
                  },
                  fixture::Privileges::Keep, 10),
              "");
  }
  SetInstalledInstrumentList("");
}

// The first line is empty, so reading ends with no rows. That still counts as loaded, unlike a
// missing file, which is looked for again.
TEST_F(MapSamplesTest, AnEmptyInstrumentFileIsLoadedOnceAsAnEmptyList) {
  fixture::WriteText("corvane.ins", "\nProgram 0\n");
  SampleTable table = MakeTable({MakeSample("a", 9, 3)});
  // The one Escape is for the sample list: an empty instrument list returns at once and takes no
  // key.
  RunWithKeys(Keys().Pick(0).Esc(), [&] { MapSamples(table); });
  // A later change of the file is not seen during the run.
  fixture::WriteText("corvane.ins", InsFile(128, {}));
  // Had the new file been read, its 128 rows would open and use up the Escape, leaving no key to
  // close the sample list.
  RunWithKeys(Keys().Pick(0).Esc(), [&] { MapSamples(table); });
  EXPECT_EQ(table.Info[0].MidiInstr, 3);
}

}  // namespace
