// The module settings file, the lookup in "corvane.map" and the two text
// helpers SimplifyName and GetLine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "samplemap/samplemap.h"
#include "tests/support/mod_builder.h"
#include "tests/support/sample_table.h"

using fixture::LoadWithoutModule;
using fixture::MakeSample;
using fixture::MakeTable;

namespace {

// Checks how a module's sample settings travel between the sample table, the module's settings
// file and "corvane.map". SaveDefaults writes seven bytes for each sample: instrument, three
// transpositions, then the volume shift as add, multiply and divide. Loading takes these records
// first, or proposes values from the sample data when there is no file, and the map then overrides
// the samples whose simplified names it lists. The file names are relative, so a test needs its
// scratch folder before it writes anything. SimplifyName, which makes the map's keys,
// SettingsFileName and GetLine are tested on their own.
TEST(SimplifyName, Examples) {
  // The prefix is "st-" in any case, two characters and a colon in sixth place. Once it is gone,
  // blanks at both ends are dropped, inner ones become '_' and ASCII letters turn small: "sT-99:
  // Drum  Loop " gives "drum__loop".
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"prefix, inner and trailing blanks", "ST-01:Bass Guitar  ", "bass_guitar"},
      {"leading blanks", "  Lead Synth", "lead_synth"},
      {"prefix in mixed case", "St-xy:Piano", "piano"},
      {"colon not the sixth character", "ST-01 :x", "st-01_:x"},
      {"colon too early", "st-1:xyz", "st-1:xyz"},
      {"no st- at the start", "xt-01:abc", "xt-01:abc"},
      {"blanks only", "      ", ""},
      {"prefix only", "st-01:", ""},
      {"prefix and blanks", "st-01:    ", ""},
      {"inner runs of blanks each become '_'", "sT-99: Drum  Loop ", "drum__loop"},
      {"tabs are not blanks", "\tTab\t", "\ttab\t"},
      {"bytes above 127 stay", "\xC4HIGH\x8E", "\xC4high\x8E"},
      {"empty", "", ""},
      {"all 22 characters", "ABCDEFGHIJKLMNOPQRSTUV", "abcdefghijklmnopqrstuv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SimplifyName(c.input), c.expected);
  }
}

TEST(SettingsFileName, ATrailingModExtensionGoesElseTheWholeNameStays) {
  // Only a ".mod" at the very end, in any case, gives way to ".mm", and only when something stands
  // before it: ".mod" becomes ".mod.mm". Dots elsewhere, in folder names too, cut nothing off.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"SONG.MOD", "SONG.mm"},
      {"song.mod", "song.mm"},
      {"Song.MoD", "Song.mm"},
      {"SONG", "SONG.mm"},
      {"A.B.MOD", "A.B.mm"},
      {"song.v1.mod", "song.v1.mm"},
      {"mod.corpses", "mod.corpses.mm"},
      {"mod.tune", "mod.tune.mm"},
      {"song.nst", "song.nst.mm"},
      {"song.mod.bak", "song.mod.bak.mm"},
      {".mod", ".mod.mm"},
      {"x.mod", "x.mm"},
      {"../music/song.mod", "../music/song.mm"},
      {"my.music/song.mod", "my.music/song.mm"},
      {"my.music/song", "my.music/song.mm"},
      {"dir.mod/x", "dir.mod/x.mm"},
      {"/abs/dir.x/a.b.mod", "/abs/dir.x/a.b.mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SettingsFileName(c.input), c.expected);
  }
  // No length limit may cut the name: 300 characters come through whole.
  std::string longName(300, 'x');
  EXPECT_EQ(SettingsFileName(longName + ".mod"), longName + ".mm");
}

