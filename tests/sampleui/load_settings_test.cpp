// Loading a module's settings with the boxes of what went wrong.
#include <gtest/gtest.h>

#include "sampleui/sampleui.h"
#include "tests/support/mod_builder.h"
#include "tests/support/sample_table.h"
#include "tests/support/screen_script.h"

using namespace scripttest;
using fixture::MakeSample;
using fixture::MakeTable;

namespace {

TEST(SetDefaults, MissingMapShowsNofilAndKeepsTheLoadedValues) {
  fixture::ScratchDir dir;
  SampleTable table = MakeTable({MakeSample("bass")});
  fixture::WriteFile("song.mm", {33, 0xF4, 0, 0, 0, 1, 1});
  int result = -1;
  BufFile noModule;
  ScriptRun run = RunWithKeys(
      Keys().Key('x'), [&] { result = SetDefaults(table, "song.mod", noModule, SongHead{}); });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(run.InfoBoxes().size(), 1u);
  const Screen box = run.InfoBoxes()[0];
  EXPECT_TRUE(Shows(box, "File Error:")) << Dump(box);
  EXPECT_TRUE(Shows(box, "Cannot locate the file"));
  EXPECT_TRUE(Shows(box, "corvane.map"));
  EXPECT_EQ(table.Info[0].MidiInstr, 33);
  EXPECT_EQ(table.Info[0].Transpose[0], -12);
}

}  // namespace
