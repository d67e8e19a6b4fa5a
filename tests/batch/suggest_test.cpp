// corvane-convert --suggest, --suggest --save and --guess on modules built
// in code from synthetic samples, and --suggest on the real modules beside
// the project (skipped when ../shared/modules is absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "samplemap/samplemap.h"
#include "suggest/suggest.h"
#include "tests/batch/batch_run.h"
#include "tests/midiconv/midi_text.h"
#include "tests/support/mod_builder.h"
#include "tests/support/synth_samples.h"

namespace {

namespace fs = std::filesystem;
using batchtest::Batch;
using batchtest::BatchRun;
using fixture::Note;
using fixture::ReadFile;
using fixture::WriteFile;
using fixture::WriteText;

// The sample numbers of the song below.
enum : uint8_t { Lead = 1, Kick, Snare, Empty, SetInFile, SetInMap, Bass };

fixture::SampleSpec MadeSample(const std::string& name, std::vector<int8_t> data, bool looped) {
  fixture::SampleSpec s;
  s.name = name;
  s.lengthWords = static_cast<uint16_t>(data.size() / 2);
  s.data = std::move(data);
  if (looped) {
    s.repeatStart = 0;
    s.repeatLength = s.lengthWords;
  }
  return s;
}

// A song of a square lead over a saw bass, a kick and a noise snare, a
// sample without data, one the settings file sets and one the map sets.
fixture::ModuleSpec Song() {
  using synth::Wave;
  fixture::ModuleSpec m;
  m.songName = "guess me";
  m.samples = {
      MadeSample("", synth::Tone(Wave::Square, 32, 2048), true),
      MadeSample("hardbdrum", synth::DecayingSine(300, 5000, 3000), false),
      MadeSample("", synth::NoiseBurst(3000, 1500), false),
      MadeSample("", {}, false),
      MadeSample("mine", synth::Tone(Wave::Sine, 40, 2000), true),
      MadeSample("from the map", synth::Tone(Wave::Sine, 50, 2000), true),
      MadeSample("", synth::Tone(Wave::Saw, 64, 2048), true),
  };
  fixture::Pattern p;
  const uint16_t melody[] = {428, 381, 339, 320, 285, 254, 226, 214};
  const uint16_t low[] = {856, 762, 678, 640};
  for (int row = 0; row < 64; ++row) {
    if (row % 4 == 0) p.At(row, 0, Note(melody[(row / 4) % 8], Lead));
    if (row % 16 == 0) p.At(row, 1, Note(214, Kick));
    if (row % 16 == 8) p.At(row, 1, Note(214, Snare));
    if (row % 8 == 0) p.At(row, 2, Note(low[(row / 8) % 4], Bass));
    if (row % 32 == 4) p.At(row, 3, Note(428, SetInFile));
    if (row % 32 == 20) p.At(row, 3, Note(428, SetInMap));
  }
  m.patterns = {p};
  m.orders = {0};
  m.songLength = 1;
  return m;
}

// The settings file of the song: sample 5 has instrument 40; the rest is
// instrument 0, no transposition and the neutral volume shift, i.e.
// untouched.
std::vector<uint8_t> SettingsFile() {
  std::vector<uint8_t> mm(31 * 7, 0);
  for (size_t at = 0; at < mm.size(); at += 7) mm[at + 5] = mm[at + 6] = 1;
  const uint8_t mine[7] = {40, 0, 0, 0, 0, 3, 2};
  std::copy(mine, mine + 7, mm.begin() + 7 * (SetInFile - 1));
  return mm;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

// The --suggest output: module -> rows (each a list of fields).
std::map<std::string, std::vector<std::vector<std::string>>> Tables(const std::string& out) {
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  std::string module;
  for (const std::string& line : Split(out, '\n')) {
    if (line.rfind("# ", 0) == 0) {
      module = line.substr(2);
      tables[module];
    } else if (!line.empty()) {
      tables[module].push_back(Split(line, '\t'));
    }
  }
  return tables;
}

const char* const Header[] = {"sample", "name",     "program",    "drum_key", "t1",
                              "t2",     "t3",       "add",        "multiply", "divide",
                              "class",  "pitch_hz", "confidence", "evidence"};
// The columns, by their place in Header.
enum Column : size_t { Number, Name, Program, DrumKey, T1, T2, T3, Add, Multiply, Divide, Class,
                       PitchHz, Confidence, Evidence };

class SuggestBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ConUseScript();
    WriteFile("song.mod", fixture::BuildModule(Song()));
    WriteFile("song.mm", SettingsFile());
    WriteText("corvane.map", "from_the_map 57 0 0 0 0 1 1\n");
  }
  fixture::ScratchDir dir_;
};

