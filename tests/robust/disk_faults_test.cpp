// Faults of the disk and of files changed behind the program's back: a full
// device, a destination removed, renamed or replaced while the song is
// converted, a module removed or cut short while it is loaded. Each gets a
// box (or, for the module, simply no crash and a well-formed file), and the
// program goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/robust/robust_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"

namespace robust {
namespace {

namespace fs = std::filesystem;

constexpr const char* WriteFailedLine = "The MIDI file could not be written completely,";
constexpr const char* GoneLine = "The MIDI file was removed, renamed or replaced";
constexpr const char* AboutLine = "CORVANE is a utility that aids";

class DiskFaults : public ::testing::Test {
 protected:
  void SetUp() override { WriteWorkFiles(); }

  // Runs corvane on `keys`; `action` runs once, the first time the screen
  // shows `when`. Returns the texts of the boxes that waited for a key, in
  // order, the exit status in `status` and the lines left for standard
  // error in `afterScreen`.
  std::vector<std::string> Run(const std::vector<std::string>& args, const std::string& keys,
                               const std::string& when = "", std::function<void()> action = {}) {
    scripttest::RecordingConsole& console = scripttest::UseRecordingConsole(keys.c_str());
    std::vector<std::string> boxes;
    bool acted = false;
    console.onShow = [&] {
      const std::string screen = ConScreenText();
      if (!acted && !when.empty() && screen.find(when) != std::string::npos) {
        acted = true;
        action();
      }
    };
    console.onKey = [&] {
      if (ConRowText(25).rfind("Please press a key.", 0) == 0) boxes.push_back(ConScreenText());
    };
    afterScreen.clear();
    status = RunCorvane(args, &afterScreen);
    EXPECT_TRUE(when.empty() || acted) << "never saw " << when;
    ConUseScript();
    return boxes;
  }

  static int Count(const std::vector<std::string>& boxes, const std::string& text) {
    int n = 0;
    for (const std::string& b : boxes) n += b.find(text) != std::string::npos;
    return n;
  }