// A settings file under the name of the old rule (the module's name cut at
// its first '.') is read when the module has none of its own and no other
// module of its folder had that old name too; it is never removed.
TEST(SettingsFileName, AFileOfTheOldNameIsReadOnlyWhenItIsNoOtherModulesToo) {
  namespace fs = std::filesystem;
  // For "mod.corpses" the old rule gives "mod.mm", the same as for "mod.finally", so with both
  // modules present the file could belong to either and is left unread.
  struct Case {
    const char* name;
    const char* module;
    std::vector<std::string> others;  // further files, each holding one byte
    std::vector<std::string> settings;  // settings files: the first byte is their number
    const char* read;                   // the file read; "" for the analysis
  } cases[] = {
      {"the old name alone", "A.B.MOD", {}, {"A.mm"}, "A.mm"},
      {"the new name first", "A.B.MOD", {}, {"A.mm", "A.B.mm"}, "A.B.mm"},
      {"an Amiga name with a sibling", "mod.corpses", {"mod.finally"}, {"mod.mm"}, ""},
      {"MIDI files and icons are no modules", "mod.corpses",
       {"mod.corpses.info", "mod.mid", "mod.finally.MID"}, {"mod.mm"}, "mod.mm"},
      {"the old name is another module's own", "A.B.MOD", {"A.MOD"}, {"A.mm"}, ""},
      {"a module of another folder does not count", "sub/mod.x", {"mod.y"}, {"sub/mod.mm"},
       "sub/mod.mm"},
      {"one dot: the names agree", "SONG.MOD", {"SONG.TXT"}, {"SONG.mm"}, "SONG.mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ScratchDir dir;
    fs::create_directory("sub");
    fixture::WriteFile(c.module, {1});
    for (const std::string& other : c.others) fixture::WriteFile(other, {1});
    // One whole record for the single sample. The instrument byte is 10 for the first file and 11
    // for the second, so the loaded instrument tells which file was read.
    for (size_t k = 0; k < c.settings.size(); ++k)
      fixture::WriteFile(c.settings[k], {static_cast<uint8_t>(10 + k), 0, 0, 0, 0, 1, 1});
        SampleTable table = MakeTable({MakeSample("a")});
    SettingsRead read;
    // Never opened: the analysis gets no sample data here, and the instrument is expected to be 0
    // when no settings file is read.
    BufFile noModule;
    LoadSettings(table, c.module, noModule, SongHead{}, &read);
    EXPECT_EQ(read.File, c.read);
    // OldName must be set exactly when a file was read and its name is not the one
    // SettingsFileName gives now.
    EXPECT_EQ(read.OldName, !read.File.empty() && read.File != SettingsFileName(c.module));
    int expectedInstr = 0;
    // An empty c.read matches no file, which leaves the expected instrument at 0.
    for (size_t k = 0; k < c.settings.size(); ++k)
      if (c.settings[k] == c.read) expectedInstr = static_cast<int>(10 + k);
    EXPECT_EQ(table.Info[0].MidiInstr, expectedInstr);
    for (const std::string& file : c.settings) EXPECT_TRUE(fixture::FileExists(file)) << file;
  }
}

// Reads every line of `text` with GetLine until it has given `reads` results.
std::vector<std::optional<std::string>> ReadLines(const std::string& text, int reads) {
  fixture::ScratchDir dir;
  fixture::WriteText("lines.txt", text);
  std::FILE* f = std::fopen("lines.txt", "r");
  std::vector<std::optional<std::string>> out;
  // GetLine gives nullopt for an empty line as well as at the end of the file, so the loop counts
  // its reads instead of stopping at the first nullopt.
  for (int i = 0; i < reads; ++i) out.push_back(GetLine(f));
  std::fclose(f);
  return out;
}

TEST(GetLine, LineEnds) {
  using Lines = std::vector<std::optional<std::string>>;
  const std::string longLine(1000, 'q');
  struct Case {
    const char* name;
    std::string text;
    Lines expected;
  } cases[] = {
      {"plain lines", "ab\ncd\n", {"ab", "cd", std::nullopt}},
      {"last line without a line feed", "ab\ncd", {"ab", "cd", std::nullopt}},
      {"CR LF from DOS", "ab\r\ncd\r\n", {"ab", "cd", std::nullopt}},
      {"a CR inside a line stays", "a\rb\n", {"a\rb", std::nullopt}},
      {"an empty line reads as none, the next line follows",
       "ab\n\ncd\n",
       {"ab", std::nullopt, "cd"}},
      {"an empty DOS line", "\r\ncd\n", {std::nullopt, "cd"}},
      {"a long line is read whole", "x\n" + longLine + "\ny\n", {"x", longLine, "y", std::nullopt}},
      {"trailing blanks are kept", "ab  \n", {"ab  ", std::nullopt}},
      {"empty file", "", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length of the expected list sets the number of reads, so a trailing nullopt in a case
    // checks the end of the file.
    EXPECT_EQ(ReadLines(c.text, static_cast<int>(c.expected.size())), c.expected);
  }
}

// --- The module settings file -------------------------------------------------

class SettingsFiles : public ::testing::Test {
 protected:
  // As a member it is there before the test body starts and goes after it ends, so no test sees
  // the files of another.
  fixture::ScratchDir dir;
};

TEST_F(SettingsFiles, RoundTripOf15And31Samples) {
  for (int count : {15, 31}) {
    SCOPED_TRACE(count);
    SampleTable table;
    table.NumSamples = static_cast<uint8_t>(count);
    // Every third sample has length 0, which shows that samples without data keep their settings
    // too. All numbers fit their byte: the instrument reaches 240 at most, and the others stay
    // between -30 and 60.
    for (int i = 0; i < count; ++i)
      table.Info[i] = MakeSample(
          "s" + std::to_string(i), i % 3 ? 10 : 0, static_cast<uint8_t>(i * 8),
          {int16_t(-i), int16_t(i), int16_t(2 * i)}, {int16_t(i - 20), int16_t(i), int16_t(i + 1)});
    // Two known values for the byte checks below, in place of what the loop has set.
    table.Info[1].Transpose[0] = -12;
    table.Info[2].MidiInstr = 128 + 36;
    SaveDefaults(table, "SONG.MOD");
    std::vector<uint8_t> bytes = fixture::ReadFile("SONG.mm");
    ASSERT_EQ(bytes.size(), size_t(7 * count));
    // Records are seven bytes long, so byte 8 is the first transposition of sample 1. As a two's
    // complement byte, -12 is 256 - 12 = 244, or 0xF4.
    EXPECT_EQ(bytes[7 * 1 + 1], 0xF4);  // -12
    EXPECT_EQ(bytes[7 * 2 + 0], 164);   // percussion key 36

    // An empty map is still a map: the lookup ends with Done rather than NoMap and changes none of
    // the loaded values.
    fixture::WriteText("corvane.map", "");
    SampleTable back;
    back.NumSamples = static_cast<uint8_t>(count);
    // The fresh table shares names and lengths with the saved one; the settings compared below
    // have to come from the file.
    for (int i = 0; i < count; ++i)
      back.Info[i] = MakeSample("s" + std::to_string(i), table.Info[i].Length);
    EXPECT_EQ(LoadWithoutModule(back, "SONG.MOD"), MapLookup::Done);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(back.Info[i].MidiInstr, table.Info[i].MidiInstr);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(back.Info[i].Transpose[k], table.Info[i].Transpose[k]);
        EXPECT_EQ(back.Info[i].VolShift[k], table.Info[i].VolShift[k]);
      }
    }
  }
}

