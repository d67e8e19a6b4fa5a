// Loading a module's settings with the boxes of what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A map that is missing gets NOFIL; one that is there and is no file of
// text gets a box with the reason, at once: a FIFO without a writer would
// hold the program (the child's alarm ends a run that waits for it). Either
// way the loaded values stay and the module does not load.
TEST(SetDefaults, AMapMissingOrNoRegularFileShowsABoxAndKeepsTheLoadedValues) {
  namespace fs = std::filesystem;
  fixture::ScratchDir dir;
  struct Case {
    const char* name;
    std::string map;  // what corvane.map is: "", "fifo" or "folder"
    std::vector<std::string> box;
  } cases[] = {
      {"missing", "", {"File Error:", "Cannot locate the file", "corvane.map"}},
      {"a FIFO", "fifo",
       {"File Error:", "Cannot read the file", "corvane.map:", "Is a named pipe (FIFO), not a file."}},
      {"a folder", "folder", {"File Error:", "Cannot read the file", "corvane.map:", "Is a directory."}},
  };
  fixture::WriteFile("song.mm", {33, 0xF4, 0, 0, 0, 1, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("corvane.map");
    if (c.map == "fifo") {
      ASSERT_EQ(mkfifo("corvane.map", 0644), 0);
    }
    if (c.map == "folder") fs::create_directory("corvane.map");
    EXPECT_EQ(fixture::RunInChild(
                  [&] {
                    SampleTable table = MakeTable({MakeSample("bass")});
                    int result = -1;
                    BufFile noModule;
                    ScriptRun run = RunWithKeys(Keys().Key('x'), [&] {
                      result = SetDefaults(table, "song.mod", noModule, SongHead{});
                    });
                    EXPECT_EQ(result, 0);
                    ASSERT_EQ(run.InfoBoxes().size(), 1u);
                    const Screen box = run.InfoBoxes()[0];
                    for (const std::string& line : c.box) {
                      EXPECT_TRUE(Shows(box, line)) << line << Dump(box);
                    }
                    EXPECT_EQ(table.Info[0].MidiInstr, 33);
                    EXPECT_EQ(table.Info[0].Transpose[0], -12);
                  },
                  fixture::Privileges::Keep, 10),
              "");
  }
}

}  // namespace