std::vector<std::string> Listing() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SuggestBatch, OneTablePerModuleAndNoFileWritten) {
  WriteFile("other.mod", fixture::BuildModule(Song()));
  WriteFile("other.mm", SettingsFile());
  const std::vector<std::string> before = Listing();
  const std::vector<uint8_t> mm = ReadFile("song.mm");
  BatchRun r = Batch({"--suggest", "song.mod", "other.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(ReadFile("song.mm"), mm);
  // The modules' tables, apart by a line naming each and an empty line.
  EXPECT_EQ(r.out.rfind("# song.mod\nsample\tname\t", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n\n# other.mod\nsample\t"), std::string::npos);

  auto tables = Tables(r.out);
  ASSERT_EQ(tables.size(), 2u);
  for (auto& [module, rows] : tables) {
    SCOPED_TRACE(module);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[0], std::vector<std::string>(std::begin(Header), std::end(Header)));
    for (size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), std::size(Header)) << i;
      EXPECT_EQ(rows[i][Number], std::to_string(i));
    }
    struct Expect {
      uint8_t sample;
      const char* name;
      const char* settings;  // program/drum_key t1 t2 t3 add multiply divide
      const char* soundClass;
      const char* evidence;  // the evidence begins with it
    };
    const Expect expected[] = {
        // Velocities made up for how loud each instrument sounds: the lead
        // (program 80) a little quiet, the kick (key 36) and the snare
        // (key 40) loud.
        {Lead, "", "80/ 0 0 0 0 9 4", "lead", "518.2 Hz (-0.1 semitones); "},
        {Kick, "hardbdrum", "/36 0 0 0 0 7 5", "kick", "name 'bdrum' decides"},
        // A noise recorded at -12 dB: quieter notes.
        {Snare, "", "/40 0 0 0 0 6 5", "snare", "no clear pitch"},
        {Empty, "", "0/ 0 0 0 0 1 1", "none", "no data"},  // the file's record
        {SetInFile, "mine", "40/ 0 0 0 0 3 2", "organ", "kept as set; "},
        {SetInMap, "from_the_map", "57/ 0 0 0 0 1 1", "organ", "kept as set; "},
        {Bass, "", "39/ -12 0 0 0 2 1", "bass", "86.6 Hz (-12.2 semitones); "},
    };
    for (const Expect& e : expected) {
      SCOPED_TRACE(int(e.sample));
      const std::vector<std::string>& row = rows[e.sample];
      EXPECT_EQ(row[Name], e.name);
      std::string settings = row[Program] + "/" + row[DrumKey];
      for (size_t k = T1; k <= Divide; ++k) settings += " " + row[k];
      EXPECT_EQ(settings, e.settings) << row[Evidence];
      EXPECT_EQ(row[Class], e.soundClass) << row[Evidence];
      EXPECT_EQ(row[Evidence].rfind(e.evidence, 0), 0u) << row[Evidence];
    }
    // Pitches and confidences are numbers; a tone has both.
    EXPECT_NEAR(std::stod(rows[Lead][PitchHz]), 8287.1 / 32 * 2, 8);  // played most at 214
    EXPECT_GT(std::stod(rows[Lead][Confidence]), 0.9);
    EXPECT_EQ(rows[Snare][PitchHz], "0.0");
  }
}

TEST_F(SuggestBatch, SaveWritesOnlyTheUntouchedSamplesAndNeverTheMap) {
  const std::vector<uint8_t> mm = ReadFile("song.mm");
  const std::vector<uint8_t> map = ReadFile("corvane.map");
  BatchRun r = Batch({"--suggest", "--save", "song.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> saved = ReadFile("song.mm");
  ASSERT_EQ(saved.size(), mm.size());
  EXPECT_EQ(ReadFile("corvane.map"), map);
  auto rows = Tables(r.out)["song.mod"];
  for (int i = 1; i <= 31; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> record(saved.begin() + 7 * (i - 1), saved.begin() + 7 * i);
    const std::vector<uint8_t> old(mm.begin() + 7 * (i - 1), mm.begin() + 7 * i);
    const bool untouched = i == Lead || i == Kick || i == Snare || i == Bass;
    if (!untouched) {
      // Samples set in the file or the map, and those without data, keep
      // the file's bytes (the map's values stay in the map).
      EXPECT_EQ(record, old);
      continue;
    }
    std::vector<uint8_t> expected;
    // The file's instrument byte: the program, or percussion 128 + the key.
    const std::vector<std::string>& row = rows[i];
    expected.push_back(static_cast<uint8_t>(row[Program].empty() ? 128 + std::stoi(row[DrumKey])
                                                                 : std::stoi(row[Program])));
    for (size_t k = T1; k <= Divide; ++k) expected.push_back(static_cast<uint8_t>(std::stoi(row[k])));
    EXPECT_EQ(record, expected);
  }
  // The next run finds them set: nothing is untouched any more.
  r = Batch({"--suggest", "song.mod"});
  auto again = Tables(r.out);
  for (const auto& row : again["song.mod"])
    if (row[Number] != "sample" && row[Evidence] != "no data") {
      EXPECT_EQ(row[Evidence].rfind("kept as set", 0), 0u) << row[Number];
    }
}

// Amiga names put the type first: "mod.corpses" and "mod.finally" are two
// modules, each with a settings file and a MIDI file of its own, as are
// "song.v1.mod" and "song.v2.mod".
TEST_F(SuggestBatch, ModulesOfOneFolderNeverShareASettingsOrMidiFile) {
  for (const char* name : {"mod.corpses", "mod.finally", "song.v1.mod", "song.v2.mod"})
    WriteFile(name, fixture::BuildModule(Song()));
  BatchRun r = Batch({"--suggest", "--save", "mod.corpses", "song.v1.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fixture::FileExists("mod.corpses.mm"));
  EXPECT_TRUE(fixture::FileExists("song.v1.mm"));
  EXPECT_FALSE(fixture::FileExists("mod.mm"));
  // The other two still have no settings: their samples take suggestions.
  r = Batch({"--suggest", "mod.finally", "song.v2.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* module : {"mod.finally", "song.v2.mod"}) {
    auto rows = Tables(r.out)[module];
    ASSERT_EQ(rows.size(), 32u) << module;
    EXPECT_EQ(rows[Lead][Evidence].find("kept as set"), std::string::npos) << module;
    EXPECT_EQ(rows[Lead][Program], "80") << module;
  }

  r = Batch({"mod.corpses", "mod.finally", "song.v1.mod", "song.v2.mod", "song.mod"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* midi :
       {"mod.corpses.mid", "mod.finally.mid", "song.v1.mid", "song.v2.mid", "song.mid"})
    EXPECT_TRUE(fixture::FileExists(midi)) << midi;
}

// A settings file that the program wrote for a module left as it was holds
// the analysis's proposed volume shifts: such samples still take
// suggestions. A volume shift of the user's own, with instrument 0 and no
// transposition, keeps the sample as set, under --suggest --save and --guess.
TEST_F(SuggestBatch, AVolumeShiftOfTheUsersKeepsTheSampleAsSet) {
  fs::remove("song.mm");
  {
    BufFile mod;
    char songName[SongNameChars + 1];
    SampleTable table;
    SongHead head;
    ASSERT_EQ(OpenIn(mod, "song.mod"), 1);
    ASSERT_EQ(ReadModSpecs(mod, songName, table, head), 1);
    LoadSettings(table, "song.mod", mod, head);  // the proposals
    table.Info[Lead - 1].VolShift[0] = 20;       // (20, 1, 1): the user's
    table.Info[Lead - 1].VolShift[1] = 1;
    table.Info[Lead - 1].VolShift[2] = 1;
    ASSERT_EQ(SaveDefaults(table, "song.mod"), 1);
  }
  const std::vector<uint8_t> mm = ReadFile("song.mm");
  BatchRun r = Batch({"--suggest", "--save", "song.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Tables(r.out)["song.mod"];
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[Lead][Evidence].rfind("kept as set", 0), 0u) << rows[Lead][Evidence];
  EXPECT_EQ(rows[Lead][Add] + " " + rows[Lead][Multiply] + " " + rows[Lead][Divide], "20 1 1");
  const std::vector<uint8_t> saved = ReadFile("song.mm");
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 7 * (Lead - 1), saved.begin() + 7 * Lead),
            std::vector<uint8_t>(mm.begin() + 7 * (Lead - 1), mm.begin() + 7 * Lead));
  for (int untouched : {Kick, Bass}) {
    SCOPED_TRACE(untouched);
    EXPECT_EQ(rows[untouched][Evidence].find("kept as set"), std::string::npos)
        << rows[untouched][Evidence];
    EXPECT_NE(saved[7 * (untouched - 1)], 0) << "the suggested instrument is saved";
  }

  // --guess converts the user's sample with its own volume shift: as a plain
  // conversion does, note for note.
  fs::remove("corvane.map");
  WriteText("corvane.map", "");
  WriteFile("song.mm", mm);
  BatchRun plain = Batch({"-o", "plain.mid", "song.mod"});
  BatchRun guess = Batch({"--guess", "-o", "guess.mid", "song.mod"});
  ASSERT_EQ(guess.status, 0) << guess.err;
  miditext::File p = miditext::Parse(ReadFile("plain.mid"));
  miditext::File g = miditext::Parse(ReadFile("guess.mid"));
  const auto velocities = [](const miditext::Track& t) {
    std::vector<int> v;
    for (const miditext::Event& e : t.events)
      if ((e.status & 0xF0) == 0x90 && e.data[1] > 0) v.push_back(e.data[1]);
    return v;
  };
  ASSERT_GT(p.tracks.size(), size_t(Lead));
  ASSERT_GT(g.tracks.size(), size_t(Lead));
  EXPECT_EQ(velocities(g.tracks[Lead]).front(), velocities(p.tracks[Lead]).front());
}

TEST_F(SuggestBatch, SaveSaysWhenTheSettingsFileCannotBeWritten) {
  fs::remove("song.mm");
  fs::create_directory("song.mm");  // in the way of the file
  BatchRun r = Batch({"--suggest", "--save", "song.mod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("song.mm"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("# song.mod"), std::string::npos);
}

TEST_F(SuggestBatch, SaysWhenTheTablesCannotBeWritten) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  std::string module = "song.mod";
  char* argv[] = {const_cast<char*>("corvane-convert"), const_cast<char*>("--suggest"),
                  module.data(), nullptr};
  const int status = BatchConvertMain(3, argv, full, err, false);
  std::fclose(full);
  const std::string said = batchtest::Drain(err);
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("standard output: the suggestions could not be written"), std::string::npos)
      << said;
}

TEST_F(SuggestBatch, GuessConvertsWithTheSuggestions) {
  BatchRun plain = Batch({"-o", "plain.mid", "song.mod"});
  BatchRun guess = Batch({"--guess", "-o", "guess.mid", "song.mod"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(guess.status, 0) << guess.err;
  miditext::File p = miditext::Parse(ReadFile("plain.mid"));
  miditext::File g = miditext::Parse(ReadFile("guess.mid"));
  ASSERT_EQ(g.error, "");
  ASSERT_EQ(g.tracks.size(), 32u);
  // The program change of each track, as "channel program".
  const auto program = [](const miditext::Track& t) {
    for (const miditext::Event& e : t.events)
      if ((e.status & 0xF0) == 0xC0)
        return std::to_string(e.status & 0x0F) + " " + std::to_string(e.data[0]);
    return std::string("none");
  };
  EXPECT_EQ(program(g.tracks[Lead]).substr(2), "80");
  EXPECT_EQ(program(g.tracks[Bass]).substr(2), "39");
  EXPECT_EQ(program(g.tracks[Kick]), "9 126");
  EXPECT_EQ(program(g.tracks[SetInFile]).substr(2), "40");
  EXPECT_EQ(program(g.tracks[SetInMap]).substr(2), "57");
  // Each sample track of the guess, and none of the plain conversion, sets
  // its channel's volume to 127 right after its program.
  const auto volume = [](const miditext::Track& t) {
    for (size_t i = 0; i + 1 < t.events.size(); ++i)
      if ((t.events[i].status & 0xF0) == 0xC0) {
        const miditext::Event& e = t.events[i + 1];
        if ((e.status & 0xF0) == 0xB0 && e.data[0] == 7 && e.tick == 0) return int(e.data[1]);
      }
    return -1;
  };
  for (size_t n = 1; n < 32; ++n) {
    EXPECT_EQ(volume(g.tracks[n]), 127) << n;
    EXPECT_EQ(volume(p.tracks[n]), -1) << n;
  }
  // The drums strike their keys; the bass sounds an octave below its
  // periods' notes; velocities reach the top, 127, from volume 64.
  for (const miditext::Event& e : g.tracks[Kick].events)
    if ((e.status & 0xF0) == 0x90) {
      EXPECT_EQ(e.data[0], 36);
    }
  std::vector<int> plainBass, guessBass;
  for (const miditext::Event& e : p.tracks[Bass].events)
    if ((e.status & 0xF0) == 0x90) plainBass.push_back(e.data[0] - 12);
  for (const miditext::Event& e : g.tracks[Bass].events)
    if ((e.status & 0xF0) == 0x90) {
      guessBass.push_back(e.data[0]);
      EXPECT_EQ(e.data[1], 127);
    }
  EXPECT_EQ(guessBass, plainBass);
  // The guess times the rows as --timing player does, and --timing
  // tempo-type keeps the tempo type's timing.
  BatchRun player = Batch({"--timing", "player", "-o", "player.mid", "song.mod"});
  BatchRun tempoType = Batch({"--guess", "--timing", "tempo-type", "-o", "tt.mid", "song.mod"});
  ASSERT_EQ(player.status, 0) << player.err;
  ASSERT_EQ(tempoType.status, 0) << tempoType.err;
  EXPECT_EQ(miditext::Dump(g.tracks[0]),
            miditext::Dump(miditext::Parse(ReadFile("player.mid")).tracks[0]));
  EXPECT_EQ(miditext::Dump(miditext::Parse(ReadFile("tt.mid")).tracks[0]),
            miditext::Dump(p.tracks[0]));
  // The guess is player timing and bends with the suggestions: a melodic
  // track of a channel of its own opens with its bend range (RPN 0:
  // controllers 101 and 100 at 0, then 6). Without the suggestions the
  // untouched samples are all pianos on one channel, and none bends.
  ASSERT_EQ(Batch({"--guess", "--timing", "player", "--bends", "-o", "all.mid", "song.mod"}).status,
            0);
  EXPECT_EQ(ReadFile("all.mid"), ReadFile("guess.mid"));
  ASSERT_EQ(Batch({"--bends", "-o", "bends.mid", "song.mod"}).status, 0);
  const miditext::File b = miditext::Parse(ReadFile("bends.mid"));
  const auto opensWithRange = [](const miditext::Track& t) {
    std::string opening;
    for (const miditext::Event& e : t.events)
      if (e.tick == 0 && (e.status & 0xF0) == 0xB0) opening += miditext::Text(e).substr(6) + ";";
    return opening.find("101 0;100 0;6 ") != std::string::npos;
  };
  EXPECT_TRUE(opensWithRange(g.tracks[Lead]));
  EXPECT_FALSE(opensWithRange(g.tracks[Kick]));  // the drums never bend
  EXPECT_FALSE(opensWithRange(p.tracks[Lead]));
  EXPECT_FALSE(opensWithRange(b.tracks[Lead]));
  EXPECT_EQ(program(b.tracks[Lead]), program(b.tracks[Bass]));
}

// A damaged or hand-made cell can set the top bits of the sample number's
// nibble (32 to 255). Such a number names no sample of the song, as 20 does
// in a module of 15: its notes, and the notes without a number after it,
// are nobody's. The suggestions and the guessed conversion come out as
// with 20 (the sanitizer build also checks that nothing reads past the
// samples' tables).
TEST_F(SuggestBatch, SampleNumbersBeyondTheSongAreNobodys) {
  const auto module = [](uint8_t stray) {
    fixture::ModuleSpec m = Song();
    m.numSamples = UntaggedSamples;
    fixture::Pattern& p = m.patterns[0];
    for (int row = 2; row < 64; row += 16) {
      p.At(row, 3, Note(428, stray));                         // a note
      p.At(row + 2, 3, Note(381, 0));                         // the channel's sample again
      p.At(row + 4, 3, fixture::Cell{stray, 0, 0xC, 64});     // a number and a volume alone
      p.At(row + 6, 3, fixture::Cell{stray, 339, 0x0, 0x37}); // an arpeggio
      p.At(row + 8, 3, fixture::Cell{0, 0, 0xE, 0xC2});       // a cut of it
    }
    return fixture::BuildModule(m);
  };
  WriteFile("nobody.mod", module(20));
  const BatchRun table = Batch({"--suggest", "nobody.mod"});
  ASSERT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(Batch({"--guess", "-o", "nobody.mid", "nobody.mod"}).status, 0);
  for (uint8_t stray : {32, 0x41, 0x9F, 0xF1, 0xFF}) {
    SCOPED_TRACE(int(stray));
    WriteFile("stray.mod", module(stray));
    const BatchRun r = Batch({"--suggest", "stray.mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tables(r.out)["stray.mod"], Tables(table.out)["nobody.mod"]);
    const BatchRun guess = Batch({"--guess", "--force", "-o", "stray.mid", "stray.mod"});
    ASSERT_EQ(guess.status, 0) << guess.err;
    EXPECT_EQ(ReadFile("stray.mid"), ReadFile("nobody.mid"));
  }
}

TEST_F(SuggestBatch, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--save", "song.mod"}, "--save goes with --suggest"},
      {{"--suggest", "--guess", "song.mod"}, "converts nothing"},
      {{"--suggest", "-o", "x.mid", "song.mod"}, "writes no MIDI file"},
      {{"--suggest", "--force", "song.mod"}, "writes no MIDI file"},
      {{"--guess", "--tempo-type", "0", "song.mod"}, "goes with --timing tempo-type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    BatchRun r = Batch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The real modules: what their sample names say, and the demo's names
// read from its sound alone.
std::string SharedModule(const std::string& name) {
  return fixture::SourceDir() + "/../shared/modules/" + name;
}

TEST(SuggestRealModules, WhatTheSampleNamesSay) {
  const std::string rockdodger = SharedModule("rockdodger__front_1.mod");
  if (!fs::exists(rockdodger)) GTEST_SKIP() << "../shared/modules is absent";
  fixture::ScratchDir dir;
  ConUseScript();
  WriteText("corvane.map", "");
  BatchRun r = Batch({"--suggest", rockdodger, SharedModule("sdlbasic__lizard.mod"),
                      SharedModule("circuslinux-data__hiscreen.mod")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto tables = Tables(r.out);
  auto& rows = tables[rockdodger];
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[3][Name], "hardbdrum");
  EXPECT_EQ(rows[3][Class], "kick");
  EXPECT_EQ(rows[4][Name], "hardsnare");
  EXPECT_EQ(rows[4][Class], "snare");
  EXPECT_EQ(rows[7][Name], "f242bass3");
  EXPECT_EQ(rows[7][Class], "bass");
  // Every sample with data gets a class, also where the names are
  // greetings.
  for (const auto& [module, table] : tables)
    for (const auto& row : table)
      if (row[Number] != "sample" && row[Evidence] != "no data") {
        EXPECT_NE(row[Class], "none") << module << row[Number];
      }
}

TEST(SuggestRealModules, TheDemoSoundsLikeItsNamesWithoutThem) {
  fixture::ScratchDir dir;
  ConUseScript();
  std::vector<uint8_t> demo = ReadFile(fixture::SourceDir() + "/data/demo.mod");
  for (int i = 0; i < 31; ++i) std::fill(demo.begin() + 20 + 30 * i, demo.begin() + 42 + 30 * i, 0);
  WriteFile("nameless.mod", demo);
  WriteText("corvane.map", "");
  BatchRun r = Batch({"--suggest", "nameless.mod"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Tables(r.out)["nameless.mod"];
  ASSERT_EQ(rows.size(), 32u);
  // square lead, bass guitar (a saw an octave below its notes), sine pad,
  // kick drum, snare, closed hihat.
  const char* classes[] = {"lead", "bass", "organ", "kick", "snare", "hihat-closed"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i + 1][Class], classes[i]) << rows[i + 1][Evidence];
  EXPECT_EQ(rows[2][T1], "-12");
  // The sine sounds an octave below its notes too, as the organ it gets
  // does where it is played.
  EXPECT_EQ(rows[3][T1], "0");
}

}  // namespace