TEST_F(SettingsFiles, ValuesBeyondASignedByteWrapAndShortFilesReadZero) {
  // A map value of 200 for the multiply factor is stored as the byte 200 and
  // comes back as -56; a short settings file gives 0 for what is missing,
  // divide included (the conversion takes care of that).
  fixture::WriteText("corvane.map", "big 0 0 0 0 0 200 1\n");
  SampleTable table = MakeTable({MakeSample("Big"), MakeSample("other")});
  fixture::WriteFile("t.mm", {5, 1, 2, 3, 4, 5, 6, 9});  // the second record stops after one byte
  ASSERT_EQ(LoadWithoutModule(table, "t.mod"), MapLookup::Done);
  // The record gives 5 as the multiply factor, but the map line for "big" is applied afterwards
  // and sets 200. The table holds it in 16 bits, so it is still positive here.
  EXPECT_EQ(table.Info[0].VolShift[1], 200);
  // "other" is not in the map and keeps the one byte its record has; the rest of that record reads
  // as 0.
  EXPECT_EQ(table.Info[1].MidiInstr, 9);
  EXPECT_EQ(table.Info[1].VolShift[2], 0);

  SaveDefaults(table, "t.mod");
  // Byte 5 of a record is the multiply factor, after the instrument, three transpositions and the
  // add value.
  EXPECT_EQ(fixture::ReadFile("t.mm")[5], 200);
  // The map must lose its line first, or it would set 200 again and hide the value read from the
  // file: 200 - 256 = -56.
  fixture::WriteText("corvane.map", "");
  ASSERT_EQ(LoadWithoutModule(table, "t.mod"), MapLookup::Done);
  EXPECT_EQ(table.Info[0].VolShift[1], -56);
}

