// Choosing the files: Dest. midi and Source mod through the input box.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/child_process.h"

namespace shelltest {
namespace {

using fixture::FileExists;
using fixture::ReadFile;
using fixture::ReadText;
using fixture::WriteText;

// The entry field of the file-name box: its last row, 35 cells from column 22.
std::string FileField() { return ConRowBytes(15).substr(21, 35); }

class FileSelectTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    WriteSong("a.mod");
    WriteSong("b.mod");
    WriteText("corvane.map", "");
  }
};

TEST_F(FileSelectTest, DestMidiCreatesTheFileAtOnce) {
  Keys("fd");
  Keys("new.mid");
  Keys(EnterKey);
  Keys("fd");
  Run({});
  EXPECT_TRUE(FileExists("new.mid"));
  EXPECT_TRUE(ReadFile("new.mid").empty());
  // The box of the next Dest. midi starts with the chosen name.
  EXPECT_TRUE(Shows("MIDI file below."));
  EXPECT_EQ(FileField(), std::string("new.mid") + std::string(28, ' '));
}

TEST_F(FileSelectTest, DeclinedOverwriteKeepsTheDestinationOpenWithoutAName) {
  // Chosen at start, then chosen again (the box holds its name) and declined.
  Keys("fd");
  Keys(EnterKey);
  Keys("n");
  Keys("fd");
  Run({"a.mod", "out.mid"});
  EXPECT_EQ(FileField(), std::string(35, ' '));

  // Convert still writes to it.
  std::filesystem::remove("out.mid");
  ConUseScript();
  Keys("fd");
  Keys(EnterKey);
  Keys("n");
  Keys("fc");
  Run({"a.mod", "out.mid"});
  EXPECT_EQ(ReadText("out.mid").substr(0, 4), "MThd");
}

TEST_F(FileSelectTest, DestMidiThatCannotBeCreatedClosesThePreviousOne) {
  Keys("fd");
  Keys(ClearKeys);
  Keys("nodir/x.mid");
  Keys(EnterKey);
  Keys(" ");  // closes the box that says why
  Keys("fc");
  Run({"a.mod", "out.mid"});
  EXPECT_TRUE(Shows(NoFiles));
  EXPECT_TRUE(ReadFile("out.mid").empty());
}

TEST_F(FileSelectTest, SourceModSavesTheOldModuleBeforeTheBox) {
  Keys("fs");
  Run({"a.mod"});
  EXPECT_TRUE(Shows("MOD file below."));
  EXPECT_EQ(FileField(), std::string("a.mod") + std::string(30, ' '));
  EXPECT_EQ(ReadFile("a.mm").size(), 31u * 7);
}

TEST_F(FileSelectTest, SourceModLoadsTheNewModule) {
  Keys("fs");
  Keys(ClearKeys);
  Keys("b.mod");
  Keys(EnterKey);
  Keys("sm");
  Run({"a.mod"});
  EXPECT_TRUE(Shows(SampleList));
  EXPECT_TRUE(FileExists("a.mm"));
  EXPECT_TRUE(FileExists("b.mm")) << "written when the program left it";
}

TEST_F(FileSelectTest, SourceModThatCannotBeOpenedLeavesNoModule) {
  Keys("fs");
  Keys(ClearKeys);
  Keys("nosuch.mod");
  Keys(EnterKey);
  Keys(" ");  // closes the box that says why
  Keys("sm");
  Run({"a.mod"});
  EXPECT_TRUE(Shows(NoModule));
}

TEST_F(FileSelectTest, SourceModWithEscapeReloadsTheModule) {
  // The map gives sample 1 a transposition of 5 at every load.
  WriteText("corvane.map", "bass 0 5 0 0 0 1 1\n");
  // Set it to -12, then Source mod and Escape: the settings file takes the
  // -12, the module is read again and the map sets 5 once more, as the
  // Transposing list shows when the keys end.
  Keys("st");
  Keys(EnterKey);
  Keys(ClearKeys);
  Keys("-12");
  Keys(EnterKey);
  Keys(EscKey);
  Keys("fs");
  Keys(EscKey);
  Keys("st");
  Run({"a.mod"});
  EXPECT_TRUE(Shows("*Bass" + std::string(22 - 4 + 1 + 13, ' ') + "5")) << ConScreenText();
  // Nothing changed after the reload, so leaving wrote nothing more: the
  // file keeps what Source mod wrote.
  std::vector<uint8_t> mm = ReadFile("a.mm");
  ASSERT_EQ(mm.size(), 31u * 7);
  EXPECT_EQ(mm[1], 0xF4);
}