  fixture::ScratchDir dir;
  int status = -1;
  std::vector<std::string> afterScreen;  // the lines for standard error
};

TEST_F(DiskFaults, AFullDeviceGetsABoxAtEveryConvertAndTheProgramGoesOn) {
  if (!fixture::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", "full.mid");
  for (const char* dest : {"/dev/full", "full.mid"}) {
    SCOPED_TRACE(dest);
    // "y" to overwrite; Convert twice, each box answered; then About.
    std::vector<std::string> boxes = Run({"song.mod", dest}, "yfcxfcxhax");
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(Count(boxes, WriteFailedLine), 2);
    EXPECT_NE(boxes[3].find(AboutLine), std::string::npos);
    EXPECT_EQ(Count(boxes, GoneLine), 0) << "the name still leads to the device";
    EXPECT_EQ(status, 0);
  }
}

TEST_F(DiskFaults, ADestinationGoneDuringTheConversionGetsABox) {
  struct Case {
    const char* name;
    void (*action)();
    const char* writtenTo;  // where the converted file ends up, if anywhere
  } cases[] = {
      {"removed", [] { fs::remove("out.mid"); }, nullptr},
      {"renamed", [] { fs::rename("out.mid", "moved.mid"); }, "moved.mid"},
      {"replaced",
       [] {
         fs::remove("out.mid");
         fixture::WriteText("out.mid", "someone else's file");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"out.mid", "moved.mid", "again.mid"}) fs::remove(f);
    // Convert (the destination goes while pass 2 runs), answer the box, then
    // choose a new destination and convert again: no box this time.
    std::string keys = "fcx";
    keys +=
        "fd"
        "x\b"
        "again.mid\r"
        "fc";
    std::vector<std::string> boxes = Run({"song.mod", "out.mid"}, keys, "sample 2", c.action);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(GoneLine), std::string::npos) << boxes[0];
    EXPECT_EQ(status, 0);
    midicheck::Result again = midicheck::Check(fixture::ReadFile("again.mid"), SongTracks());
    EXPECT_TRUE(again.ok()) << again.problem;
    if (c.writtenTo) {
      midicheck::Result moved = midicheck::Check(fixture::ReadFile(c.writtenTo), SongTracks());
      EXPECT_TRUE(moved.ok()) << moved.problem;
    }
    if (std::string(c.name) == "replaced") {
      EXPECT_EQ(fixture::ReadText("out.mid"), "someone else's file");
    }
  }
}

TEST_F(DiskFaults, AConversionThatKeepsItsFileShowsNoBox) {
  std::vector<std::string> boxes = Run({"song.mod", "out.mid"}, "fcfc");
  EXPECT_TRUE(boxes.empty());
  midicheck::Result r = midicheck::Check(fixture::ReadFile("out.mid"), SongTracks());
  EXPECT_TRUE(r.ok()) << r.problem;
}

// The module is read through its open channel: removing its name changes
// nothing, cutting it short leaves the rest of the song silent. Neither may
// crash a Convert, and the file written stays well formed.
TEST_F(DiskFaults, AModuleRemovedOrCutShortWhileLoadedStillConverts) {
  const size_t size = fixture::ReadFile("song.mod").size();
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"removed", [] { fs::remove("song.mod"); }},
      {"cut to nothing", [] { fs::resize_file("song.mod", 0); }},
      {"cut inside the headers", [] { fs::resize_file("song.mod", 500); }},
      {"cut inside the pattern", [] { fs::resize_file("song.mod", 1500); }},
      {"cut inside the sample data", [size] { fs::resize_file("song.mod", size - 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWorkFiles();
    fs::remove("song.mm");
    // The change comes at the first key, after the module was loaded.
    scripttest::RecordingConsole& console = scripttest::UseRecordingConsole("fcfcfq");
    bool changed = false;
    console.onKey = [&] {
      if (!changed) c.change();
      changed = true;
    };
    EXPECT_EQ(RunCorvane({"song.mod", "out.mid"}), 0);
    ConUseScript();
    midicheck::Result r = midicheck::Check(fixture::ReadFile("out.mid"), SongTracks());
    EXPECT_TRUE(r.ok()) << r.problem;
  }
}

// The module named as its own destination, or the destination loaded as
// the module: a box instead of the overwrite question (whose Y replaced the
// module with MIDI data), and nothing is written over the module.
TEST_F(DiskFaults, TheModuleIsNeverItsOwnDestination) {
  const std::vector<uint8_t> song = fixture::BuildModule(Song());
  fs::create_symlink("song.mod", "link.mid");
  fs::create_hard_link("song.mod", "hard.mid");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;       // each box answered with "y", which once overwrote
    const char* written;    // the file that must still hold the module
    const char* when = "";  // the module's bytes go into out.mid when this shows
  } cases[] = {
      {"named twice on the command line", {"song.mod", "song.mod"}, "yfcy", "song.mod"},
      {"a link to it on the command line", {"song.mod", "link.mid"}, "yfcy", "song.mod"},
      {"chosen as the destination", {"song.mod"}, "fdsong.mod\ryfcy", "song.mod"},
      {"a hard link chosen as the destination", {"song.mod"}, "fdhard.mid\ryfcy", "song.mod"},
      {"the destination chosen as the module",
       {},
       "fdout.mid\rfsout.mid\rfcy",
       "out.mid",
       "MOD file below."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out.mid");
    std::vector<std::string> boxes =
        Run(c.args, c.keys, c.when, [&] { fixture::WriteFile("out.mid", song); });
    EXPECT_EQ(Count(boxes, "The MIDI file chosen is the module itself"), 1);
    EXPECT_EQ(Count(boxes, "You have chosen a file which already exists."), 0);
    EXPECT_EQ(fixture::ReadFile(c.written), song);
    EXPECT_EQ(status, 0);
  }
}

// Leaving a module whose settings file cannot be written (a full disk, a
// read-only folder) keeps the old file whole and tells the user: a box at
// Quit and when another module is chosen, a line for standard error after a
// stop, when no box can wait for a key.
TEST_F(DiskFaults, SettingsThatCannotBeWrittenAreNeverLostWithoutAWord) {
  struct Fault {
    const char* name;
    const char* module;
    const char* reason;
    fixture::Privileges privileges;
    size_t sizeLimit;  // 0: none
  } faults[] = {
      {"a full disk", "song.mod", "File too large", fixture::Privileges::Keep, 100},
      {"a read-only folder", "ro/song.mod", "Permission denied", fixture::Privileges::DropRoot, 0},
  };
  struct Way {
    const char* name;
    std::string keys;
    int boxes;  // of the settings
    bool line;  // on standard error
  } ways[] = {
      {"Quit", "fqx", 1, false},
      // Escape reads the module again, from the file as it was; unchanged
      // since, it is not written at Quit.
      {"another module",
       "fsx\x1b"
       "fq",
       1, false},
      {"a stop", "", 0, true},
  };
  fs::create_directory("ro");
  fs::copy_file("song.mod", "ro/song.mod");
  std::vector<uint8_t> before(31 * 7, 0);
  for (size_t i = 0; i < before.size(); i += 7) before[i + 6] = 1;
  before[1] = 0xF4;  // sample 1 an octave down: a setting worth keeping
  for (const char* mm : {"song.mm", "ro/song.mm"}) fixture::WriteFile(mm, before);
  chmod("ro", 0555);
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string file = fs::path(f.module).replace_extension(".mm").string();
    auto tryWays = [&] {
      for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        // Sample 1 two octaves down this time, so that there is a change to lose.
        std::string keys =
            "st\r"
            "x\b-24\r\x1b" +
            w.keys;
        std::vector<std::string> boxes;
        {
          std::optional<fixture::FileSizeLimit> full;
          if (f.sizeLimit) full.emplace(f.sizeLimit);
          boxes = Run({f.module}, keys);
        }
        EXPECT_EQ(Count(boxes, "The settings of the samples were not saved in"), w.boxes);
        EXPECT_EQ(Count(boxes, "│ " + file + " "), w.boxes);
        EXPECT_EQ(Count(boxes, std::string(f.reason) + "."), w.boxes);
        EXPECT_EQ(Count(boxes, "The file has been left as it was."), w.boxes);
        std::vector<std::string> lines;
        if (w.line)
          lines.push_back(file + ": the settings of the samples were not saved: " + f.reason);
        EXPECT_EQ(afterScreen, lines);
        EXPECT_EQ(fixture::ReadFile(file), before) << "the old file is kept whole";
        // The settings were lost, and the exit status says so too.
        EXPECT_EQ(status, 1);
      }
    };
    EXPECT_EQ(fixture::RunInChild(tryWays, f.privileges), "");
  }
  // Without the fault the change is saved.
  std::vector<std::string> boxes = Run({"song.mod"},
                                       "st\r"
                                       "x\b-24\r\x1b"
                                       "fq");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(fixture::ReadFile("song.mm")[1], 0xE8);
}

}  // namespace
}  // namespace robust