// The settings file is written as a whole new copy put in place by one
// rename, where the name leads through links; what is no file (a device, a
// FIFO) is written into as before rather than replaced.
TEST_F(SettingsFiles, SaveDefaultsReplacesTheFileWhereItLies) {
  namespace fs = std::filesystem;
  SampleTable table = MakeTable({MakeSample("bass", 10, 33, {-12, 0, 0})});
  const std::vector<uint8_t> bytes = {33, 0xF4, 0, 0, 0, 1, 1};
  struct Case {
    const char* name;
    // Runs in the case's own empty folder, just before the save.
    void (*prepare)();
    const char* written;  // where the bytes must be
    int mode;             // its permissions
    size_t files;         // files and links in the folder afterwards: no copy left over
  } cases[] = {
      {"a new file", [] {}, "s.mm", 0644, 1},
      {"an old file keeps its permissions",
       [] {
         fixture::WriteText("s.mm", "old");
         chmod("s.mm", 0604);
       },
       "s.mm", 0604, 1},
      {"a link stays, its target is replaced",
       [] {
         fs::create_directory("keep");
         fixture::WriteText("keep/t.mm", "old");
         chmod("keep/t.mm", 0640);
         fs::create_symlink("keep/t.mm", "s.mm");
       },
       "keep/t.mm", 0640, 2},
      {"a dangling link gets its target",
       [] {
         fs::create_directory("keep");
         fs::create_symlink("keep/t.mm", "s.mm");
       },
       "keep/t.mm", 0644, 2},
  };
  // A new file's permissions depend on the umask. With 022 it gets 0644 whatever the caller's mask
  // is; the old mask is put back after the loop.
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that the count of files below starts from nothing.
    fixture::ScratchDir inner;
    c.prepare();
    const bool wasLink = fs::is_symlink("s.mm");
    std::string why = "unset";
    EXPECT_EQ(SaveDefaults(table, "s.mod", &why), 1);
    // A successful save leaves the reason text untouched.
    EXPECT_EQ(why, "unset");
    EXPECT_EQ(fs::is_symlink("s.mm"), wasLink);
    EXPECT_EQ(fixture::ReadFile(c.written), bytes);
    struct stat st {};
    // The case names the link's target rather than the link, so this checks the permissions of the
    // file that holds the bytes.
    ASSERT_EQ(stat(c.written, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, unsigned(c.mode));
    size_t files = 0;
    // Goes into "keep" as well, since a leftover copy could lie beside the target. Folders do not
    // count, and a link to a file counts once although both conditions hold for it.
    for (const auto& e : fs::recursive_directory_iterator("."))
      files += e.is_regular_file() || e.is_symlink();
    EXPECT_EQ(files, c.files);
  }
  umask(mask);

  // What is no file, here a FIFO with a reader, is written into, not
  // replaced by a file.
  ASSERT_EQ(mkfifo("fifo.mm", 0644), 0);
  // Opened without blocking, because a plain open for reading would wait until a writer comes. The
  // reader has to exist before the save.
  int reader = open("fifo.mm", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(SaveDefaults(table, "fifo.mod"), 1);
  uint8_t got[16] = {};
  // One sample makes one record of seven bytes, which wait in the FIFO after the save has
  // returned.
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 7), bytes);
  // From here on the FIFO has no reader, which the next save depends on.
  close(reader);
  EXPECT_TRUE(fs::is_fifo("fifo.mm"));
  // Without a reader it would wait for ever; it gives up at once instead.
  std::string why;
  EXPECT_EQ(SaveDefaults(table, "fifo.mod", &why), 0);
  // The system's text for ENXIO, the error of a non-blocking open for writing on a FIFO that
  // nobody reads.
  EXPECT_EQ(why, "No such device or address");
  EXPECT_TRUE(fs::is_fifo("fifo.mm"));

  // A folder in the file's place is no file to write.
  fs::create_directory("s.mm");
  EXPECT_EQ(SaveDefaults(table, "s.mod", &why), 0);
  EXPECT_EQ(why, "Is a directory");
}

TEST_F(SettingsFiles, AMissingMapKeepsTheLoadedValues) {
  SampleTable table = MakeTable({MakeSample("bass")});
  fixture::WriteFile("song.mm", {33, 0xF4, 0, 0, 0, 1, 1});
  // The result tells only about the map; the settings file has been loaded by then and its values
  // stay.
  EXPECT_EQ(LoadWithoutModule(table, "song.mod"), MapLookup::NoMap);
  EXPECT_EQ(table.Info[0].MidiInstr, 33);
  EXPECT_EQ(table.Info[0].Transpose[0], -12);
}

