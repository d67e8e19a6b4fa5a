// Random keys through the whole program: thousands of key sequences from
// fixed seeds, each a run of CorvaneMain on the song with the map and the
// instrument list present. Every time the command loop waits at its top
// prompt, the screen must be idle again; after every run the program has
// returned 0, the map is still complete and sorted, and every MIDI file
// written is well formed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/robust/robust_fixture.h"

namespace robust {
namespace {

// A key and how often it comes, weighted towards what opens menus, moves
// through lists and fills the input boxes.
struct WeightedKey {
  int code;  // a character, or -scan for an extended key
  int weight;
};

const std::vector<WeightedKey>& KeyTable() {
  static const std::vector<WeightedKey> table = {
      // Menu letters, upper case now and then.
      {'f', 14},
      {'s', 16},
      {'o', 6},
      {'h', 3},
      {'F', 1},
      {'S', 1},
      // Command letters ('q' rarely, so that runs get somewhere).
      {'d', 5},
      {'c', 5},
      {'m', 6},
      {'t', 5},
      {'v', 5},
      {'a', 2},
      {'q', 1},
      // Lists, menus and fields.
      {-ScanUp, 8},
      {-ScanDown, 14},
      {-ScanLeft, 3},
      {-ScanRight, 3},
      {'\r', 16},
      {27, 8},
      {8, 2},
      {127, 1},
      {-ScanHome, 1},
      {-ScanF1, 1},
      {-ScanPgDn, 1},
      // What the boxes read.
      {'0', 3},
      {'1', 3},
      {'2', 1},
      {'4', 1},
      {'7', 1},
      {'9', 1},
      {',', 3},
      {'-', 2},
      {'y', 3},
      {'n', 2},
      {'Y', 1},
      {' ', 1},
      {'x', 1},
  };
  return table;
}

std::vector<int> RandomKeys(std::mt19937& rng, int count) {
  const auto& table = KeyTable();
  std::vector<int> weights;
  for (const WeightedKey& k : table) weights.push_back(k.weight);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(table[pick(rng)].code);
  return keys;
}

// Texts that show that a place of the program was reached.
const std::vector<std::string>& Places() {
  static const std::vector<std::string> places = {
      "Select Sample",                           // every sample command
      "MIDI Instruments",                        // Map samples
      "Please enter a transposition value",      // Transposing
      "Please enter the volume shift formula",   // Volume shift
      "Please enter the channel that any",       // Drum channel
      "Please choose the tempo-type",            // Tempo type
      "CORVANE is a utility that aids",          // About
      "Please enter the filename for the",       // Dest. midi, Source mod
      "You have chosen a file which already",    // the overwrite question
      "Currently converting",                    // Convert
      "Volume-shift Error:",                     // a rejected formula
      "There has been no MOD file defined yet",  // a sample command without a module
  };
  return places;
}

std::string WorkArea() {
  std::string text;
  for (int y = 3; y <= 25; ++y) text += ConRowBytes(y);
  return text;
}

bool MapSorted(std::string* problem) {
  const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::string text = fixture::ReadText("corvane.map");
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }();
  std::string previous;
  for (const std::string& line : lines) {
    std::string name = line.substr(0, line.find(' '));
    if (name.empty() || (!previous.empty() && !(previous < name))) {
      *problem = "line \"" + line + "\" after \"" + previous + "\"";
      return false;
    }
    previous = name;
  }
  return true;
}

// One seed per test, so that CTest runs them side by side. The runs of a
// seed share their folder: what one run saved, the next one loads.
class Soak : public ::testing::TestWithParam<int> {
 protected:
  fixture::ScratchDir dir;
};

TEST_P(Soak, RandomKeysAlwaysComeBackToTheIdleScreen) {
  constexpr int SoakRuns = 250;
  constexpr int KeysPerRun = 120;
  const int seed = GetParam();
  WriteWorkFiles();
  std::set<std::string> reached;
  long idleChecks = 0;

  {
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int run = 0; run < SoakRuns; ++run) {
      const std::string where = "seed " + std::to_string(seed) + ", run " + std::to_string(run);
      scripttest::Keys script;
      for (int code : RandomKeys(rng, KeysPerRun)) {
        if (code < 0)
          script.Ext(static_cast<uint8_t>(-code));
        else
          script.Key(code);
      }
      scripttest::RecordingConsole& keys = scripttest::UseRecordingConsole(script);
      std::string problem;
      keys.onShow = [&] {
        if (!problem.empty()) return;
        if (AtTopPrompt()) {
          ++idleChecks;
          problem = IdleProblem();
          if (!problem.empty())
            problem += " (" + std::to_string(script.codes.size() - keys.Unread()) + " codes in)\n" +
                       ConScreenText();
          return;
        }
        const std::string area = WorkArea();
        for (const std::string& place : Places())
          if (area.find(place) != std::string::npos) reached.insert(place);
      };
      int status = -1;
      // Most runs start on both files (some with a new destination, so that
      // no overwrite question stands before the first Convert); some on the
      // module alone or on nothing.
      std::vector<std::string> args = {"song.mod", "out.mid"};
      if (run % 5 < 2) std::filesystem::remove("out.mid");
      if (run % 5 == 3) args.pop_back();
      if (run % 5 == 4) args.clear();
      ASSERT_NO_THROW(status = RunCorvane(args)) << where;
      ASSERT_EQ(status, 0) << where;
      ASSERT_EQ(problem, "") << where;
      ASSERT_TRUE(fixture::FileExists("corvane.map")) << where << ": the map was lost";
      std::string mapProblem;
      ASSERT_TRUE(MapSorted(&mapProblem)) << where << ": " << mapProblem;
      ExpectValidMidiFiles(where);
    }
  }
  ConUseScript();

  EXPECT_GT(idleChecks, SoakRuns);
  for (const std::string& place : Places())
    EXPECT_TRUE(reached.count(place)) << "never reached: " << place;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::Range(1, 9));

}  // namespace
}  // namespace robust
