// corvane-convert: its options and exit statuses, the one-line failures, the
// settings it loads (and never writes), the progress line, and output that
// is byte for byte what File > Convert of the interactive program writes.
#include "shell/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/batch/batch_run.h"
#include "tests/support/file_faults.h"
#include "tests/support/child_process.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using batchtest::Batch;
using batchtest::BatchRun;
using fixture::FileExists;
using fixture::ReadFile;
using fixture::WriteFile;
using fixture::WriteText;

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The interactive program, on the scripted console: the options' keys, then
// File > Convert, then the end of the keys (which quits the way Quit does).
std::vector<uint8_t> Interactive(const std::string& module, const std::string& keys) {
  ConUseScript();
  ConScriptType(keys + "fc");
  std::string prog = "corvane", mod = module, mid = "interactive.mid";
  char* argv[] = {prog.data(), mod.data(), mid.data(), nullptr};
  fs::remove(mid);
  EXPECT_EQ(CorvaneMain(3, argv), 0);
  return ReadFile(mid);
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ConUseScript(); }
  fixture::ScratchDir dir_;
};

TEST_F(BatchTest, OptionsAndUsageErrors) {
  shelltest::WriteSong("a.mod");
  shelltest::WriteSong("b.mod");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;  // in the one error line; "" = no output on stderr
  } cases[] = {
      {"no module", {}, 2, "no module given"},
      {"unknown option", {"-x", "a.mod"}, 2, "unknown option -x"},
      {"unknown long option", {"--drums", "a.mod"}, 2, "unknown option --drums"},
      {"value missing", {"a.mod", "-o"}, 2, "option -o needs a value"},
      {"drum channel 0", {"--drum-channel", "0", "a.mod"}, 2, "from 1 to 16, not '0'"},
      {"drum channel 17", {"--drum-channel=17", "a.mod"}, 2, "from 1 to 16, not '17'"},
      {"drum channel text", {"--drum-channel", "ten", "a.mod"}, 2, "not 'ten'"},
      {"drum channel sign", {"--drum-channel", "+5", "a.mod"}, 2, "not '+5'"},
      {"tempo type 2", {"--tempo-type", "2", "a.mod"}, 2, "takes 0 or 1, not '2'"},
      {"timing of a tracker", {"--timing", "tracker", "a.mod"}, 2, "player or tempo-type, not 'tracker'"},
      {"no threads to choose", {"--threads", "1", "a.mod"}, 2, "unknown option --threads"},
      {"-o for two modules", {"-o", "x.mid", "a.mod", "b.mod"}, 2, "one module only"},
      {"-o and -d", {"-o", "x.mid", "-d", ".", "a.mod"}, 2, "cannot be used together"},
      {"-d not a folder", {"-d", "nowhere", "a.mod"}, 2, "-d nowhere: not a folder"},
      {"--tree without -d", {"--tree", ".", "a.mod"}, 2, "give -d DIR"},
      {"--tree not a folder", {"-d", ".", "--tree", "nowhere", "a.mod"}, 2,
       "--tree nowhere: not a folder"},
      {"--tree with -o", {"-o", "x.mid", "--tree", ".", "a.mod"}, 2, "give -d DIR"},
      {"player timing and a tempo type", {"--timing", "player", "--tempo-type", "0", "a.mod"}, 2,
       "--timing player times the rows itself: --tempo-type does not go with it"},
      {"a tempo type and player timing", {"--tempo-type=1", "--timing=player", "a.mod"}, 2,
       "--tempo-type does not go with it"},
      {"good values",
       {"--drum-channel", "16", "--tempo-type=0", "-o", "x.mid", "a.mod"},
       0,
       ""},
  };
  WriteText("corvane.map", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRun r = Batch(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (*c.err == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
  }
  // A usage error converts nothing, not even the modules before it.
  EXPECT_FALSE(FileExists("a.mid"));
}

TEST_F(BatchTest, HelpDocumentsEveryOption) {
  BatchRun r = Batch({"a.mod", "--help", "-x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* option : {"-o FILE", "-d DIR", "--drum-channel N", "--tempo-type 0|1", "--force",
                             "--quiet", "--guess", "--suggest", "--save", "--timing player", "E6",
                             "--bends", "--tree ROOT", "--help", "--version",
                             "MODULE..."})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_FALSE(FileExists("a.mid"));

  r = Batch({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "corvane-convert 0.2\n");
}

TEST_F(BatchTest, EachFailureIsOneLineNamingTheFile) {
  WriteText("corvane.map", "");
  shelltest::WriteSong("good.mod");
  fixture::ModuleSpec wide = shelltest::Song();
  wide.tag = "40CH";
  shelltest::WriteSong("40ch.mod", wide);
  shelltest::WriteSong("many.mod", shelltest::ManySamples(17));
  // Seventeen programs: one channel too many, from the module settings file.
  std::vector<uint8_t> mm;
  for (int i = 0; i < 31; ++i) mm.insert(mm.end(), {uint8_t(i), 0, 0, 0, 0, 1, 1});
  WriteFile("many.mm", mm);
  shelltest::WriteSong("exists.mod");
  WriteText("exists.mid", "keep me");
  fs::create_directory("folder.mod");
  ASSERT_EQ(mkfifo("fifo.mid", 0644), 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"missing module", {"absent.mod"}, "absent.mod: cannot open the file: No such file"},
      {"a folder", {"folder.mod"}, "folder.mod: is a folder"},
      {"not understood",
       {"40ch.mod"},
       "40ch.mod: The MOD file you have chosen cannot be understood by this program. It is a "
       "module of 40 channels; this program converts modules of 1 to 32 channels only.\n"},
      {"too many instruments",
       {"many.mod"},
       "many.mod: You have selected too many different instruments: 17 (a maximum of 16"},
      {"existing output",
       {"exists.mod"},
       "exists.mid: You have chosen a file which already exists"},
      {"cannot create", {"-o", "no/such/dir.mid", "good.mod"}, "no/such/dir.mid: cannot create"},
      {"module as output", {"--force", "-o", "good.mod", "good.mod"}, "good.mod: is the module"},
      {"a FIFO as output",
       {"--force", "-o", "fifo.mid", "good.mod"},
       "fifo.mid: cannot create the MIDI file: Is a named pipe (FIFO), not a file\n"},
  };
  // In a child, which an alarm ends should a FIFO block it.
  EXPECT_EQ(fixture::RunInChild([&] {
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                BatchRun r = Batch(c.args);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err.rfind(std::string("corvane-convert: ") + c.err, 0), 0u) << r.err;
                EXPECT_EQ(Lines(r.err), 1u) << r.err;
              }
            }),
            "");
  EXPECT_EQ(fixture::ReadText("exists.mid"), "keep me");
  EXPECT_EQ(ReadFile("good.mod"), fixture::BuildModule(shelltest::Song()));
  EXPECT_FALSE(FileExists("many.mid"));

  // The others still convert, and the status tells that one failed.
  BatchRun r = Batch({"absent.mod", "good.mod", "40ch.mod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 2u) << r.err;
  EXPECT_TRUE(FileExists("good.mid"));

  // --force overwrites.
  r = Batch({"--force", "exists.mod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile("exists.mid"), ReadFile("good.mid"));
}

// A FIFO or a device named as a module is refused at once by both programs;
// before, a FIFO blocked them for ever and /dev/zero loaded as a song.
TEST_F(BatchTest, OnlyRegularFilesAreReadAsModules) {
  WriteText("corvane.map", "");
  ASSERT_EQ(mkfifo("fifo.mod", 0644), 0);
  const std::string linked = "zero.mod";
  fs::create_symlink("/dev/zero", linked);
  struct Case {
    const char* module;
    const char* reason;
  } cases[] = {
      {"fifo.mod", "Is a named pipe (FIFO), not a file"},
      {"/dev/zero", "Is a device, not a file"},
      {"zero.mod", "Is a device, not a file"},
      {"/dev/null", "Is a device, not a file"},
  };
  auto tryAll = [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.module);
      BatchRun r = Batch({"-d", ".", c.module});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("corvane-convert: ") + c.module + ": cannot open the file: " +
                           c.reason + "\n");
      ConUseScript();
      ConScriptType(" fq");
      std::string prog = "corvane", mod = c.module;
      char* argv[] = {prog.data(), mod.data(), nullptr};
      EXPECT_EQ(CorvaneMain(2, argv), 0);
    }
  };
  EXPECT_EQ(fixture::RunInChild(tryAll), "");
  for (const char* left : {"/dev/zero.mm", "/dev/null.mm", "zero.mm", "fifo.mm", "zero.mid",
                           "fifo.mid", "/dev/zero.mid"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << left;
}

TEST_F(BatchTest, FailedWriteRemovesNothingButAPlainFile) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteText("corvane.map", "");
  shelltest::WriteSong("a.mod");
  BatchRun r = Batch({"--force", "-o", "/dev/full", "a.mod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "corvane-convert: /dev/full: The MIDI file could not be written completely, perhaps "
            "because the disk is full.\n");
  EXPECT_TRUE(FileExists("/dev/full"));
}

// A disk that fills partway through the file: the half-written file would
// pass for a song that ends early, so it goes.
TEST_F(BatchTest, AFileCutShortByAFullDiskIsRemoved) {
  WriteText("corvane.map", "");
  shelltest::WriteSong("a.mod");
  BatchRun r;
  {
    fixture::FileSizeLimit full(300);  // room for the messages, not for the song
    r = Batch({"-o", "a.mid", "a.mod"});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "corvane-convert: a.mid: The MIDI file could not be written completely, perhaps "
            "because the disk is full.\n");
  EXPECT_FALSE(FileExists("a.mid"));
}

TEST_F(BatchTest, OutputPlaces) {
  WriteText("corvane.map", "");
  fs::create_directories("in/deep");
  fs::create_directory("out");
  shelltest::WriteSong("in/deep/song.mod");
  shelltest::WriteSong("in/tune");
  shelltest::WriteSong("in/a.b.mod");
  EXPECT_EQ(Batch({"in/deep/song.mod", "in/tune", "in/a.b.mod"}).status, 0);
  EXPECT_TRUE(FileExists("in/deep/song.mid"));
  EXPECT_TRUE(FileExists("in/tune.mid"));
  EXPECT_TRUE(FileExists("in/a.b.mid"));
  EXPECT_EQ(Batch({"-d", "out", "in/deep/song.mod", "in/tune"}).status, 0);
  EXPECT_EQ(ReadFile("out/song.mid"), ReadFile("in/deep/song.mid"));
  EXPECT_EQ(ReadFile("out/tune.mid"), ReadFile("in/tune.mid"));
  EXPECT_EQ(Batch({"-o", "named.mid", "--", "in/tune"}).status, 0);
  EXPECT_EQ(ReadFile("named.mid"), ReadFile("in/tune.mid"));
}

// --tree mirrors the folders of the tree under -d: modules of one name in
// different folders get a file each; a module outside the tree is a line of
// its own and the others are converted all the same.
TEST_F(BatchTest, TheTreeOfTheModulesIsMirroredUnderTheDestination) {
  WriteText("corvane.map", "");
  struct Place {
    const char* module;
    const char* midi;  // under out/
  } places[] = {
      {"mods/a/x.mod", "a/x.mid"},          {"mods/b/x.mod", "b/x.mid"},
      {"mods/x.mod", "x.mid"},              {"mods/a/deep/x.MOD", "a/deep/x.mid"},
      {"mods/c/mod.corpses", "c/mod.corpses.mid"},
  };
  fs::create_directory("out");
  std::vector<std::string> args = {"-d", "out", "--tree", "mods"};
  for (const Place& p : places) {
    fs::create_directories(fs::path(p.module).parent_path());
    shelltest::WriteSong(p.module);
    args.push_back(p.module);
  }
  shelltest::WriteSong("elsewhere.mod");
  args.push_back("elsewhere.mod");
  args.push_back("mods/../elsewhere.mod");  // outside too, however it is spelt
  BatchRun r = Batch(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "corvane-convert: elsewhere.mod: is not in the tree mods (--tree), so its MIDI file "
            "has no place under out\n"
            "corvane-convert: mods/../elsewhere.mod: is not in the tree mods (--tree), so its MIDI "
            "file has no place under out\n");
  const std::vector<uint8_t> song = ReadFile("out/x.mid");
  ASSERT_FALSE(song.empty());
  for (const Place& p : places) {
    SCOPED_TRACE(p.module);
    EXPECT_EQ(ReadFile(std::string("out/") + p.midi), song);
  }
  EXPECT_FALSE(FileExists("out/elsewhere.mid"));
  EXPECT_FALSE(FileExists("elsewhere.mid"));
  // The root may be given as the modules are, with a trailing '/' or as ".".
  fs::remove_all("out");
  fs::create_directory("out");
  EXPECT_EQ(Batch({"-d", "out", "--tree", "./mods/", "mods/a/x.mod"}).status, 0);
  EXPECT_EQ(ReadFile("out/a/x.mid"), song);
  EXPECT_EQ(Batch({"-d", "out", "--tree", ".", "./mods/b/x.mod"}).status, 0);
  EXPECT_EQ(ReadFile("out/mods/b/x.mid"), song);
}

// Two modules of one run whose MIDI files would be one file: the second is
// not converted, even with --force, and the first one's file stays.
TEST_F(BatchTest, OutputsThatCollideWithinOneRun) {
  WriteText("corvane.map", "");
  fs::create_directories("a");
  fs::create_directories("b");
  fs::create_directories("out");
  shelltest::WriteSong("a/song.mod");
  shelltest::WriteSong("b/song.mod", shelltest::ManySamples(3));
  ASSERT_EQ(Batch({"-o", "first.mid", "a/song.mod"}).status, 0);
  const std::vector<uint8_t> first = ReadFile("first.mid");
  const std::string collides = " is not converted\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    std::string err;
  } cases[] = {
      {"one base name from two folders",
       {"-d", "out", "a/song.mod", "b/song.mod"},
       "out/song.mid",
       "out/song.mid: is already the MIDI file of a/song.mod in this run; b/song.mod" + collides},
      {"the same, with --force",
       {"--force", "-d", "out", "a/song.mod", "b/song.mod"},
       "out/song.mid",
       "out/song.mid: is already the MIDI file of a/song.mod in this run; b/song.mod" + collides},
      {"a module given twice",
       {"--force", "a/song.mod", "./a/song.mod"},
       "a/song.mid",
       "./a/song.mid: is already the MIDI file of a/song.mod in this run; ./a/song.mod" +
           collides},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out/song.mid");
    fs::remove("a/song.mid");
    BatchRun r = Batch(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-convert: " + c.err);
    EXPECT_EQ(ReadFile(c.output), first);
  }
}

TEST_F(BatchTest, MissingMapIsSaidOnceAndWritesNoSettings) {
  shelltest::WriteSong("a.mod");
  shelltest::WriteSong("b.mod");
  BatchRun r = Batch({"a.mod", "b.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "corvane-convert: corvane.map: Cannot locate the file in the current folder; the "
            "samples keep the settings of their modules\n");
  EXPECT_TRUE(FileExists("a.mid"));
  EXPECT_TRUE(FileExists("b.mid"));
  EXPECT_FALSE(FileExists("corvane.map"));
  EXPECT_FALSE(FileExists("a.mm"));
  EXPECT_FALSE(FileExists("b.mm"));

  r = Batch({"--quiet", "--force", "a.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // With a map and a settings file, neither is touched.
  const std::string map = "bass 33 -12 0 0 0 1 1\n";
  WriteText("corvane.map", map);
  std::vector<uint8_t> mm(31 * 7, 0);
  WriteFile("a.mm", mm);
  r = Batch({"--force", "a.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fixture::ReadText("corvane.map"), map);
  EXPECT_EQ(ReadFile("a.mm"), mm);
}

// A map that is there and is no file of text is said, with the reason,
// even under --quiet (it is a fault, not a folder without a map), and never
// waited for: a FIFO without a writer would hold the run (the child's alarm
// ends one that waits).
TEST_F(BatchTest, AMapThatIsNoRegularFileIsSaidAndNeverWaitedFor) {
  shelltest::WriteSong("a.mod");
  struct Case {
    const char* name;
    std::string map;  // "fifo" or "folder"
    const char* why;
  } cases[] = {
      {"a FIFO", "fifo", "Is a named pipe (FIFO), not a file"},
      {"a folder", "folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("corvane.map");
    if (c.map == "fifo") {
      ASSERT_EQ(mkfifo("corvane.map", 0644), 0);
    } else {
      fs::create_directory("corvane.map");
    }
    EXPECT_EQ(fixture::RunInChild(
                  [&] {
                    BatchRun r = Batch({"--quiet", "--force", "a.mod"});
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, std::string("corvane-convert: corvane.map: ") + c.why +
                                         "; the samples keep the settings of their modules\n");
                  },
                  fixture::Privileges::Keep, 10),
              "");
    EXPECT_TRUE(FileExists("a.mid"));
  }
}

// A settings file of another size than the module's 31 samples need is
// read as it stands, and said once, in one line.
TEST_F(BatchTest, ASettingsFileOfTheWrongSizeIsSaidOnce) {
  WriteText("corvane.map", "");
  shelltest::WriteSong("a.mod");
  struct Case {
    const char* name;
    size_t bytes;
    const char* line;  // "" for none
  } cases[] = {
      {"the right size", 217, ""},
      {"one of 15 samples", 105,
       "corvane-convert: a.mm: the settings file holds 105 bytes where the 31 samples of a.mod "
       "need 217; the missing ones are read as 0\n"},
      {"empty", 0,
       "corvane-convert: a.mm: the settings file holds 0 bytes where the 31 samples of a.mod "
       "need 217; the missing ones are read as 0\n"},
      {"too long", 300,
       "corvane-convert: a.mm: the settings file holds 300 bytes where the 31 samples of a.mod "
       "need 217; the ones beyond them are not read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> mm(c.bytes, 0);
    for (size_t at = 0; at + 7 <= mm.size(); at += 7) mm[at + 5] = mm[at + 6] = 1;
    if (!mm.empty()) mm[0] = 40;  // sample 1 an organ: the bytes are used
    WriteFile("a.mm", mm);
    // Twice in one run: one line.
    BatchRun r = Batch({"--suggest", "a.mod", "a.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.line);
    // Sample 1's row: the organ of the file's first byte, when it has one.
    const size_t row = r.out.find("\n1\t");
    ASSERT_NE(row, std::string::npos) << r.out;
    const std::string first = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
    EXPECT_EQ(first.find("\t40\t") != std::string::npos, c.bytes > 0) << first;
    EXPECT_EQ(Batch({"--quiet", "--suggest", "a.mod"}).err, "");
    EXPECT_EQ(ReadFile("a.mm"), mm);
  }
}

TEST_F(BatchTest, ProgressOnlyOnATerminal) {
  WriteText("corvane.map", "");
  shelltest::WriteSong("a.mod");
  BatchRun r = Batch({"a.mod"}, true);
  EXPECT_EQ(r.status, 0);
  // One line per module: the passes counted up, each written over the one
  // before, and the summary in their place.
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.find("\ra.mod: pass 1 of 32"), 0u) << r.err;
  EXPECT_NE(r.err.find("\ra.mod: pass 32 of 32"), std::string::npos);
  size_t summary = r.err.rfind('\r');
  EXPECT_EQ(r.err.substr(summary, 20), "\ra.mod -> a.mid     ");
  EXPECT_EQ(r.err.back(), '\n');

  EXPECT_EQ(Batch({"--force", "--quiet", "a.mod"}, true).err, "");
  EXPECT_EQ(Batch({"--force", "a.mod"}, false).err, "");
  // A failure while the progress line shows wipes it and takes its place.
  if (!FileExists("/dev/full")) return;
  r = Batch({"--force", "-o", "/dev/full", "a.mod"}, true);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  summary = r.err.rfind('\r');
  EXPECT_EQ(r.err.substr(summary + 1, 28), "corvane-convert: /dev/full: ") << r.err;
  EXPECT_EQ(r.err.find(" -> "), std::string::npos);
}

// The samples of the shell's song, set up through the map and a settings
// file: a chord, a transposition, percussion and volume formulas.
fixture::ModuleSpec Band() {
  fixture::ModuleSpec layout;
  layout.songName = "band";
  const char* names[] = {"ST-01:Piano", "Bass", "Snare", "Kick", "Pad", "Lead"};
  for (int i = 0; i < 6; ++i) {
    fixture::SampleSpec s;
    s.name = names[i];
    s.lengthWords = static_cast<uint16_t>(400 + 300 * i);
    s.volume = static_cast<uint8_t>(40 + 4 * i);
    s.repeatLength = i == 4 ? 100 : 1;
    for (int k = 0; k < 2 * s.lengthWords; ++k)
      s.data.push_back(static_cast<int8_t>((k * (i + 3)) % 200 - 100));
    layout.samples.push_back(s);
  }
  const uint16_t periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  fixture::Pattern a, b;
  for (int row = 0; row < 64; ++row) {
    a.At(row, row % 4, fixture::Note(periods[row % 8], static_cast<uint8_t>(row % 6 + 1)));
    if (row % 3 == 0) b.At(row, 0, fixture::Note(periods[(row / 3) % 8], 1, 0x0, 0x47));
    b.At(row, 1, fixture::Note(periods[row % 8], row % 2 ? 3 : 4, 0xE, 0x92));
    if (row % 8 == 0) b.At(row, 2, fixture::Note(periods[row % 8], 5, 0xA, 0x0F));
    if (row % 5 == 0) b.At(row, 3, fixture::Note(periods[7 - row % 8], 6, 0x3, 0x10));
  }
  a.At(0, 0, fixture::Note(428, 1, 0xF, 0x05));
  b.At(32, 2, fixture::Fx(0xF, 0x8C));
  layout.patterns = {a, b};
  layout.orders = {0, 1, 1, 0};
  layout.songLength = 4;
  return layout;
}

TEST_F(BatchTest, SameBytesAsTheInteractiveConvert) {
  fs::copy_file(fs::path(fixture::SourceDir()) / "data" / "demo.mod", "demo.mod");
  shelltest::WriteSong("band.mod", Band());
  // A long song: every position of the order table.
  fixture::ModuleSpec tour = Band();
  tour.songLength = 128;
  tour.orders.clear();
  for (int i = 0; i < 128; ++i) tour.orders.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : 1));
  shelltest::WriteSong("tour.mod", tour);
  // Piano (by its simplified name) a chord, bass an octave down, snare and
  // kick percussion keys, lead with a volume formula; pad from the settings
  // file of the module below.
  WriteText("corvane.map",
            "bass 33 -12 0 0 0 1 1\n"
            "kick 164 0 0 0 0 1 1\n"
            "lead 80 0 12 0 10 3 2\n"
            "piano 0 0 4 7 0 1 1\n"
            "snare 166 5 0 0 -10 2 1\n");
  std::vector<uint8_t> mm(31 * 7, 0);
  for (int i = 0; i < 31; ++i) mm[i * 7 + 6] = 1;
  mm[4 * 7 + 0] = 48;    // pad: strings,
  mm[4 * 7 + 1] = 0xF4;  // an octave down,
  mm[4 * 7 + 2] = 7;     // with a fifth
  WriteFile("band.mm", mm);

  struct Case {
    const char* name;
    const char* module;
    std::vector<std::string> options;
    std::string keys;  // the same options in the interactive program
  } cases[] = {
      {"demo", "demo.mod", {}, ""},
      {"demo, tempo type 0", "demo.mod", {"--tempo-type", "0"}, "ot0"},
      {"band", "band.mod", {}, ""},
      {"a long song", "tour.mod", {}, ""},
      {"band, drums on 1, tempo type 0",
       "band.mod",
       {"--drum-channel", "1", "--tempo-type", "0"},
       std::string("od") + shelltest::ClearKeys + "1\rot0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--force", "-o", "batch.mid", c.module});
    BatchRun r = Batch(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> batch = ReadFile("batch.mid");
    ASSERT_GT(batch.size(), 100u);
    // The interactive program writes the module settings file when it
    // quits; the batch conversion above ran before it, on the same files.
    std::vector<uint8_t> mmBefore = ReadFile("band.mm");
    EXPECT_EQ(Interactive(c.module, c.keys), batch);
    fs::remove("demo.mm");
    WriteFile("band.mm", mmBefore);
  }
}

}  // namespace