TEST_F(FileSelectTest, SourceModWithAnEmptyEntryKeepsTheModuleWithoutAName) {
  Keys("fs");
  Keys(ClearKeys);
  Keys(EnterKey);
  // Still loaded: its list opens. The change is not saved any more.
  Keys("st");
  Keys(EnterKey);
  Keys(ClearKeys);
  Keys("-12");
  Keys(EnterKey);
  Keys(EscKey);
  Keys("fq");
  Run({"a.mod"});
  EXPECT_EQ(Mod.Samples.Info[0].Transpose[0], -12);
  std::vector<uint8_t> mm = ReadFile("a.mm");
  ASSERT_EQ(mm.size(), 31u * 7);
  EXPECT_EQ(mm[1], 0) << "only the save before the box was written";
}

TEST_F(FileSelectTest, RefusedModuleKeepsItsNameForTheNextBox) {
  fixture::ModuleSpec wide = Song();
  wide.tag = "33CH";
  WriteSong("33ch.mod", wide);
  Keys("fs");
  Keys("33ch.mod");
  Keys(EnterKey);
  Keys(" ");  // closes the refusal
  Keys("fs");
  Run({});
  EXPECT_EQ(FileField(), std::string("33ch.mod") + std::string(27, ' '));
  EXPECT_FALSE(FileExists("33ch.mm"));
}

// File names are in the locale's encoding (UTF-8), the field shows code
// page 437: typed names are converted to UTF-8, names from the command line
// to the field's characters, and a name with a character the code page
// lacks shows '?' there and is kept as it was unless it is edited.
TEST_F(FileSelectTest, NamesOutsideAsciiMeetTheFieldInItsCodePage) {
  struct Utf8Locale {
    std::string old = std::setlocale(LC_CTYPE, nullptr);
    Utf8Locale() { EXPECT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "no C.UTF-8 locale"; }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, old.c_str()); }
  } utf8;
  const std::string eAcute = "\xC3\xA9", uUmlaut = "\xC3\xBC", euro = "\xE2\x82\xAC";
  WriteSong(uUmlaut + ".mod");
  WriteSong(euro + ".mod");
  WriteSong("\xFF.mod");  // no UTF-8 at all

  // Typed "é.mid" (0x82 in the field) creates "é.mid" in UTF-8.
  Keys("fd\x82.mid\r");
  Run({});
  EXPECT_TRUE(FileExists(eAcute + ".mid"));
  EXPECT_FALSE(FileExists("\x82.mid"));

  // Typed "ü.mod" (0x81) opens the existing "ü.mod".
  ConUseScript();
  Keys("fs\x81.mod\rsm");
  Run({});
  EXPECT_TRUE(Shows(SampleList));

  struct Case {
    std::string name;   // on the command line
    std::string field;  // what the field shows
  } cases[] = {
      {uUmlaut + ".mod", "\x81.mod"},
      {euro + ".mod", "?.mod"},
      {"\xFF.mod", "?.mod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ConUseScript();
    Keys("fs");
    Run({c.name});
    EXPECT_EQ(FileField(), c.field + std::string(35 - c.field.size(), ' '));
    // RETURN on the name as shown opens the file of that name, as ESC does.
    for (const char* key : {EnterKey, EscKey}) {
      ConUseScript();
      Keys(std::string("fs") + key + "sm");
      Run({c.name});
      EXPECT_TRUE(Shows(SampleList)) << ConScreenText();
    }
  }

  // A name in a box is shown in the code page as well.
  ConUseScript();
  Run({"\xC3\xB1.mod"});  // "ñ.mod", missing
  EXPECT_TRUE(Shows("│ ñ.mod ")) << ConScreenText();
}