TEST_F(SettingsFiles, WithoutASettingsFileTheAnalysisProposesValues) {
  fixture::ModuleSpec layout;
  // Both samples have the same 40 bytes of constant data, so any difference between them at the
  // end comes from the map.
  layout.samples.push_back({"quiet", 20, 0, 64, 0, 1, std::vector<int8_t>(40, 8)});
  layout.samples.push_back({"mapped", 20, 0, 64, 0, 1, std::vector<int8_t>(40, 8)});
  layout.patterns.resize(1);
  fixture::WriteFile("song.mod", fixture::BuildModule(layout));
  fixture::WriteText("corvane.map", "mapped 40 -12 0 0 3 2 1\n");
  char songName[SongNameChars + 1];
  SampleTable table;
  SongHead head;
  BufFile mod;
  ASSERT_EQ(OpenIn(mod, "song.mod"), 1);
  // Fills the table and the head that LoadSettings needs. The module stays open until the settings
  // are loaded, as the analysis reads the sample data from it.
  ASSERT_EQ(ReadModSpecs(mod, songName, table, head), 1);
  table.Info[0].Transpose[0] = 5;  // the analysis clears transpositions
  LoadSettings(table, "song.mod", mod, head);
  // Has to follow LoadSettings: the map's values replace what the analysis proposed for "mapped",
  // while "quiet" has no line and keeps its proposal.
  EXPECT_EQ(ApplyMap(table), MapLookup::Done);
  CloseIn(mod);
  EXPECT_EQ(table.Info[0].Transpose[0], 0);
  EXPECT_EQ(table.Info[0].MidiInstr, 0);
  EXPECT_EQ(table.Info[0].VolShift[1], 1);  // constant data: one sixteenth
  EXPECT_EQ(table.Info[0].VolShift[2], 16);
  EXPECT_EQ(table.Info[1].MidiInstr, 40);
  EXPECT_EQ(table.Info[1].Transpose[0], -12);
  EXPECT_EQ(table.Info[1].VolShift[0], 3);
  EXPECT_FALSE(fixture::FileExists("song.mm"));  // only leaving the module writes it
}

// --- Lookups in corvane.map ---------------------------------------------------

struct Settings {
  // An int rather than a byte, so that a failure message prints the instrument as a number and not
  // as a character.
  int instr;
  int16_t t0, t1, t2, add, mul, div;
  bool operator==(const Settings&) const = default;
};

// Gathers the seven settings in the order of a file record and of a map line, so that one
// comparison covers them all.
Settings Of(const SampleInfo& s) {
  return {s.MidiInstr,   s.Transpose[0], s.Transpose[1], s.Transpose[2],
          s.VolShift[0], s.VolShift[1],  s.VolShift[2]};
}

// GoogleTest finds this by argument-dependent lookup and prints the settings readably when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << s.instr << " " << s.t0 << " " << s.t1 << " " << s.t2 << " " << s.add << " " << s.mul
            << " " << s.div;
}

// Every sample starts from the settings file's values 7 / 1 2 3 / 4 5 6.
constexpr Settings FromFile = {7, 1, 2, 3, 4, 5, 6};

