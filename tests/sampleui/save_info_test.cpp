// Save info: the sorted merge into "corvane.map" and every way it can fail
// without losing the map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "sampleui/sampleui.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/mod_builder.h"
#include "tests/support/sample_table.h"
#include "tests/support/scripted_console.h"

using namespace scripttest;
using fixture::MakeSample;
using fixture::MakeTable;

namespace {

class SaveInfo : public ::testing::Test {
 protected:
  fixture::ScratchDir dir;

  // Saves one sample; returns what the run saw.
  ScriptRun Save(const SampleInfo& info, int boxes = 0) {
    Keys keys;
    for (int i = 0; i < boxes; ++i) keys.Key('x');
    return RunWithKeys(keys, [&] { SaveSamp(info); });
  }
};

const SampleInfo BassGuitar = MakeSample("ST-01:Bass Guitar  ", 100, 33, {-12, 0, 0}, {0, 1, 1});
const std::string A = "alpha 1 0 0 0 0 1 1\n";
const std::string C = "cello 42 0 0 0 0 1 1\n";
const std::string Z = "zither 9 1 2 3 4 5 6\n";
const std::string BassLine = "bass_guitar 33 -12 0 0 0 1 1\n";

TEST_F(SaveInfo, Merges) {
  struct Case {
    const char* name;
    std::string before;
    SampleInfo sample;
    std::string after;
  } cases[] = {
      {"into an empty map", "", BassGuitar, BassLine},
      {"first line", C + Z, BassGuitar, BassLine + C + Z},
      {"last line", A, BassGuitar, A + BassLine},
      {"between two lines", A + C + Z, BassGuitar, A + BassLine + C + Z},
      {"in place of its own line", A + "bass_guitar 1 2 3 4 5 6 7\n" + C, BassGuitar,
       A + BassLine + C},
      {"a name that begins another sorts first", A + "bass 0 0 0 0 0 1 1\n" + C, BassGuitar,
       A + "bass 0 0 0 0 0 1 1\n" + BassLine + C},
      {"percussion key 36 as 164", A, MakeSample("Kick", 10, 128 + 36),
       A + "kick 164 0 0 0 0 1 1\n"},
      {"values beyond a byte are written as they are", "",
       MakeSample("x", 10, 255, {-300, 1000, 0}, {-32768, 32767, 0}),
       "x 255 -300 1000 0 -32768 32767 0\n"},
      {"empty and blank lines are dropped, all others kept",
       "\n" + A + "\n  \n" + C + "\n\n" + Z + "\n", BassGuitar, A + BassLine + C + Z},
      {"a map copied from DOS", "alpha 1 0 0 0 0 1 1\r\ncello 42 0 0 0 0 1 1\r\n", BassGuitar,
       A + BassLine + C},
      {"a last line without a line feed", A + "cello 42 0 0 0 0 1 1", BassGuitar, A + BassLine + C},
      {"trailing blanks and odd lines are copied as they are",
       "alpha 1 0 0 0 0 1 1   \ncat line\n" + std::string(300, 'y') + " 1\n", BassGuitar,
       "alpha 1 0 0 0 0 1 1   \n" + BassLine + "cat line\n" + std::string(300, 'y') + " 1\n"},
      {"a NUL byte inside a line is copied", A + std::string("cat\0x 1\n", 8), BassGuitar,
       A + BassLine + std::string("cat\0x 1\n", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteText("corvane.map", c.before);
    ScriptRun run = Save(c.sample);
    EXPECT_EQ(fixture::ReadText("corvane.map"), c.after);
    EXPECT_TRUE(run.InfoBoxes().empty());
    EXPECT_FALSE(fixture::FileExists("temp.$$$"));
  }
}

TEST_F(SaveInfo, SavingTwiceEqualsOnce) {
  fixture::WriteText("corvane.map", A + C + Z);
  Save(BassGuitar);
  std::string once = fixture::ReadText("corvane.map");
  Save(BassGuitar);
  EXPECT_EQ(fixture::ReadText("corvane.map"), once);
  EXPECT_EQ(once, A + BassLine + C + Z);
}

TEST_F(SaveInfo, SaveAndLoadAgree) {
  fixture::WriteText("corvane.map", A + Z);
  Save(MakeSample("Kick", 10, 128 + 36, {0, 0, 0}, {3, 200, 7}));
  SampleTable table = MakeTable({MakeSample("KICK")});
  fixture::WriteFile("m.mm", {0, 0, 0, 0, 0, 1, 1});
  ASSERT_EQ(fixture::LoadWithoutModule(table, "m.mod"), MapLookup::Done);
  EXPECT_EQ(table.Info[0].MidiInstr, 164);
  EXPECT_EQ(table.Info[0].VolShift[1], 200);
}

TEST_F(SaveInfo, NothingHappensForASampleWithoutData) {
  fixture::WriteText("corvane.map", A);
  ScriptRun run = Save(MakeSample("bass", 0));
  EXPECT_EQ(fixture::ReadText("corvane.map"), A);
  EXPECT_TRUE(run.screens.empty());
}

TEST_F(SaveInfo, ANameThatSimplifiesToNothingIsNotWritten) {
  for (const char* name : {"      ", "st-01:", "ST-02:   "}) {
    SCOPED_TRACE(name);
    fixture::WriteText("corvane.map", A);
    ScriptRun run = Save(MakeSample(name), 1);
    EXPECT_EQ(fixture::ReadText("corvane.map"), A);
    EXPECT_EQ(run.BoxesWith("Save Info Error:"), 1);
  }
}

// Found by fuzzing: a module's sample name may hold any byte, and a line
// break in it split the saved line in two, leaving a stray unsorted line.
TEST_F(SaveInfo, ANameWithWhiteSpaceOtherThanBlanksIsNotWritten) {
  for (const char* name : {"snare\nLead Synth", "two\twords", "cr\rhere", "ff\f", "vt\vx"}) {
    SCOPED_TRACE(name);
    fixture::WriteText("corvane.map", A + C);
    ScriptRun run = Save(MakeSample(name), 1);
    EXPECT_EQ(fixture::ReadText("corvane.map"), A + C);
    EXPECT_EQ(run.BoxesWith("Save Info Error:"), 1);
    EXPECT_EQ(run.BoxesWith("cannot keep"), 1);
    EXPECT_FALSE(fixture::FileExists("temp.$$$"));
  }
}

TEST_F(SaveInfo, MissingMapShowsNofil) {
  ScriptRun run = Save(BassGuitar, 1);
  EXPECT_EQ(run.BoxesWith("Cannot locate the file"), 1);
  EXPECT_EQ(run.BoxesWith("corvane.map"), 1);
  EXPECT_FALSE(fixture::FileExists("corvane.map"));
  EXPECT_FALSE(fixture::FileExists("temp.$$$"));
}

// A map that became a FIFO is refused with the reason, never waited for
// (the child's alarm ends a save that waits), and stays what it was.
TEST_F(SaveInfo, AMapThatIsAFifoIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo("corvane.map", 0644), 0);
  EXPECT_EQ(fixture::RunInChild(
                [&] {
                  ScriptRun run = Save(BassGuitar, 1);
                  EXPECT_EQ(run.BoxesWith("Cannot read the file"), 1);
                  EXPECT_EQ(run.BoxesWith("Is a named pipe (FIFO), not a file."), 1);
                },
                fixture::Privileges::Keep, 10),
            "");
  EXPECT_TRUE(std::filesystem::is_fifo("corvane.map"));
  EXPECT_FALSE(fixture::FileExists("temp.$$$"));
}

// Every failure leaves the map byte for byte as it was and shows a box.
TEST_F(SaveInfo, FailuresLeaveTheMapUnchanged) {
  const std::string before = A + "\r\n" + C;
  struct Case {
    const char* name;
    void (*prepare)();
    const char* heading;
    bool fullDisk = false;
  } cases[] = {
      {"a full disk", [] {}, "File Access Error:", true},
      {"a read-only map (also for root)", [] { chmod("corvane.map", 0444); }, "File Access Error:"},
      {"temp.$$$ cannot be created", [] { std::filesystem::create_directory("temp.$$$"); },
       "File Creation Error:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir inner;
    fixture::WriteText("corvane.map", before);
    c.prepare();
    ScriptRun run;
    {
      std::optional<fixture::FileSizeLimit> full;
      if (c.fullDisk) full.emplace(before.size() / 2);
      run = Save(BassGuitar, 1);
    }
    EXPECT_EQ(fixture::ReadText("corvane.map"), before);
    ASSERT_EQ(run.InfoBoxes().size(), 1u);
    EXPECT_TRUE(Shows(run.InfoBoxes()[0], c.heading)) << Dump(run.InfoBoxes()[0]);
    if (std::string(c.heading) == "File Access Error:") {
      EXPECT_TRUE(Shows(run.InfoBoxes()[0], "The file corvane.map cannot be replaced with"));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("temp.$$$")))
          << "a partial copy is removed";
    }
  }
}

// Whatever stands under the name "temp.$$$" is never written through: a
// link to some other file (in the folder or outside it) or a copy left by a
// program that was killed is replaced by a file of our own.
TEST_F(SaveInfo, TheTemporaryFileNeverWritesThroughALink) {
  namespace fs = std::filesystem;
  const std::string victim = "precious text\n";
  struct Case {
    const char* name;
    void (*prepare)();
  } cases[] = {
      {"a symbolic link to a file in the folder",
       [] { fs::create_symlink("victim.txt", "temp.$$$"); }},
      {"a symbolic link out of the folder",
       [] { fs::create_symlink("../outside/victim.txt", "temp.$$$"); }},
      {"a dangling link out of the folder",
       [] { fs::create_symlink("../outside/created.txt", "temp.$$$"); }},
      {"a hard link", [] { fs::create_hard_link("victim.txt", "temp.$$$"); }},
      {"a half-written copy of a killed program",
       [] { fixture::WriteText("temp.$$$", " 0 0 0 0 1 1\nzz"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir top;
    fs::create_directory("outside");
    fixture::WriteText("outside/victim.txt", victim);
    fs::create_directory("work");
    fs::current_path("work");
    fixture::WriteText("victim.txt", victim);
    fixture::WriteText("corvane.map", A + C);
    c.prepare();
    ScriptRun run = Save(BassGuitar);
    EXPECT_TRUE(run.InfoBoxes().empty());
    EXPECT_EQ(fixture::ReadText("corvane.map"), A + BassLine + C);
    EXPECT_EQ(fixture::ReadText("victim.txt"), victim);
    EXPECT_EQ(fixture::ReadText("../outside/victim.txt"), victim);
    EXPECT_FALSE(fs::exists(fs::symlink_status("../outside/created.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status("temp.$$$")));
  }
}

// A map shared between folders through a symbolic link is updated where it
// lies, with the temporary file beside it; the link stays a link.
TEST_F(SaveInfo, ALinkedMapIsUpdatedAtItsTarget) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::string link;  // what corvane.map points to
    std::string next;  // a second link it leads through, or ""
    std::string target = "shared/instruments.map";
  } cases[] = {
      {"a relative link", "shared/instruments.map", ""},
      {"an absolute link", "", ""},
      {"two links in a row", "shared/to-map", "instruments.map"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir top;
    fs::create_directory("shared");
    fs::create_directory("songs");
    fixture::WriteText(c.target, A + C);
    chmod(c.target.c_str(), 0640);
    if (c.link.empty()) c.link = fs::absolute(c.target).string();
    if (!c.next.empty()) fs::create_symlink(c.next, "shared/to-map");
    fs::current_path("songs");
    fs::create_symlink(c.link[0] == '/' ? c.link : "../" + c.link, "corvane.map");
    ScriptRun run = Save(BassGuitar);
    EXPECT_TRUE(run.InfoBoxes().empty());
    EXPECT_TRUE(fs::is_symlink("corvane.map"));
    EXPECT_EQ(fixture::ReadText("../" + c.target), A + BassLine + C);
    struct stat st {};
    ASSERT_EQ(stat(("../" + c.target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(fs::symlink_status("temp.$$$")));
    EXPECT_FALSE(fs::exists(fs::symlink_status("../shared/temp.$$$")));
  }
}

// Two programs saving into one map at the same moment: each save merges
// into the map the other has just written, so no line is lost and the
// temporary file they share is never written by both.
TEST_F(SaveInfo, TwoProgramsSavingAtOnceLoseNoLine) {
  constexpr int Rounds = 40;
  fixture::WriteText("corvane.map", A + Z);
  auto saver = [](char program) {
    return [program] {
      for (int i = 0; i < Rounds; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%02d", program, i);
        ScriptRun run = RunWithKeys(Keys{}, [&] { SaveSamp(MakeSample(name, 10, 5)); });
        ASSERT_TRUE(run.InfoBoxes().empty()) << Dump(run.InfoBoxes()[0]);
      }
    };
  };
  EXPECT_EQ(fixture::RunInChildren({saver('m'), saver('n')}), "");
  std::string expected = A;
  for (char program : {'m', 'n'}) {
    for (int i = 0; i < Rounds; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%c%02d 5 0 0 0 0 1 1\n", program, i);
      expected += line;
    }
  }
  expected += Z;
  EXPECT_EQ(fixture::ReadText("corvane.map"), expected);
  EXPECT_FALSE(fixture::FileExists("temp.$$$"));
}

// Whether some open file holds the map's lock (this process's own too: a
// second open of the file does not share the lock).
bool MapLocked() {
  int fd = open("corvane.map", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

// A program stopped (Ctrl-Z) or waiting for a key in the middle of its save
// holds the map's lock. Another program's Save info waits for it only a
// while: a lock given back in time lets the save go on; one held longer gets
// a box and leaves the map as it was, and the same save once the lock is
// free writes the line.
TEST_F(SaveInfo, AnotherProgramsSaveIsWaitedForOnlyAWhile) {
  struct Case {
    const char* name;
    int holdMs;  // how long the other program holds the lock; -1: until this one gave up
    int waitMs;  // this program's map-lock wait
  } cases[] = {
      {"held past the wait", -1, 100},
      {"given back within the wait", 50, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir inner;
    fixture::WriteText("corvane.map", A + C);
    int locked[2], gaveUp[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(gaveUp), 0);
    auto other = [&] {
      int fd = open("corvane.map", O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      char byte = 1;
      ASSERT_EQ(write(locked[1], &byte, 1), 1);
      if (c.holdMs < 0)
        ASSERT_EQ(read(gaveUp[0], &byte, 1), 1);
      else
        usleep(static_cast<useconds_t>(c.holdMs) * 1000);
      close(fd);
    };
    auto self = [&] {
      char byte = 0;
      ASSERT_EQ(read(locked[0], &byte, 1), 1);
      SetMapLockWait(std::chrono::milliseconds(c.waitMs));
      ScriptRun run = Save(BassGuitar, c.holdMs < 0 ? 1 : 0);
      ASSERT_EQ(write(gaveUp[1], &byte, 1), 1);
      if (c.holdMs < 0) {
        const std::vector<Screen> boxes = run.InfoBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        const Screen& box = boxes[0];
        for (const char* line : {"File Access Error:", "Another program is saving into the file",
                                 "corvane.map and has not finished within a few",
                                 "The map has been left as it was, and this sample's",
                                 "settings are still in the program: choose Save info"})
          EXPECT_TRUE(Shows(box, line)) << line << "\n" << Dump(box);
        EXPECT_EQ(fixture::ReadText("corvane.map"), A + C);
        EXPECT_FALSE(fixture::FileExists("temp.$$$"));
        SetMapLockWait(DefaultMapLockWait);
        run = Save(BassGuitar);
      }
      EXPECT_TRUE(run.InfoBoxes().empty());
      EXPECT_EQ(fixture::ReadText("corvane.map"), A + BassLine + C);
    };
    EXPECT_EQ(fixture::RunInChildren({other, self}, fixture::Privileges::Keep, 10), "");
    for (int fd : {locked[0], locked[1], gaveUp[0], gaveUp[1]}) close(fd);
  }
}

// A box waits for the user, so none is shown while this program holds the
// map's lock, or another program's save would wait with it: running out of
// memory in the middle of the merge shows OOME, and NOSAV after it, once the
// lock is given back.
TEST_F(SaveInfo, NoBoxIsShownWhileTheMapIsLocked) {
#if defined(CORVANE_SANITIZED) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run within a limit on the address space";
#endif
  // A line longer than the memory left to the process.
  constexpr size_t LongLine = 16u << 20, Headroom = 8u << 20;
  fixture::WriteText("corvane.map", A + std::string(LongLine, 'y') + " 1\n" + C);
  struct Seen {
    std::vector<Screen> boxes;
    std::vector<bool> lockedAt;
  } seen;
  auto save = [&] {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_TRUE(statm);
    ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
    std::fclose(statm);
    rlimit old{}, limit{};
    getrlimit(RLIMIT_AS, &old);
    limit = old;
    limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + Headroom;
    // A key for each box; a box more finds the keyboard closed.
    UseRecordingConsole("xx").onKey = [&] {
      seen.boxes.push_back(CurrentScreen());
      seen.lockedAt.push_back(MapLocked());
    };
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    SaveSamp(BassGuitar);
    setrlimit(RLIMIT_AS, &old);
    ConUseScript();
    ASSERT_EQ(seen.boxes.size(), 2u);
    EXPECT_TRUE(Shows(seen.boxes[0], "Out Of Memory Error:")) << Dump(seen.boxes[0]);
    EXPECT_TRUE(Shows(seen.boxes[1], "File Access Error:")) << Dump(seen.boxes[1]);
    EXPECT_EQ(seen.lockedAt, std::vector<bool>(2, false));
    EXPECT_EQ(fixture::ReadText("corvane.map").size(), A.size() + LongLine + 3 + C.size());
    EXPECT_FALSE(fixture::FileExists("temp.$$$"));
  };
  EXPECT_EQ(fixture::RunInChild(save), "");
}

TEST_F(SaveInfo, TheMapKeepsItsPermissions) {
  fixture::WriteText("corvane.map", A);
  chmod("corvane.map", 0640);
  Save(BassGuitar);
  struct stat st {};
  ASSERT_EQ(stat("corvane.map", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(fixture::ReadText("corvane.map"), A + BassLine);
}

TEST_F(SaveInfo, SaveSamplesSavesEachChosenSample) {
  fixture::WriteText("corvane.map", "");
  SampleTable table = MakeTable({BassGuitar, MakeSample("empty", 0), MakeSample("Cello", 5, 42)});
  ScriptRun run = RunWithKeys(Keys().Pick(2).Pick(1).Pick(0).Esc(), [&] { SaveSamples(table); });
  EXPECT_EQ(fixture::ReadText("corvane.map"), BassLine + C);
  // The rows show only the marker and the name.
  EXPECT_EQ(run.screens[0][3].substr(4, 28),
            "\xB3 *ST-01:Bass Guitar" + std::string(7, ' ') + "\xB3");
}

}  // namespace
