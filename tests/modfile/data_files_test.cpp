// The files shipped in data/: the demo song, reproducible from its
// generator, and the instrument list and map a user starts with.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "modfile/modfile.h"
#include "tests/support/mod_builder.h"

namespace {

// The demo module goes through the real OpenIn and ReadModSpecs calls, and its bytes are then
// compared with a fresh run of the generator script in a scratch folder. The instrument list is
// split into lines and checked by position, since a line's index decides whether it is a program
// or a percussion key. The map only has to exist and hold no bytes.
std::string DataFile(const char* name) { return fixture::SourceDir() + "/data/" + name; }

TEST(DemoSong, IsReadAsA31SampleModule) {
  BufFile chan;
  ASSERT_EQ(OpenIn(chan, DataFile("demo.mod")), 1);
  char songName[SongNameChars + 1];
  SampleTable table;
  SongHead head;
  EXPECT_EQ(ReadModSpecs(chan, songName, table, head), 1);
  EXPECT_EQ(table.NumSamples, 31);
  EXPECT_STREQ(songName, "corvane demo");
  EXPECT_STREQ(table.Info[0].Name, "ST-01:square lead");
  int withData = 0;
  // The comparison adds 0 or 1. Length is what the reader made of the header, so a sample it
  // judged too short counts as having no data.
  for (int i = 0; i < table.NumSamples; ++i) withData += table.Info[i].Length != 0;
  EXPECT_GE(withData, 5);
  CloseIn(chan);
}

TEST(DemoSong, GeneratorReproducesTheShippedBytes) {
  const char* python = "/usr/bin/python3";
  ASSERT_TRUE(fixture::FileExists(python)) << "no " << python << " (apt-get install python3)";
  fixture::ScratchDir dir;
  // The single quotes keep a path with spaces together as one shell argument.
  std::string command = std::string(python) + " '" + fixture::SourceDir() +
                        "/tools/make_demo_mod.py' '" + dir.path() + "/again.mod'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> shipped = fixture::ReadFile(DataFile("demo.mod"));
  ASSERT_FALSE(shipped.empty());
  EXPECT_TRUE(fixture::ReadFile(dir.path() + "/again.mod") == shipped)
      << "data/demo.mod is not what tools/make_demo_mod.py writes";
}

TEST(InstrumentList, HoldsTheProgramsThenPercussionKeys35To81) {
  std::string text = fixture::ReadText(DataFile("corvane.ins"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // getline splits at '\n' alone, so a '\r' would stay at the end of each entry.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Keys 35 to 81 are 47 lines. The final newline adds no empty line to the count.
  ASSERT_EQ(lines.size(), 128u + 47u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_FALSE(lines[i].empty());
    // Only the percussion lines may start with 'D' and a number: the first
    // such line sets the key of the list's percussion rows.
    bool drumLine = lines[i].size() > 1 && lines[i][0] == 'D' && std::isdigit(uint8_t(lines[i][1]));
    EXPECT_EQ(drumLine, i >= 128);
    if (i >= 128) {
      // rfind with position 0 is a prefix test: index 128 needs "D35 ", index 174 needs "D81 ".
      EXPECT_EQ(lines[i].rfind("D" + std::to_string(35 + i - 128) + " ", 0), 0u);
    }
  }
  EXPECT_EQ(lines[0], "Acoustic Grand Piano");
  EXPECT_EQ(lines[127], "Gunshot");
  EXPECT_EQ(lines[128], "D35 Acoustic Bass Drum");
  EXPECT_EQ(lines.back(), "D81 Open Triangle");
}

TEST(InstrumentMap, StartsEmpty) {
  ASSERT_TRUE(fixture::FileExists(DataFile("corvane.map")));
  EXPECT_TRUE(fixture::ReadFile(DataFile("corvane.map")).empty());
}

}  // namespace