TEST_F(SettingsFiles, MapLookups) {
  const std::string abc = "alpha 1 0 0 0 0 1 1\nbeta 2 0 0 0 0 1 1\ngamma 3 0 0 0 0 1 1\n";
  struct SampleCase {
    std::string name;
    uint16_t length;
    Settings expected;
  };
  // In the case of the large numbers, 356 - 256 = 100, 70000 - 65536 = 4464 and -65534 + 65536 =
  // 2. The twenty nines stop at the largest integer, whose low 16 bits are all set, hence -1. In
  // "5 x 9" the reading ends at the x, so multiply and divide take their default 1 and the 9 is
  // not used.
  struct Case {
    const char* name;
    std::string map;
    std::vector<SampleCase> samples;
  } cases[] = {
      {"ascending keys",
       abc,
       {{"Alpha", 9, {1, 0, 0, 0, 0, 1, 1}},
        {"beta", 9, {2, 0, 0, 0, 0, 1, 1}},
        {"gamma", 9, {3, 0, 0, 0, 0, 1, 1}}}},
      {"descending keys",
       abc,
       {{"gamma", 9, {3, 0, 0, 0, 0, 1, 1}},
        {"beta", 9, {2, 0, 0, 0, 0, 1, 1}},
        {"alpha", 9, {1, 0, 0, 0, 0, 1, 1}}}},
      {"keys between and beyond the lines are not found",
       abc,
       {{"aaa", 9, FromFile},
        {"beta", 9, {2, 0, 0, 0, 0, 1, 1}},
        {"bz", 9, FromFile},
        {"zulu", 9, FromFile},
        {"gamma", 9, {3, 0, 0, 0, 0, 1, 1}}}},
      {"two samples with one key",
       abc,
       {{"ST-01:Beta", 9, {2, 0, 0, 0, 0, 1, 1}}, {"  BETA ", 9, {2, 0, 0, 0, 0, 1, 1}}}},
      {"a name that begins another sorts first",
       "bass 1 0 0 0 0 1 1\nbass_guitar 33 -12 0 0 0 1 1\n",
       {{"bass guitar", 9, {33, -12, 0, 0, 0, 1, 1}}, {"bass", 9, {1, 0, 0, 0, 0, 1, 1}}}},
      {"a sample without data is not looked up",
       abc,
       {{"alpha", 0, FromFile}, {"beta", 9, {2, 0, 0, 0, 0, 1, 1}}}},
      {"missing volume fields give 0, 1, 1",
       "bass 33 -12 0 0\n",
       {{"bass", 9, {33, -12, 0, 0, 0, 1, 1}}}},
      {"volume fields are taken as far as they are read",
       "bass 33 -12 0 0 5 x 9\n",
       {{"bass", 9, {33, -12, 0, 0, 5, 1, 1}}}},
      {"a line without all three transpositions changes nothing",
       "bass 33 -12 0\n",
       {{"bass", 9, FromFile}}},
      {"a name alone changes nothing", "bass\n", {{"bass", 9, FromFile}}},
      {"an empty map", "", {{"alpha", 9, FromFile}}},
      {"instrument keeps its low 8 bits, the others their low 16 bits",
       "big 356 65535 70000 -65537 99999999999999999999 3 -65534\n",
       {{"big", 9, {100, -1, 4464, -1, -1, 3, 2}}}},
      {"white space of any kind separates the fields",
       "  tabbed\t33\t\t-12  0 0 1 2 3\n",
       {{"tabbed", 9, {33, -12, 0, 0, 1, 2, 3}}}},
      {"a map copied from DOS",
       "alpha 1 0 0 0 0 1 1\r\nbeta 2 0 0 0 0 1 1\r\n",
       {{"beta", 9, {2, 0, 0, 0, 0, 1, 1}}, {"alpha", 9, {1, 0, 0, 0, 0, 1, 1}}}},
      {"a last line without a line feed",
       "alpha 1 0 0 0 0 1 1\nbeta 2 0 0 0 0 1 1",
       {{"beta", 9, {2, 0, 0, 0, 0, 1, 1}}}},
      {"empty and blank lines hide nothing",
       "alpha 1 0 0 0 0 1 1\n\n   \nbeta 2 0 0 0 0 1 1\n\ngamma 3 0 0 0 0 1 1\n",
       {{"gamma", 9, {3, 0, 0, 0, 0, 1, 1}}, {"beta", 9, {2, 0, 0, 0, 0, 1, 1}}}},
      {"a line longer than 127 characters is read like any other",
       "alpha 1 0 0 0 0 1 1" + std::string(200, ' ') + "\n" + std::string(300, 'b') +
           " 5 0 0 0 0 1 1\nc 3 0 0 0 0 1 1\n",
       {{"alpha", 9, {1, 0, 0, 0, 0, 1, 1}}, {"c", 9, {3, 0, 0, 0, 0, 1, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteText("corvane.map", c.map);
    SampleTable table;
    table.NumSamples = static_cast<uint8_t>(c.samples.size());
    std::vector<uint8_t> file;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      table.Info[i] = MakeSample(c.samples[i].name, c.samples[i].length);
      // Each sample gets a whole record with the values of FromFile. A sample the map does not
      // change must show exactly these, which tells "not found" apart from "set to 0".
      file.insert(file.end(), {7, 1, 2, 3, 4, 5, 6});
    }
    fixture::WriteFile("m.mm", file);
    // Done is expected even where no sample is found: it says that the map was gone through, not
    // that a line matched.
    EXPECT_EQ(LoadWithoutModule(table, "m.mod"), MapLookup::Done);
    for (size_t i = 0; i < c.samples.size(); ++i) {
      SCOPED_TRACE(c.samples[i].name);
      EXPECT_EQ(Of(table.Info[i]), c.samples[i].expected);
    }
  }
}

}  // namespace