// Leaves a socket of that name in the folder.
bool MakeSocket(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path, sizeof address.sun_path - 1);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// A name that cannot be opened gets a box with the name and the system's
// reason at once, whether it came from the command line or the file box;
// then the program goes on without that file.
TEST_F(FileSelectTest, NamesThatCannotBeOpenedGetABoxWithTheReason) {
  namespace fs = std::filesystem;
  fs::create_directory("folder.mod");
  fs::create_directory("folder.mid");
  fs::create_symlink("loop.mod", "loop.mod");
  fs::create_symlink("loop.mid", "loop.mid");
  WriteSong("secret.mod");
  chmod("secret.mod", 0);
  fs::create_directory("ro");
  ASSERT_EQ(mkfifo("fifo.mod", 0644), 0);
  // Both open to every user: the FIFO must be refused for what it is.
  ASSERT_EQ(mkfifo("fifo.mid", 0666), 0);
  ASSERT_TRUE(MakeSocket("socket.mid"));
  chmod("fifo.mid", 0666);
  chmod("socket.mid", 0666);
  struct Case {
    const char* what;
    const char* name;
    bool midi;  // the MIDI file, else the module
    bool asks;  // the name exists, so the overwrite question comes first
    const char* reason;
  } cases[] = {
      {"missing file", "nosuch.mod", false, false, "No such file or directory."},
      {"missing folder", "nodir/a.mod", false, false, "No such file or directory."},
      {"a folder", "folder.mod", false, false, "Is a directory."},
      {"a symlink loop", "loop.mod", false, false, "Too many levels of symbolic links."},
      {"no permission", "secret.mod", false, false, "Permission denied."},
      {"a FIFO", "fifo.mod", false, false, "Is a named pipe (FIFO), not a file."},
      {"a device", "/dev/zero", false, false, "Is a device, not a file."},
      {"missing folder", "nodir/x.mid", true, false, "No such file or directory."},
      {"a folder", "folder.mid", true, true, "Is a directory."},
      {"a symlink loop", "loop.mid", true, true, "Too many levels of symbolic links."},
      {"no permission", "ro/x.mid", true, false, "Permission denied."},
      {"a FIFO", "fifo.mid", true, true, "Is a named pipe (FIFO), not a file."},
      {"a socket", "socket.mid", true, true, "Is a socket, not a file."},
  };
  auto tryAll = [&] {
    chmod("ro", 0555);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.midi ? "MIDI file, " : "module, ") + c.what);
      const std::string answer = c.asks ? "y" : "";
      const std::string typed = std::string(c.midi ? "fd" : "fs") + c.name + EnterKey + answer;
      // The same box on the command line and from the file box.
      for (bool fromBox : {false, true}) {
        SCOPED_TRACE(fromBox ? "file box" : "command line");
        std::vector<std::string> args;
        if (c.midi) args.push_back("a.mod");
        if (!fromBox) args.push_back(c.name);
        ConUseScript();
        Keys(fromBox ? typed : answer);
        Run(args);
        EXPECT_TRUE(
            Shows(c.midi ? "The MIDI file cannot be created:" : "The MOD file cannot be opened:"))
            << ConScreenText();
        EXPECT_TRUE(Shows(std::string("│ ") + c.name + " ")) << "on a line of its own";
        EXPECT_TRUE(Shows(c.reason));
        EXPECT_TRUE(Shows(c.midi ? "No MIDI file is chosen now." : "No module is loaded now."));
        // After the box the program goes on without the file.
        ConUseScript();
        Keys((fromBox ? typed : answer) + " " + (c.midi ? "fc" : "sm"));
        Run(args);
        EXPECT_TRUE(Shows(c.midi ? NoFiles : NoModule)) << ConScreenText();
      }
    }
  };
  // Permissions count only for a user other than root; the FIFO must not
  // hold the suite should it block.
  EXPECT_EQ(fixture::RunInChild(tryAll, fixture::Privileges::DropRoot), "");
}

}  // namespace
}  // namespace shelltest
