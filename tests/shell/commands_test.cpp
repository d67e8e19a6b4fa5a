// The program as a whole: menus, start-up from the command line, the command
// loop and shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "samplemap/samplemap.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using fixture::FileExists;
using fixture::ReadFile;
using fixture::WriteText;

// Looks in the current folder, where the tests leave their files. The order of a directory walk is
// not defined, so the callers compare the result only with an empty list.
std::vector<std::string> SettingsFiles() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ".mm") found.push_back(e.path().filename().string());
  return found;
}

using CommandsTest = ShellTest;

// The script holds just the menu's key. When it runs out the program ends with the menu still
// open, and that last screen is what the rows are read from.
TEST_F(CommandsTest, MenusHoldTheirCommandsInOrder) {
  struct Case {
    const char* key;
    int x;  // column of the menu's left frame
    std::vector<std::string> rows;
  } cases[] = {
      {"f",
       2,
       {"│ Dest. midi   │", "│ Source mod   │", "│ ------------ │", "│ Convert      │",
        "│ ------------ │", "│ Quit         │"}},
      {"s",
       11,
       {"│ Map samples  │", "│ Transposing  │", "│ Volume shift │", "│ ------------ │",
        "│ Save info    │"}},
      {"o", 20, {"│ Drum channel │", "│ Tempo type   │"}},
      {"h", 29, {"│ About        │"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ConUseScript();
    Keys(c.key);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(ConRowText(1).find("CORVANE - Amiga Noise/Sound/Protracker to MIDI converter"), 12u);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Cut first, convert second: in code page 437 a cell is one byte, so column x starts at byte
      // x - 1. In UTF-8 a frame character takes three bytes and the columns would no longer match.
      std::string row = Cp437ToUtf8(ConRowBytes(4 + static_cast<int>(i)).substr(c.x - 1, 16));
      EXPECT_EQ(row, c.rows[i]) << "row " << i;
    }
    // The row under the bottom frame must be blank, which catches an extra command. With six rows
    // the entries fill rows 4 to 9, the frame closes on row 10 and row 11 is checked; a seventh
    // entry would push the frame into it.
    std::string below = ConRowBytes(4 + static_cast<int>(c.rows.size()) + 1);
    EXPECT_EQ(below.find_first_not_of(' '), std::string::npos);
  }
}

TEST_F(CommandsTest, CommandsByCodeWithAndWithoutAModule) {
  WriteSong("a.mod");
  WriteText("corvane.map", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    const char* shown;
  } cases[] = {
      {"map samples, no module", {}, "sm", NoModule},
      {"transposing, no module", {}, "st", NoModule},
      {"volume shift, no module", {}, "sv", NoModule},
      {"save info, no module", {}, "ss", NoModule},
      {"convert, no files", {}, "fc", NoFiles},
      {"drum channel, no module", {}, "od", "Please enter the channel that any percussion"},
      {"tempo type, no module", {}, "ot", "is set to type 1, which is the older tempo"},
      {"about", {}, "ha", "CORVANE version 0.2"},
      {"upper-case letters", {}, "HA", "CORVANE version 0.2"},
      {"one argument: the module", {"a.mod"}, "sm", SampleList},
      {"one argument: no destination", {"a.mod"}, "fc", NoFiles},
      {"a missing module is dropped", {"nosuch.mod"}, " sm", NoModule},
      {"two arguments: both files", {"a.mod", "out.mid"}, "st", SampleList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConUseScript();
    Keys(c.keys);
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_TRUE(Shows(c.shown)) << ConScreenText();
  }
}

TEST_F(CommandsTest, ExistingMidiFileIsAskedAboutBeforeTheModuleIsRead) {
  WriteSong("a.mod");  // no corvane.map: a module that is read shows its own box
  WriteText("out.mid", "precious");
  // The first key the program waits for is the answer to the question.
  EXPECT_EQ(Run({"a.mod", "out.mid"}), 0);
  // With no keys the run stops at the first wait. The question on screen without the missing-map
  // box proves that the module was not yet read.
  EXPECT_TRUE(Shows(Overwrite));
  EXPECT_FALSE(Shows(NoFile));

  // RETURN alone counts as no. A yes empties the file at once, before any conversion.
  struct Case {
    const char* answer;
    std::string left;  // what out.mid holds afterwards
  } cases[] = {{"n", "precious"}, {"\r", "precious"}, {"Y", ""}, {"y", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Written again for each case, since a yes leaves the file empty for the next one.
    WriteText("out.mid", "precious");
    ConUseScript();
    Keys(c.answer);
    EXPECT_EQ(Run({"a.mod", "out.mid", "third.mid"}), 0);
    EXPECT_TRUE(Shows(NoFile)) << "the module comes after the question";
    EXPECT_EQ(fixture::ReadText("out.mid"), c.left);
    // A third argument is not taken as a destination, not even after the second was declined.
    EXPECT_FALSE(FileExists("third.mid"));
  }
}

TEST_F(CommandsTest, DeclinedOverwriteStartsWithoutDestination) {
  WriteSong("a.mod");
  WriteText("corvane.map", "");
  WriteText("out.mid", "precious");
  Keys("n");
  Keys("fc");
  Run({"a.mod", "out.mid"});
  // The module is loaded here, so the message can only come from the missing destination.
  EXPECT_TRUE(Shows(NoFiles));
  EXPECT_EQ(fixture::ReadText("out.mid"), "precious");
}

TEST_F(CommandsTest, RefusedModuleIsNotLoaded) {
  struct Case {
    const char* file;
    const char* tag;
    const char* channels;  // the line naming the channel count, or none
  } cases[] = {
      {"33ch.mod", "33CH", "It is a module of 33 channels; this program"},
      {"99cn.mod", "99CN", "It is a module of 99 channels; this program"},
      {"tdz0.mod", "TDZ0", "It is a module of 0 channels; this program"},
      {"bad.mod", "M.K.", nullptr},
  };
  WriteText("corvane.map", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fixture::ModuleSpec layout = Song();
    layout.tag = c.tag;
    if (!c.channels) layout.samples[1].name = "\x01oops";
    WriteSong(c.file, layout);
    ConUseScript();
    Run({c.file});
    EXPECT_TRUE(Shows(Refused));
    if (c.channels) {
      EXPECT_TRUE(Shows(c.channels));
      EXPECT_TRUE(Shows("converts modules of 1 to 32 channels only."));
    } else {
      EXPECT_FALSE(Shows("channels only."));
    }
    ConUseScript();
    Keys(" sm");
    Run({c.file});
    EXPECT_TRUE(Shows(NoModule));
  }
  EXPECT_EQ(SettingsFiles(), std::vector<std::string>{});
}

TEST_F(CommandsTest, ModuleWithoutMapIsClosed) {
  WriteSong("a.mod");
  Run({"a.mod"});
  EXPECT_TRUE(Shows(NoFile));
  EXPECT_TRUE(Shows("corvane.map"));
  // The input ended inside the load: the module must not count as loaded,
  // so nothing is written over its settings file.
  EXPECT_FALSE(FileExists("a.mm"));

  ConUseScript();
  Keys(" sm");
  Run({"a.mod"});
  EXPECT_TRUE(Shows(NoModule));
  EXPECT_FALSE(FileExists("a.mm"));
}

TEST_F(CommandsTest, QuitWritesTheSettingsFileOnlyWithAModule) {
  WriteSong("a.mod");
  // After the name come the instrument, three transpositions, then add, multiply and divide. These
  // are the seven values that the settings file keeps for a sample, one byte each.
  WriteText("corvane.map", "bass 33 -12 0 0 0 1 1\n");
  Keys("fq");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(SettingsFiles(), std::vector<std::string>{});

  // Quit, and the end of the keyboard input, leave the same way.
  for (const char* keys : {"fq", ""}) {
    SCOPED_TRACE(keys);
    // Without this the second round could pass on the file written by the first.
    std::filesystem::remove("a.mm");
    ConUseScript();
    Keys(keys);
    EXPECT_EQ(Run({"a.mod"}), 0);
    std::vector<uint8_t> mm = ReadFile("a.mm");
    // 31 samples of 7 bytes make 217 bytes, whatever number the song uses. In the first record -12
    // is stored as 256 - 12 = 244, or 0xF4.
    ASSERT_EQ(mm.size(), 31u * 7);
    // Sample 1 took its settings from the map line.
    EXPECT_EQ(std::vector<uint8_t>(mm.begin(), mm.begin() + 7),
              (std::vector<uint8_t>{33, 0xF4, 0, 0, 0, 1, 1}));
  }
}

// Leaving a module (Quit, Source mod, the end of the keys) writes its
// settings file only when the settings differ from those loaded, or when
// the module had none of its own; otherwise the file stays as it is,
// whatever another program wrote into it meanwhile.
TEST_F(CommandsTest, LeavingAModuleWritesItsSettingsOnlyWhenTheyChanged) {
  const std::string transposeMinus12 = std::string("st\r") + ClearKeys + "-12\r" + EscKey;
  const std::string transposeZero = std::string("st\r") + ClearKeys + "0\r" + EscKey;
  std::vector<uint8_t> own(31 * 7, 0), other(31 * 7, 0);
  own[0] = 7;     // sample 1: instrument 7, the rest 0
  other[0] = 42;  // what another program writes meanwhile
  struct Case {
    const char* name;
    const char* module;
    const char* fileBefore;  // a settings file holding `own`; "" for none
    std::string keys;
    bool otherWrites;     // another program writes the module's settings file meanwhile
    const char* written;  // the settings file that must hold the program's settings; "" none
    int transpose;        // then: sample 1's first transposition in it
  } cases[] = {
      {"nothing changed: Quit", "a.mod", "a.mm", "fq", true, "", 0},
      {"nothing changed: the keys end", "a.mod", "a.mm", "", true, "", 0},
      {"nothing changed: Source mod, Escape, Quit", "a.mod", "a.mm",
       std::string("fs") + EscKey + "fq", true, "", 0},
      {"changed and changed back", "a.mod", "a.mm", transposeMinus12 + transposeZero + "fq", true,
       "", 0},
      {"changed: the user's change wins", "a.mod", "a.mm", transposeMinus12 + "fq", true, "a.mm",
       -12},
      {"changed, then Source mod", "a.mod", "a.mm",
       transposeMinus12 + "fs" + ClearKeys + "\r" + "fq", true, "a.mm", -12},
      {"no file of its own", "a.mod", "", "fq", false, "a.mm", 0},
      {"no file of its own, and one written meanwhile", "a.mod", "", "fq", true, "", 0},
      {"no file of its own, changed, and one written meanwhile", "a.mod", "",
       transposeMinus12 + "fq", true, "a.mm", -12},
      {"only a file of the old name", "a.b.mod", "a.mm", "fq", false, "a.b.mm", 0},
      {"only a file of the old name, and the new one written meanwhile", "a.b.mod", "a.mm", "fq",
       true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    WriteSong(c.module);
    WriteText("corvane.map", "");
    const std::string target = SettingsFileName(c.module);
    if (*c.fileBefore) fixture::WriteFile(c.fileBefore, own);
    // Another program writes the file while the program waits for its
    // first key (as corvane-convert --suggest --save run meanwhile would).
    bool written = false;
    scripttest::UseRecordingConsole(c.keys.c_str()).onKey = [&] {
      if (c.otherWrites && !written) fixture::WriteFile(target, other);
      written = true;
    };
    EXPECT_EQ(Run({c.module}), 0);
    if (!*c.written) {
      EXPECT_EQ(ReadFile(target), other) << "the other program's settings stay";
      continue;
    }
    std::vector<uint8_t> mm = ReadFile(c.written);
    ASSERT_EQ(mm.size(), 31u * 7);
    EXPECT_EQ(mm[0], *c.fileBefore ? 7 : 0);  // from the file loaded, not the other program
    EXPECT_EQ(static_cast<int8_t>(mm[1]), c.transpose);
    // A file of the old name stays as it was.
    if (std::string(c.fileBefore) != target && *c.fileBefore) {
      EXPECT_EQ(ReadFile(c.fileBefore), own);
    }
  }
}

TEST_F(CommandsTest, ConvertWritesOneConversionHoweverOftenItRuns) {
  WriteSong("a.mod");
  WriteText("corvane.map", "");
  Keys("fc");
  Run({"a.mod", "once.mid"});
  std::vector<uint8_t> once = ReadFile("once.mid");
  // A MIDI header chunk takes 14 bytes: the id, a four-byte length and six bytes of data. Anything
  // longer has at least begun a track.
  ASSERT_GT(once.size(), 14u);
  EXPECT_EQ(std::string(once.begin(), once.begin() + 4), "MThd");

  ConUseScript();
  Keys("fcfcfc");
  Run({"a.mod", "thrice.mid"});
  // Equal bytes mean that a later conversion neither appends to the file nor starts from values
  // that an earlier one left behind.
  EXPECT_EQ(ReadFile("thrice.mid"), once);
}

// Keeps, of every screen the program shows, the progress box's pass line
// ("" for a screen without the box), each once.
void KeepPassLines(std::vector<std::string>& shown) {
  std::string line;
  for (int y = 1; y < ConRows; ++y) {
    if (ConRowText(y).find("Currently converting") == std::string::npos) continue;
    const std::string below = ConRowText(y + 1);
    const size_t at = below.find("sample");
    if (at != std::string::npos) line = below.substr(at, below.find(' ', at + 7) - at);
  }
  if (shown.empty() || shown.back() != line) shown.push_back(line);
}

// The box names each pass that walks the song as it begins: the tempo
// track's, then those of the samples with data, never an empty slot's; it is
// gone once the conversion is done.
TEST_F(CommandsTest, ConvertShowsEachPassThatWalksTheSong) {
  fixture::ModuleSpec layout = Song();
  layout.samples.insert(layout.samples.begin() + 1, fixture::SampleSpec{});  // slot 2 empty
  WriteSong("a.mod", layout);
  WriteText("corvane.map", "");
  std::vector<std::string> shown;
  scripttest::UseRecordingConsole("fc").onShow = [&] { KeepPassLines(shown); };
  Run({"a.mod", "out.mid"});
  EXPECT_EQ(shown, (std::vector<std::string>{"", "sample 0", "sample 1", "sample 3", ""}));
  EXPECT_GT(ReadFile("out.mid").size(), 14u);
}

TEST_F(CommandsTest, ConvertAllowsSixteenChannels) {
  for (int n : {16, 17}) {
    SCOPED_TRACE(n);
    WriteSong("many.mod", ManySamples(n));
    std::string map;
    // Each sample gets a program of its own, so n samples need n channels: 16 just fit and 17 are
    // one too many. A line reads like "s01 1 0 0 0 0 1 1".
    for (int i = 1; i <= n; ++i)
      map += "s" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " + std::to_string(i) +
             " 0 0 0 0 1 1\n";
    WriteText("corvane.map", map);
    std::filesystem::remove("many.mm");
    // An out.mid left by the first round would bring up the overwrite question, which would take
    // the keys meant for Convert.
    std::filesystem::remove("out.mid");
    ConUseScript();
    Keys("fc");
    Run({"many.mod", "out.mid"});
    EXPECT_EQ(Shows(TooMany), n == 17);
    // The file is created when the program starts, so a refused conversion shows as an empty file.
    EXPECT_EQ(ReadFile("out.mid").empty(), n == 17);
  }
}

TEST_F(CommandsTest, FailedWriteIsReported) {
  // On Linux this device opens normally and fails each write as if the disk were full, so the
  // error appears during the conversion and not when the destination is chosen.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteSong("a.mod");
  WriteText("corvane.map", "");
  Keys("y");  // /dev/full exists: the overwrite question comes first
  Keys("fc");
  Run({"a.mod", "/dev/full"});
  EXPECT_TRUE(Shows(WriteError)) << ConScreenText();
  EXPECT_TRUE(Shows("The MIDI file could not be written completely,"));
}

}  // namespace
}  // namespace shelltest
